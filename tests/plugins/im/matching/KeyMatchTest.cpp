#include "plugins/im/matching/FileKeyMatch.h"
#include "plugins/im/matching/PatternToRegEx.h"
#include "plugins/im/records/InventoryEntitySet.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>

#include <sstream>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using testing::HasSubstr;

// Reads elements such as "+*.sh&executable=true -tmp/*": "+" includes, "-" excludes, and "&" joins
// the patterns and features of one element.
void AddCriteria(CEntitySetInfo& set, const std::string& elements,
                 CaseRule caseRule = CaseRule::Default)
{
    std::istringstream stream(elements);
    long long id = 0;
    for (std::string element; stream >> element;) {
        ++id;
        const auto append = [&](auto& rows) -> auto&
        {
            auto& row = rows.Append();
            row.m_includeExcludeId = id;
            row.m_exclude = element[0] == '-';
            row.m_caseSensitive = caseRule;
            return row;
        };
        for (const wxString& criterion : wxSplit(FromUtf8(element.substr(1)), '&', 0)) {
            if (criterion.Contains("=")) {
                auto& feature = append(set.m_includeExcludeFeatures);
                feature.m_name = criterion.BeforeFirst('=', &feature.m_value);
            } else {
                auto& pattern = append(set.m_includeExcludePatterns);
                pattern.m_pattern = criterion;
                pattern.m_regExPattern =
                    PatternToRegEx(criterion, PatternForm::Pattern, wxPATH_NATIVE);
                pattern.EndElement();
            }
        }
    }
    set.GetUniqueIncludeExcludeIds();
}

bool IsScript(const wxString& path, int)
{
    return path.EndsWith(".sh");
}

class NameMatch : public CSystemIntegrityKeyMatch
{
    const char* GetEntityType() const override { return "User"; }
    const wchar_t* GetEntityKeySeparator() const override { return L""; }
};

class KeyMatch : public testing::Test
{
protected:
    CSqlFileEntitySet& AddSet(const char* directory, const char* expression = "")
    {
        auto& set = sets.Append();
        set.m_entitySetId = static_cast<long long>(sets.size());
        set.SetDirectorySearchBase(directory);
        set.SetDirectoryRegEx(expression);
        set.EndElement();
        return set;
    }

    CSqlFileEntitySets sets;
    CSqlFileEntitySet& base = AddSet("/b");
    const CFileIntegrityKeyMatch files{IsScript, wxPATH_NATIVE};
    const CDirectoryIntegrityKeyMatch windows{wxPATH_DOS};
    const NameMatch names;
};

TEST_F(KeyMatch, WantsWhatAnIncludeAcceptsAndNoExcludeDoesOrSaysWhyNot)
{
    const struct
    {
        const char* elements;
        const char* key;
        bool wanted;
        int reason = -1;
        CaseRule caseRule = CaseRule::Default;
    } cases[] = {
        {"", "/b/x", true},
        {"-*.log", "/b/x.txt", false},
        {"+logs/*.log", "/b/tmp/x.log", false, 1},
        {"+**/*.log", "/b/a/b.txt", false, 2},
        {"+**/app*.log", "/b/a/b.log", false, 3},
        {"+*.log", "/b/.txt", false, 2},
        {"+** -logs/*", "/b/logs/x.txt", false, 4},
        {"+** -logs/*.log", "/b/logs/x.log", false, 5},
        {"+** -*", "/b/x.txt", false, 6},
        {"+** -logs/app.log", "/b/logs/app.log", false, 6},
        {"+** -*.log", "/b/x.log\n", true},
        {"+a/* +*.log +x*.txt", "/b/y.txt", false, 3},
        {"+x*&*.log", "/b/x.txt", false, 2},
        {"+** -x*&*.log", "/b/y.log", true},
        {"+*.LOG", "/b/x.log", false, 2},
        {"+*.LOG", "/b/x.log", true, -1, CaseRule::Insensitive},
        {"+é", "/b/É", true, -1, CaseRule::Insensitive},
        {"+*&executable=TRUE", "/b/x.sh", true},
        {"+*&Executable=true", "/b/x.txt", false},
        {"+*&executable=true +*.txt", "/b/x.txt", true},
        {"+executable=no", "/b/x.txt", true},
        {"+whereBaseInOtherSet=true", "/b/other/deep/x", true},
        {"+whereBaseInOtherSet=true", "/b/otherwise/x", false},
        {"+** -whereBaseInOtherSet=true", "/b/x", true},
    };
    AddSet("/b/other");
    for (const auto& [elements, key, wanted, reason, caseRule] : cases) {
        SCOPED_TRACE(std::string(elements) + " on " + key);
        CEntitySetInfo set(base, sets);
        AddCriteria(set, elements, caseRule);
        auto given = UnmatchedReason::None;
        EXPECT_EQ(files.EntityMatches("/b", FromUtf8(key), {}, set, &given), wanted);
        EXPECT_EQ(static_cast<int>(given), reason);
    }
}

