#include "plugins/im/model/IntegrityRule.h"

#include "plugins/im/model/Platform.h"

#include <gtest/gtest.h>

namespace KivPluginIm {
namespace {

wxString Joined(const WxStringSet& names)
{
    return KivCore::toString(names, " ");
}

// The attributes that a set monitors, then those unsupported, then those unknown.
template <class Set>
wxString Selection(const std::string& children)
{
    Set set;
    EXPECT_TRUE(set.FromXML(std::string("<") + Set::ElementName() + ">" + children + "</" +
                            Set::ElementName() + ">"));
    const CAttributes& attributes = set.m_attributes;
    return Joined(attributes.GetAttributesToMonitor()) + "|" +
           Joined(attributes.m_unsupportedAttributes) + "|" +
           Joined(attributes.m_unknownAttributes);
}

class IntegrityRule : public testing::Test
{
    void TearDown() override { SetForcePlatform(0); }
};

TEST_F(IntegrityRule, IsReadWithWhatItDoesNotUnderstandRecorded)
{
    CIntegrityRules rules;
    ASSERT_TRUE(rules.FromXML(R"(<IntegrityRules>
        <IntegrityRule id="3" name="n" severity="high" allowOnChange="true">
          <FileSet base="/etc" onChange="false" Colour="red">
            <Operation types="create"/>
            <Include key="a" Executable="true" manufacturer="m" shape="s"><Key pattern="b"/></Include>
            <Exclude key="c"/>
          </FileSet>
          <DirectorySet/><FileSet/><ServiceSet/><Nonsense/>
        </IntegrityRule></IntegrityRules>)"));

    ASSERT_EQ(rules.size(), 1);
    const CIntegrityRule& rule = rules[0];
    EXPECT_EQ(std::tuple(rule.m_id, rule.m_severity, rule.m_allowOnChange), std::tuple(3, 0, true));
    EXPECT_EQ(Joined(rule.m_unsupportedEntitySets), "ServiceSet");
    EXPECT_EQ(Joined(rule.m_unknownElements), "Nonsense");
    ASSERT_EQ(std::pair(rule.m_fileSets.size(), rule.m_dirSets.size()), std::pair(2UL, 1UL));
    EXPECT_TRUE(rule.m_fileSets[1].m_onChange);

    const CFileSet& set = rule.m_fileSets[0];
    EXPECT_FALSE(set.m_onChange);
    EXPECT_EQ(Joined(set.m_unknownAttributes), "Colour");
    EXPECT_EQ(set.m_operations[0].m_types, "create");
    EXPECT_EQ(set.m_excludes[0].m_key, "c");

    const CInclude& include = set.m_includes[0];
    EXPECT_EQ(include.m_keys[0].m_pattern, "b");
    EXPECT_EQ(include.m_features, (MapStringToString{{"Executable", "true"}}));
    EXPECT_EQ(Joined(include.m_unsupportedFeatures), "manufacturer");
    EXPECT_EQ(Joined(include.m_unknownAttributes), "shape");
}

TEST_F(IntegrityRule, SelectsTheAttributesToMonitor)
{
    EXPECT_EQ(Selection<CFileSet>(""),
              "contents created group lastmodified owner permissions size symlinkpath||");
    EXPECT_EQ(Selection<CFileSet>("<Attributes/>"), "||");
    EXPECT_EQ(Selection<CFileSet>("<Attributes><md5/><SHA256/><Md5/><Listeners/><X/></Attributes>"),
              "md5 sha256|Listeners|X");
    EXPECT_EQ(Selection<CInstalledSoftwareSet>("<Attributes><size/><Standard/></Attributes>"),
              "installeddate size version||");
    EXPECT_EQ(Selection<CGroupSet>("<Attributes><ALL/><subGroups/></Attributes>"),
              "group members|subGroups|");
    EXPECT_EQ(Selection<CWqlSet>("<Attributes><all/></Attributes>"), "||all");

    CGroupSet set;
    ASSERT_TRUE(set.FromXML("<GroupSet><Attributes><Members/><X/></Attributes></GroupSet>"));
    EXPECT_EQ(set.toString(false), "<GroupSet><Attributes><members/></Attributes></GroupSet>");
}

TEST_F(IntegrityRule, ReadsWindowsSetsWhenThatPlatformIsForced)
{
    SetForcePlatform(1);
    CIntegrityRule rule;
    ASSERT_TRUE(rule.FromXML(R"(<IntegrityRule><RegistryKeySet base="HKLM"/><RegistryValueSet/>
        <ServiceSet/><WQLSet timeout="9"/><SharedDirectorySet/></IntegrityRule>)"));

    EXPECT_EQ(Joined(rule.m_unsupportedEntitySets), "SharedDirectorySet");
    EXPECT_EQ(rule.m_registryKeySets[0].m_base, "HKLM");
    EXPECT_EQ(rule.m_wqlSets[0].m_timeout, 9);
    EXPECT_EQ(Selection<CDirSet>("<Attributes><flagsAll/><inodeNumber/></Attributes>"),
              "flagsall|inodeNumber|");
}

} // namespace
} // namespace KivPluginIm
