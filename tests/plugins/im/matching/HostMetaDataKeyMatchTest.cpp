#include "plugins/im/matching/HostMetaDataKeyMatch.h"

#include "plugins/im/records/InventoryEntitySet.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>

namespace KivPluginIm {
namespace {

using namespace KivCore;

enum class Verdict
{
    Matches,
    Differs,
    Unsupported
};

Verdict Judge(const CHostMetaDataKeyMatch& matcher, const CHostMetaData* object, const char* name,
              const char* value, CaseRule caseRule = CaseRule::Insensitive)
{
    const KivTest::LogCapture log;
    const CSqlUserEntitySet set;
    const CSqlUserEntitySets sets;
    CSqlIncludeExcludeFeature feature;
    feature.m_name = name;
    feature.m_value = value;
    feature.m_caseSensitive = caseRule;
    const wxString key = "key";
    if (matcher.EntityMatchesFeature({key, AsWide(key), {.hostObject = object}}, {set, sets},
                                     feature))
        return Verdict::Matches;
    return log.Text().empty() ? Verdict::Differs : Verdict::Unsupported;
}

TEST(HostMetaDataKeyMatch, TestsTheFeaturesOfEachType)
{
    CHostMetaData object;
    for (const auto& [name, value] : {std::pair{"userId", "0"},
                                      {"user", "root"},
                                      {"process", "sshd"},
                                      {"commandLine", "sshd -D"},
                                      {"manufacturer", "Ann"},
                                      {"version", "1"}})
        object.AppendAttribute(name, value);
    CHostMetaData account;
    account.AppendAttribute("group", "4");
    account.AppendAttribute("groupFriendly", "Admin");
    account.AppendAttribute("disabled", "true");
    account.AppendAttribute({"groups", {"a", "b"}});

    const CGroupIntegrityKeyMatch group;
    const CInstalledSoftwareIntegrityKeyMatch software;
    const CPortIntegrityKeyMatch port;
    const CProcessIntegrityKeyMatch process;
    const CUserIntegrityKeyMatch user;
    using enum Verdict;
    const struct
    {
        const CHostMetaDataKeyMatch& matcher;
        const CHostMetaData* object;
        const char* name;
        const char* value;
        Verdict expected;
        CaseRule caseRule = CaseRule::Insensitive;
    } cases[] = {
        {port, &object, "USER", "r??t", Matches},
        {port, &object, "user", "0", Differs},
        {port, nullptr, "user", "*", Differs},
        {port, &object, "path", "*", Differs},
        {port, &object, "process", "SSHD", Matches},
        {port, &object, "process", "SSHD", Differs, CaseRule::Sensitive},
        {port, &object, "process", "SSHD", Differs, CaseRule::Default},
        {port, &object, "commandLine", "*", Unsupported},
        {process, &object, "commandline", "* -D", Matches},
        {process, &object, "process", "*", Unsupported},
        {software, &object, "Manufacturer", "a*", Matches},
        {software, &object, "version", "*", Unsupported},
        {group, &account, "group", "*", Unsupported},
        {user, &account, "Group", "adm*", Matches},
        {user, &account, "group", "4", Differs},
        {user, &account, "disabled", "TRUE", Matches},
        {user, &account, "groups", "a", Differs},
        {user, &account, "groups", "a,*", Matches},
        {user, &account, "whereBaseInOtherSet", "true", Differs},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Judge(test.matcher, test.object, test.name, test.value, test.caseRule),
                  test.expected)
            << test.matcher.GetEntityType() << ' ' << test.name << '=' << test.value;
    }
}

} // namespace
} // namespace KivPluginIm