TEST_F(KeyMatch, MatchesPlainNamesAsWildcards)
{
    const struct
    {
        const char* elements;
        const char* key;
        CaseRule caseRule;
        bool wanted;
    } cases[] = {
        {"+Adm*", "administrators", CaseRule::Insensitive, true},
        {"+Adm*", "administrators", CaseRule::Sensitive, false},
        {"+Adm*", "administrators", CaseRule::Default, true},
        {"+tcp*2?", "tcp/::/2222", CaseRule::Sensitive, true},
        {"+*ab*c", "aabxcc", CaseRule::Sensitive, true},
        {"+*ab*c", "aabxcd", CaseRule::Sensitive, false},
        {"+a?*", "a", CaseRule::Sensitive, false},
        {R"(+domain\*)", R"(domain\bob)", CaseRule::Sensitive, true},
    };
    const CSqlUserEntitySet users;
    for (const auto& [elements, key, caseRule, wanted] : cases) {
        CEntitySetInfo set(users, sets);
        AddCriteria(set, elements, caseRule);
        EXPECT_EQ(names.EntityMatches("", key, {}, set), wanted) << elements << " on " << key;
    }
}

TEST_F(KeyMatch, RefusesAFeatureThatTheTypeLacks)
{
    const KivTest::LogCapture log;
    CEntitySetInfo set(base, sets);
    AddCriteria(set, "+executable=false");

    EXPECT_FALSE(CDirectoryIntegrityKeyMatch(wxPATH_NATIVE).EntityMatches("/b", "/b/x", {}, set));
    EXPECT_FALSE(
        CFileIntegrityKeyMatch(nullptr, wxPATH_NATIVE).EntityMatches("/b", "/b/x", {}, set));
    EXPECT_THAT(log.Text(),
                HasSubstr("'executable' feature not supported for entities of type Directory"));
    EXPECT_THAT(log.Text(), HasSubstr("entities of type File"));
}

TEST_F(KeyMatch, KnowsWhichKeysLieUnderASearchBase)
{
    const struct
    {
        const char* base;
        const char* key;
        bool under;
        const char* expression = "";
    } cases[] = {
        {"/etc", "/etc/ssh/config", true},
        {"/etc", "/etc/", true},
        {"/etc", "/etc", false},
        {"/etc", "/etcetera/x", false},
        {"/", "/x", true},
        {"/home", "/home/ann/x", true, "^/home/a[^/]*/x$"},
        {"/home", "/home/bob/x", false, "^/home/a"},
    };
    for (const auto& [searchBase, key, under, expression] : cases)
        EXPECT_EQ(files.KeyPathMatchesSearchBase(key, AddSet(searchBase, expression)), under)
            << key;
    EXPECT_TRUE(windows.KeyPathMatchesSearchBase(R"(C:\Data\x)", AddSet(R"(c:\data)")));

    EXPECT_EQ(files.GetRelativeName(L"/data", L"/data/x"), L"x");
    EXPECT_EQ(files.GetRelativeName(L"/Data", L"/data/x"), L"/data/x");
    EXPECT_EQ(windows.GetRelativeName(LR"(c:\data)", LR"(C:\Data\X)"), L"X");
}

TEST_F(KeyMatch, OrdersAKeyDirectlyBeforeItsDescendants)
{
    const std::vector<wxString> keys{"/", "/A", "/a", "/a/b", "/a/b/c", "/a/c", "/a-b", "/b"};
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j)
            EXPECT_EQ(files.CompareKeys(keys[i], keys[j]) <=> 0, i <=> j) << i << ", " << j;
    }
    EXPECT_EQ(files.CompareKeys("/a/b/", "/a/b"), 0);
    EXPECT_GT(names.CompareKeys("/a/b", "/A-b"), 0);

    std::vector<wxString> sorted{"B", "a", "C"};
    names.SortKeys(sorted);
    EXPECT_EQ(sorted, (std::vector<wxString>{"a", "B", "C"}));
}

TEST_F(KeyMatch, PrunesOnlyDirectoriesThatNoIncludeReaches)
{
    const struct
    {
        const char* elements;
        const char* directory;
        bool descend;
        CaseRule caseRule = CaseRule::Default;
    } cases[] = {
        {"", "/b/a", true},
        {"+a/*.log", "/b/a", true},
        {"+a/*.log", "/b/a/b", false},
        {"+a/*.log", "/b/b", false},
        {"+a/*.log +b/*", "/b/b", true},
        {"+a/**/x", "/b/a/b/c", true},
        {"+a", "/b/a/a", false},
        {"+/", "/b/a", false},
        {"+a/*&executable=true", "/b/b", false},
        {"+executable=true", "/b/b", true},
        {"+** -a/**", "/b/a", true},
        {"-a/*", "/b/a", false},
        {R"(+a\*\d/x)", "/b/a*d", true},
        {"+a/x", "/b/A", false},
        {"+é/x", "/b/É", true, CaseRule::Insensitive},
    };
    for (const auto& [elements, directory, descend, caseRule] : cases) {
        CEntitySetInfo set(base, sets);
        AddCriteria(set, elements, caseRule);
        EXPECT_EQ(files.ShouldDescend(set, "/b", FromUtf8(directory)), descend)
            << elements << " at " << directory;
    }
}

TEST_F(KeyMatch, LimitsTheDepthOnlyWhereThePatternsDo)
{
    constexpr size_t kUnlimited = CEntitySetInfo::kUnlimitedDepth;
    const std::pair<const char*, size_t> cases[] = {
        {"", kUnlimited},
        {"+a/b/c.txt +d/x.cfg", 3},
        {"+x -a/**/b", kUnlimited},
        {"+*&executable=true", 1},
        {"+executable=true -*.bak", kUnlimited},
    };
    for (const auto& [elements, depth] : cases) {
        CEntitySetInfo set(base, sets);
        AddCriteria(set, elements);
        EXPECT_EQ(set.MaxKeyPathDepth(), depth) << elements;
    }
}

} // namespace
} // namespace KivPluginIm
