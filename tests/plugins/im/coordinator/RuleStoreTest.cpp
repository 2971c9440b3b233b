/*
 * Drives rule configurations through UpdateStoredRules into the test database and reads the
 * resulting tables back with SQL. Store loads a configuration, empties OwedBaselines and runs the
 * update, so the ids it returns are those that this one update took as new or changed. The tests
 * alter the shared RuleContext, the environment variable or the host's properties between calls,
 * and the next Store has to pick that up. Warnings are checked as agent events and as counts of
 * the heartbeat condition.
 */
#include "plugins/im/coordinator/RuleStore.h"

#include "plugins/im/coordinator/OwedBaselines.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/SearchBase.h"
#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

#include <openssl/evp.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;

// The rule texts below spell this name out inside ${env...}, so a new value here has to be entered
// there as well.
constexpr const char* kVariable = "KIV_TEST_BASE";

class RuleStore : public Test
{
protected:
    RuleStore() { setenv(kVariable, "/first", 1); }
    // The environment belongs to the whole process, so a value left behind would reach whatever
    // test runs next.
    ~RuleStore() override { unsetenv(kVariable); }

    // Returns the rules that were stored anew.
    Int64Set Store(const std::string& rules)
    {
        host.dom.ConfigLoad(Configuration(rules));
        // Rows that an earlier Store left unsettled would otherwise be returned again, and a test
        // could not tell an unchanged rule from a changed one.
        host.db.ExecuteUpdate("DELETE FROM OwedBaselines");
        UpdateStoredRules(context);
        return OwedBaselines(host.db).Rules();
    }

    LogCapture log;
    TestHost host;
    RuleContext context{host.dom, host.db, "sha1"};
};

TEST_F(RuleStore, ResolvesSearchBases)
{
    const struct
    {
        wxPathFormat format;
        const char* base;
        const char* expected;
    } cases[] = {
        {wxPATH_UNIX, "/var/log/", "/var/log|"},
        {wxPATH_UNIX, "/var/./log//../Tmp", "/var/Tmp|"},
        {wxPATH_UNIX, "/var/log/app*", "/var/log|/var/log/app*"},
        {wxPATH_UNIX, "/tmp/?x/*y", "/tmp|/tmp/?x/*y"},
        {wxPATH_UNIX, "/*", "/|/*"},
        {wxPATH_UNIX, "/a\\*/b", "/a\\*/b|"},
        {wxPATH_UNIX, "${env.KIV_TEST_BASE}/x${HOME}/${}", "/first/x/${}|"},
        {wxPATH_UNIX, "${env.KIV_${none}MISSING}/x", "missing KIV_MISSING"},
        {wxPATH_UNIX, "/home/*/.ssh", "invalid"},
        {wxPATH_UNIX, "var/log", "invalid"},
        {wxPATH_UNIX, "/..", "invalid"},
        {wxPATH_UNIX, "", "invalid"},
        {wxPATH_DOS, R"(C:\Program Files\App*)", R"(c:\program files|c:\program files\app*)"},
        {wxPATH_DOS, R"(C:/*)", R"(c:\|c:\*)"},
        {wxPATH_DOS, R"(\\server\share\dir)", R"(\\server\share\dir|)"},
        {wxPATH_DOS, R"(\\server\c:)", "invalid"},
        {wxPATH_DOS, R"(C:\a\b:c)", "invalid"},
        {wxPATH_DOS, R"(C:a)", "invalid"},
        {wxPATH_DOS, R"(\a)", "invalid"},
    };
    for (const auto& test : cases) {
        const SearchBase base = ResolveSearchBase(host.dom, test.base, test.format);
        wxString result = base.IsAccepted() ? base.directory + '|' + base.wildcardPath : "invalid";
        // A missing variable is not accepted either, so this has to replace the "invalid" chosen
        // above for the table to tell the two apart.
        if (base.outcome == SearchBase::Outcome::MissingVariable)
            result = "missing " + base.missingVariable;
        EXPECT_EQ(ToBytes(result), test.expected) << test.base;
    }
}

