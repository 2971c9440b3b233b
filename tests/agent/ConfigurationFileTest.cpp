/*
 * Checks how a configuration file is read: which documents are refused and with what message,
 * which unknown names only cause a warning, and how a rule gets its hash. Each document is written
 * to a temporary file and read through ReadConfigurationFile, so the line numbers in the messages
 * are those of the text given here. The helpers fix the file name and the lines before the rules,
 * and the expectations depend on both.
 */
#include "agent/ConfigurationFile.h"

#include "agent/Failure.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

namespace KivAgent {
namespace {

using namespace KivCore;

std::string WithRules(const std::string& rules)
{
    return "<SecurityConfiguration>\n<IntegrityRules>\n" + rules +
           "</IntegrityRules></SecurityConfiguration>";
}

// The temporary directory lives until the function returns, so the file exists while it is read;
// the tree that is returned outlives it.
std::unique_ptr<wxXmlNode> Read(const std::string& document)
{
    const KivTest::TempDir directory;
    return ReadConfigurationFile(FromBytes(directory.Write("rules.xml", document)));
}

// The steps go from the root to its first element, the rules section, and on to that section's
// first element, the rule. The argument must therefore hold at least one element.
std::string HashOf(const std::string& rule)
{
    const auto root = Read(WithRules(rule));
    return ToBytes(ChildElements(*ChildElements(*root)[0])[0]->GetAttribute(L"hash"));
}

TEST(ConfigurationFile, NamesTheLineOfWhatWouldLoseARule)
{
    // Each document is paired with a part of its message. The ids must be plain digits: a sign, a
    // blank or a trailing letter is refused, and so is 4294967297, which is 2^32 + 1 and would
    // turn into 1 if cut to 32 bits. The ids 7 and 07 clash because they are compared as numbers,
    // and "ID" is taken for "id". Some cases close the section inside the rules text and open it
    // again, which puts a rule or a second section directly under the root.
    const std::pair<std::string, std::string> cases[] = {
        {"", "rules.xml:1: "},
        {"<SecurityConfiguration>\n<IntegrityRules>\n</SecurityConfiguration>", "rules.xml:3: "},
        {"<Configuration/>", ":1: expected <SecurityConfiguration>"},
        {"<SecurityConfiguration><Rules/></SecurityConfiguration>", ":1: there is no <Integ"},
        {WithRules("<IntegrityRule name='a'/>"), ":3: the rule has no id"},
        {WithRules("<IntegrityRule id='0'/>"), ":3: the rule id \"0\" is not a number"},
        {WithRules("<IntegrityRule id='1x'/>"), ":3: the rule id \"1x\" is not a number"},
        {WithRules("<IntegrityRule id=' +7'/>"), ":3: the rule id \" +7\" is not a number"},
        {WithRules("<IntegrityRule id='+7'/>"), ":3: the rule id \"+7\" is not a number"},
        {WithRules("<IntegrityRule id=' 7'/>"), ":3: the rule id \" 7\" is not a number"},
        {WithRules("<IntegrityRule id='4294967297'/>"), ":3: the rule id \"4294967297\" is not"},
        {WithRules("<IntegrityRule id='7'/>\n<IntegrityRule ID='07'/>"),
         ":4: the rule id 7 is already used in line 3"},
        {WithRules("<IntegrityRul id='1'/>"), ":3: expected <IntegrityRule>"},
        {WithRules("</IntegrityRules><IntegrityRules>"), ":3: there is more than one"},
        {WithRules("</IntegrityRules><IntegrityRule id='1'/><IntegrityRules>"),
         ":3: the rule stands in <SecurityConfiguration>, not in <IntegrityRules>"},
        {"<SecurityConfiguration>\n<AgentConfiguration>\n<IntegrityRule id='1'/>"
         "</AgentConfiguration><IntegrityRules/></SecurityConfiguration>",
         ":3: the rule stands in <AgentConfiguration>"},
        {WithRules("<IntegrityRule id='1'><FileSet base='/'>\n<integrityrule id='2'/>"
                   "</FileSet></IntegrityRule>"),
         ":4: the rule stands in <FileSet>"},
    };
    for (const auto& [document, complaint] : cases) {
        // Only a Failure satisfies the matcher. A part of the message is compared because the text
        // before it holds the path of the temporary directory.
        EXPECT_THAT([&text = document] { Read(text); },
                    testing::ThrowsMessage<Failure>(testing::HasSubstr(complaint)))
            << document;
    }
    // A root that holds only a comment is accepted without a rules section, unlike the case above
    // where another element stands in it.
    EXPECT_NO_THROW(Read("<SecurityConfiguration><!-- off --></SecurityConfiguration>"));
}

TEST(ConfigurationFile, WarnsOfEachNameThatNothingReadsAndStillTakesTheFile)
{
    // The capture must exist before the file is read, or the warnings would be missed.
    const KivTest::LogCapture log;
    Read("<SecurityConfiguration>\n"
         "<AgentConfiguration systemIntegrityEventMod='2' SYSTEMINTEGRITYCPULIMIT='5'/>\n"
         "<Bogus><IntegrityRules><IntegrityRules/></IntegrityRules></Bogus>\n"
         "<IntegrityRules>\n"
         "<IntegrityRule id='1' sevrity='3' Severity='2'><FileSet base='/' colour='red'>\n"
         "<Includ/><Include key='*' executable='true'><Key patern='x'/><Ky/></Include>\n"
         "<Operation typs='create'/><Attributes all='1'><Colour/></Attributes></FileSet>\n"
         "<Colour/><ServiceSet><Includ/></ServiceSet></IntegrityRule>\n"
         "</IntegrityRules>\n"
         "<agentconfiguration systemIntegrityEventMode='2'/></SecurityConfiguration>");

    // The module itself warns of the names in a rule's elements, of features and of attributes.
    EXPECT_THAT(
        KivTest::Lines(log.Text()),
        testing::ElementsAre(
            testing::EndsWith(
                "rules.xml:2: unknown attribute of <AgentConfiguration>: systemIntegrityEventMod"),
            testing::EndsWith("rules.xml:3: unknown element in <SecurityConfiguration>: <Bogus>"),
            testing::EndsWith("rules.xml:5: unknown attribute of <IntegrityRule>: sevrity"),
            testing::EndsWith("rules.xml:6: unknown element in <FileSet>: <Includ>"),
            testing::EndsWith("rules.xml:6: unknown attribute of <Key>: patern"),
            testing::EndsWith("rules.xml:6: unknown element in <Include>: <Ky>"),
            testing::EndsWith("rules.xml:7: unknown attribute of <Operation>: typs"),
            testing::EndsWith("rules.xml:7: unknown attribute of <Attributes>: all"),
            testing::EndsWith("rules.xml:10: only the first <AgentConfiguration> is read")));
}

TEST(ConfigurationFile, TheSuppliedHashFollowsTheMeaningOfARuleAndNotItsLayout)
{
    // The rule around the set stays the same, so a difference between two hashes can only come
    // from the set.
    const auto hashOfSet = [](const std::string& set) {
        return HashOf("<IntegrityRule id='1'>" + set + "</IntegrityRule>");
    };
    const std::string hash = hashOfSet("<FileSet base='/a' onChange='true'><Include/></FileSet>");

    // Blanks, a comment, the kind of quotes, the order of attributes and the long form of an empty
    // element leave the hash unchanged.
    EXPECT_EQ(hashOfSet("\n <!-- why --> <FileSet onChange=\"true\"\n base='/a'>\n "
                        "<Include></Include></FileSet>"),
              hash);
    EXPECT_NE(hashOfSet("<FileSet base='/b' onChange='true'><Include/></FileSet>"), hash);
    EXPECT_NE(hashOfSet("<FileSet base='/a' onChange='true'><Exclude/></FileSet>"), hash);
    // The same elements in the same order, but with <Include> beside the set and not in it:
    // nesting counts.
    EXPECT_NE(hashOfSet("<FileSet base='/a' onChange='true'/><Include/>"), hash);
    // A hash that the file gives itself is kept as it stands.
    EXPECT_EQ(HashOf("<IntegrityRule id='1' hash='mine'/>"), "mine");
}

} // namespace
} // namespace KivAgent
