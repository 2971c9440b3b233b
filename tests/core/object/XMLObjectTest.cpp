/*
 * Checks objects that describe their own attributes and can then be read from XML, printed, turned
 * into Lua tables and kept in a database. CThing registers its members once, in the constructor,
 * and the tests take it through each form. The last test is about the parser underneath and the
 * line it names for a malformed document.
 */
#include "core/base/Encoding.h"
#include "core/lua/Stack.h"
#include "core/object/XMLObjectList.h"
#include "core/object/XmlDocument.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

namespace KivCore {
namespace {

using testing::ElementsAre;

class CPart : public CIdObject
{
public:
    KIV_ELEMENT_NAME("Part")
};

// Registration ties a name to a member, and later calls name the attribute by passing that member.
// The order in the constructor is the order in print.
class CThing : public XMLObject
{
public:
    KIV_ELEMENT_NAME("Thing")

    CThing()
    {
        AddAttribute("thingId", m_thingId, Key);
        AddAttribute("count", m_count);
        AddAttribute("on", m_on);
        AddAttribute("text", m_text);
        AddAttribute("bytes", m_bytes);
        AddChild(m_parts);
    }

    long long m_thingId = 0;
    // The default stands while no value is set and is not printed.
    int m_count = 7;
    bool m_on = true;
    wxString m_text;
    wxMemoryBuffer m_bytes;
    // Inline puts each Part directly into the Thing, without an element around them.
    ListOf<CPart> m_parts{XMLObjectList::Layout::Inline};
};

TEST(XMLObject, ReadsAndPrintsXml)
{
    // Printing has to give back the same text, which is why the attributes stand in the order of
    // registration. 5000000000 needs more than 32 bits.
    const char* const document =
        R"(<Thing thingId="5000000000" on="false" text="a&#10;&#34;&#60;" bytes="00ff">)"
        R"(<Part id="1"/><Part/></Thing>)";
    CThing thing;
    ASSERT_TRUE(thing.FromXML(document));
    EXPECT_EQ(thing.m_text, "a\n\"<");
    EXPECT_EQ(thing.toString(false), document);

    // Reading again drops the old values and parts. 4294967296 is 2^32 and does not fit an int: it
    // must not be cut to 0, but leaves the default 7 and counts as not parsed.
    ASSERT_TRUE(
        thing.FromXML(R"(<thing COUNT="4294967296" on="perhaps" other="1"><Other/></thing>)"));
    EXPECT_EQ(thing.m_count, 7);
    EXPECT_TRUE(thing.m_on);
    EXPECT_FALSE(thing.AttributeWasParsed(thing.m_count));
    EXPECT_EQ(thing.toString(true), "<Thing/>");
    EXPECT_FALSE(thing.FromXML("<Part/>"));
}

TEST(XMLObject, BecomesALuaTable)
{
    CThing thing;
    ASSERT_TRUE(thing.FromXML(R"(<Thing on="0" text="t"><Part id="1"/><Part id="2"/></Thing>)"));

    // No Lua libraries are opened, so the script below uses only operators of the language.
    const std::unique_ptr<lua_State, decltype(&lua_close)> state(luaL_newstate(), lua_close);
    thing.toLua(state.get());
    Lua::PopToGlobal(state.get(), "t");
    ASSERT_FALSE(luaL_dostring(state.get(),
                               "return t.on == false and t.text == 't' and t.count == nil "
                               "and #t.Parts == 2 and t.Parts[2].id == 2"));
    EXPECT_TRUE(lua_toboolean(state.get(), -1));
}

TEST(XMLObject, KeepsItsRow)
{
    KivTest::TestHost host;
    host.db.ExecuteUpdate(
        R"(CREATE TABLE Things (thingId INTEGER PRIMARY KEY, count, "on", text, bytes))");
    CThing thing;
    thing.Set(thing.m_text, "one");
    thing.SQLInsert(host.db);
    // The insert has filled in the key that the database chose, 1. Setting it to null lets the
    // next insert get a new one, 2, and the update then meets that row.
    thing.SetAttributeNull(thing.m_thingId, true);
    thing.SQLInsert(host.db);
    thing.Set(thing.m_count, 2);
    EXPECT_EQ(thing.SQLUpdate(host.db), 1);
    EXPECT_THAT(host.Rows("SELECT * FROM Things"),
                ElementsAre("1|NULL|NULL|one|NULL", "2|2|NULL|one|NULL"));

    thing.Set(thing.m_thingId, 1);
    ASSERT_TRUE(thing.SQLLoad(host.db));
    // NULL in the row replaces the 2 set before with the default, and the attribute is marked as
    // null.
    EXPECT_EQ(thing.m_count, 7);
    EXPECT_TRUE(thing.IsAttributeNull(thing.m_count));
    EXPECT_EQ(thing.SQLDelete(host.db), 1);
    EXPECT_FALSE(thing.SQLLoad(host.db));

    ListOf<CThing> things;
    // Columns are matched by name, so their order does not matter and the unknown one is ignored.
    things.SQLLoad(host.db.ExecuteQuery("SELECT text, 0 AS other, count FROM Things"));
    EXPECT_EQ(things.toString(false), R"(<Things><Thing count="2" text="one"/></Things>)");
}

TEST(XmlDocument, NamesTheLineOfAnError)
{
    std::string deep;
    for (int level = 0; level < 100000; ++level)
        deep += "<a b='/>'><!-- </a> -->";
    const std::pair<std::string, int> cases[] = {{"", 1},
                                                 {"<a>\n<b>\n</a>", 3},
                                                 {"<a/>\n<b/>", 2},
                                                 {"<a>\n\xFF</a>", 2},
                                                 {"<!DOCTYPE a [\n<!ENTITY e 'x'>]><a/>", 2},
                                                 {"\n" + deep, 2}};

    const KivTest::LogCapture log;
    for (const auto& [document, line] : cases) {
        try {
            ParseXml(document);
            ADD_FAILURE() << document.substr(0, 40);
        } catch (const XmlError& error) {
            EXPECT_EQ(error.Line(), line) << document.substr(0, 40) << ": " << error.what();
        }
    }
    // The exception alone reports the error.
    EXPECT_EQ(log.Text(), "");
}

} // namespace
} // namespace KivCore