TEST_F(RuleStore, ExpandsARuleIntoItsRows)
{
    // The contents element stands for the hashes listed here. That is why the file set below ends
    // with monitorSha256 and monitorMd5 at 1 and monitorSha1 at 0, although the fixture's context
    // began with sha1.
    context.contentShortHandMapping = "sha256,MD5";
    InitializeAttributeCounts();
    Store(Rule(7, R"(
        <FileSet base="${env.KIV_TEST_BASE}/app*" followLinks="true">
          <Operation types="create"/><Operation types=""/><Operation types="update,delete"/>
          <Include key="*.LOG" caseSensitive="FALSE" executable="True"><Key pattern="B"/></Include>
          <Exclude key="Old" caseSensitive="True"/>
          <Attributes><contents/><LastModified/></Attributes>
        </FileSet>
        <UserSet onChange="false"><Include key="Root"/><Attributes><groups/></Attributes></UserSet>)",
               "allowOnChange='true' severity='3' identifier='X'"));

    EXPECT_THAT(host.Rows("SELECT integrityRuleId, name, allowOnChange, confidential, identifier, "
                          "severity, type FROM IntegrityRules"),
                ElementsAre("7|rule 7|1|0|X|3|0"));
    // The directory keeps its variable while the search base has it resolved. The three Operation
    // elements join into one list, to which the empty one adds nothing. The file set states no
    // onChange and gets 1 under a rule with allowOnChange; the user set's own "false" gives 0 in
    // the next query.
    EXPECT_THAT(
        host.Rows("SELECT onChange, directory, directorySearchBase, directoryRegEx > '', "
                  "followLinks, operations, monitorSha1, monitorSha256, monitorMd5, "
                  "monitorLastModified, monitorOwner FROM FileSets"),
        ElementsAre("1|${env.KIV_TEST_BASE}/app*|/first|1|1|create,update,delete|0|1|1|1|0"));
    EXPECT_THAT(host.Rows("SELECT onChange, monitorGroups, monitorGroup FROM UserSets"),
                ElementsAre("0|1|0"));
    // Patterns stated as case-insensitive are stored in lower case, so "*.LOG" becomes "*.log".
    // The column holds 0 or 1 for a stated choice and 2 where the attribute is absent, as for
    // "Root". The file patterns get a regular expression, even "Old" without a wildcard, but the
    // user pattern gets none.
    EXPECT_THAT(host.Rows("SELECT entityType, exclude, pattern, caseSensitive, regExPattern > '' "
                          "FROM IncludeExcludePatterns"),
                UnorderedElementsAre("File|0|*.log|0|1", "File|0|b|0|1", "File|1|Old|1|1",
                                     "User|0|Root|2|0"));
    EXPECT_THAT(host.Rows("SELECT name, value, caseSensitive FROM Features"),
                ElementsAre("executable|true|0"));
    // Attributes are counted after the shorthand is expanded and under lower-case names, so
    // contents itself does not appear.
    EXPECT_THAT(GetStatistics().entityAttributeMetrics["File"],
                ElementsAre(Pair("lastmodified", 1), Pair("md5", 1), Pair("sha256", 1)));
    EXPECT_EQ(host.dom.ConditionQuery(Condition::kHeartbeatNow), 0U);
}

TEST_F(RuleStore, SplitsPatternsAtSlashesAndWritesThemForTheProtectedHost)
{
    // This has to be set before Store, because the paths and patterns are translated for the
    // protected host while the rules are being written.
    host.dom.Set("kiv.mode.protectingWindows", true);
    Store(Rule(1, R"(<FileSet base="C:\Windows"><Include key="System32/*.DLL"/>
                     <Exclude key="a\*b"/></FileSet>)"));
    EXPECT_THAT(host.Rows("SELECT directorySearchBase FROM FileSets"),
                ElementsAre(R"(c:\windows)"));
    // The slash becomes an escaped backslash and the star a group that stops at the next
    // backslash, so "*.DLL" cannot match in a deeper directory. The escaped star of the second
    // pattern stays a literal star.
    EXPECT_THAT(host.Rows("SELECT regExPattern FROM Patterns"),
                ElementsAre(R"(^system32\\([^\\]*)\.dll$)", R"(^a\*b$)"));
}

TEST_F(RuleStore, KeepsOnlyFileSetsOnAGuestHost)
{
    context.vmsafeGuest = true;
    const std::string rule = Rule(1, "<FileSet base='/a'/><DirectorySet base='/a'/><UserSet/>");
    Store(rule);
    EXPECT_THAT(host.Rows("SELECT (SELECT COUNT(*) FROM FileSets), (SELECT COUNT(*) FROM "
                          "DirectorySets), (SELECT COUNT(*) FROM UserSets)"),
                ElementsAre("1|0|0"));
    // The rule text still contains the two sets that were dropped. They must not count as a
    // difference, or the rule would be stored anew at each update.
    EXPECT_THAT(Store(rule), IsEmpty());
}

TEST_F(RuleStore, WarnsOfWhatItCannotUse)
{
    const struct
    {
        const char* sets;
        int event;
        // This follows the rule's id and name in the event. Two unknown elements share one event,
        // joined by a comma, and "${b}" is written with a no-break space after the dollar sign.
        const char* details;
    } cases[] = {
        {"<FileSet base='${env.KIV_MISSING}'/>", 8003, "|KIV_MISSING"},
        {"<FileSet base='a${b}'/>", 8004, "|a$\u00A0{b}"},
        {"<Mystery/><Riddle/>", 8005, "|Mystery,Riddle"},
        {"<ServiceSet/>", 8006, "|ServiceSet"},
        {"<UserSet><Include odd='1'/></UserSet>", 8007, "|UserSet|odd"},
        {"<GroupSet><Exclude executable='true'/></GroupSet>", 8008, "|GroupSet|executable"},
        {"<PortSet><Attributes><odd/></Attributes></PortSet>", 8009, "|PortSet|odd"},
        {"<PortSet><Attributes><sha1/></Attributes></PortSet>", 8010, "|PortSet|sha1"},
        {"<DirectorySet base='/' odd='1'/>", 8011, "|DirectorySet|odd"},
        {"<FileSet base='/'><Attributes><MD5/></Attributes></FileSet>", 8017, ""},
    };
    for (const auto& test : cases) {
        Store(Rule(1, test.sets));
        // Each case has an event number of its own, so events left by the cases before it cannot
        // disturb the match.
        EXPECT_THAT(host.AgentEvents(test.event),
                    ElementsAre(std::string("1|rule 1") + test.details));
    }
    // The ten cases together raise the heartbeat nine times. A new case that raises none needs a
    // larger subtraction here.
    EXPECT_EQ(host.dom.ConditionQuery(Condition::kHeartbeatNow), std::size(cases) - 1);
}

TEST_F(RuleStore, WarnsDifferentlyOfMd5InFipsMode)
{
    // A null context means OpenSSL's default one, which the whole process shares. The former
    // setting is therefore read first and put back right after the one call that needs the change.
    const int wasEnabled = EVP_default_properties_is_fips_enabled(nullptr);
    ASSERT_TRUE(EVP_default_properties_enable_fips(nullptr, 1));
    Store(Rule(1, "<FileSet base='/'><Attributes><md5/></Attributes></FileSet>"));
    EVP_default_properties_enable_fips(nullptr, wasEnabled);
    EXPECT_THAT(host.AgentEvents(8018), ElementsAre("1|rule 1"));
    EXPECT_THAT(host.AgentEvents(8017), IsEmpty());
}

TEST_F(RuleStore, TellsWhichRulesHaveChanged)
{
    // Each rule reacts to something different: the first to the attributes passed in, the second
    // to the environment variable. The third has an unusable base beside a good one and occurs
    // twice under the same id, yet it must be reported once and then stay quiet.
    const auto rules = [](const std::string& attributes) {
        return Rule(1, "<FileSet base='/a'/>", attributes) +
               Rule(2, "<DirectorySet base='${env.KIV_TEST_BASE}'/>") +
               Rule(3, "<FileSet base='relative'/><FileSet base='/b'><Attributes><contents/><sha1/>"
                       "<sha256/></Attributes></FileSet>") +
               Rule(3, "<UserSet/>");
    };
    EXPECT_THAT(Store(rules("")), UnorderedElementsAre(1, 2, 3));
    EXPECT_FALSE(StoredRulesDiffer(context));
    // A change of confidential or type alone calls for no new baseline.
    EXPECT_THAT(Store(rules("confidential='true' type='4'")), IsEmpty());

    std::string attributes;
    // The attributes add up, so each turn differs from the rules stored before it by one attribute
    // that matters.
    for (const char* added : {" severity='2'", " identifier='X'", " allowOnChange='true'"}) {
        host.dom.ConfigLoad(Configuration(rules(attributes += added)));
        // This has to be asked between loading and storing, since Store brings the database into
        // step with the configuration.
        EXPECT_TRUE(StoredRulesDiffer(context)) << added;
        EXPECT_THAT(Store(rules(attributes)), ElementsAre(1)) << added;
    }

    // Rule 3 names both sha1 and sha256 beside contents, so the new meaning of contents leaves its
    // set of hashes as it was. Only rule 1 changes.
    context.contentShortHandMapping = "sha256";
    EXPECT_THAT(Store(rules(attributes)), ElementsAre(1));
    setenv(kVariable, "/second", 1);
    EXPECT_THAT(Store(rules(attributes)), ElementsAre(2));
    // Losing the variable counts as a change once. The same missing variable at the next update
    // does not, and its return is a change again.
    unsetenv(kVariable);
    EXPECT_THAT(Store(rules(attributes)), ElementsAre(2));
    EXPECT_THAT(Store(rules(attributes)), IsEmpty());
    setenv(kVariable, "/second", 1);
    EXPECT_THAT(Store(rules(attributes)), ElementsAre(2));
}

TEST_F(RuleStore, OwesTheBaselineOfEachTypeOfANewRuleUntilOneHasSucceeded)
{
    const std::string files = "<FileSet base='/a'/>";
    Store(Rule(1, files + "<UserSet/>") + Rule(2, "") + Rule(3, files));
    OwedBaselines owed(host.db);
    EXPECT_THAT(owed.RulesOwedEverything(), UnorderedElementsAre(1, 2, 3));

    // Rule 1 still owes its users and rule 2, which has no sets, owes nothing more. Rule 3 was not
    // named and keeps its NULL, which stands for everything.
    owed.Settle({1, 2}, {"File"});
    EXPECT_THAT(host.Rows("SELECT * FROM OwedBaselines ORDER BY 1"),
                ElementsAre("1|User", "3|NULL"));
    EXPECT_THAT(OwedBaselines(host.db).RulesOwedEverything(), ElementsAre(3));

    // An empty set of rules means all of them, so rule 3 is settled through its only type, while
    // the users of rule 1 remain owed.
    owed.Settle({}, {"File", "Group"});
    EXPECT_THAT(OwedBaselines(host.db).Rules(), ElementsAre(1));
    // Without its user set rule 1 is a changed rule and owes everything again, files included.
    Store(Rule(1, files) + Rule(3, files));
    EXPECT_THAT(host.Rows("SELECT * FROM OwedBaselines"), ElementsAre("1|NULL"));
}

TEST_F(RuleStore, RetiresRemovedRulesButNotThoseThatCouldNotBeRead)
{
    Store(Rule(1, "") + Rule(2, ""));
    host.db.ExecuteUpdate("INSERT INTO Entitys (integrityRuleId) VALUES (1), (2)");
    // One configuration has no integrity rules in it, the other a rule whose id is no number
    // beside a good one. Neither may be taken as the removal of rule 1.
    for (const std::string& unreadable :
         {std::string("<SecurityConfiguration><AgentConfiguration/></SecurityConfiguration>"),
          Configuration("<IntegrityRule id='one'/>" + Rule(2, ""))}) {
        host.dom.ConfigLoad(unreadable);
        EXPECT_FALSE(StoredRulesDiffer(context));
        UpdateStoredRules(context);
        EXPECT_THAT(StoredRuleIds(host.db), UnorderedElementsAre(1, 2));
    }
    // Both calls in the loop meet each bad configuration, yet it leaves a single line in the log.
    EXPECT_THAT(Lines(log.Text()), AllOf(SizeIs(2), Each(HasSubstr("Error parsing integrity"))));

    EXPECT_THAT(Store(Rule(2, "")), IsEmpty());
    // The entity of the removed rule is marked with -1 and not deleted, and its retirement is
    // recorded as one event.
    EXPECT_THAT(host.Rows("SELECT supercededBy FROM Entitys"), ElementsAre("-1", "NULL"));
    EXPECT_THAT(host.Rows("SELECT change FROM IntegrityEvents"), ElementsAre("5"));
}

} // namespace
} // namespace KivTest
