#include "core/host/DomBinding.h"
#include "core/lua/LuaInterpreter.h"
#include "core/object/XMLObjectList.h"
#include "core/object/XmlDocument.h"
#include "tests/support/HostObjects.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

#include <csignal>
#include <span>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace KivCore {
namespace {

using namespace KivTest;
using namespace testing;

class Dom : public Test
{
protected:
    KivTest::TempDir work;
    CDom dom{FromBytes(work.Path())};
};

TEST_F(Dom, CopiesSharePropertiesWhichConvertToTheTypeAskedFor)
{
    CDom copy = dom;
    copy.Set("number", 1LL << 40);
    copy.Set("digits", "12");
    copy.Set("word", "true");

    EXPECT_EQ(dom.GetWxString("number"), "1099511627776");
    EXPECT_EQ(dom.GET<long long>("digits"), 12);
    EXPECT_EQ(dom.GET("word", 5LL), 5);
    EXPECT_EQ(dom.GET<void*>("number"), nullptr);
    EXPECT_TRUE(dom.TestAndSet("word", false));
    EXPECT_FALSE(dom.GET("word", true));
    copy.SetNil("word");
    EXPECT_TRUE(dom.GET("word", true));
}

TEST_F(Dom, ARequestMadeAgainSurvivesTheRemovalOfTheFirst)
{
    dom.Set("request", true);
    const uint64_t first = dom.Revision("request");
    dom.Set("request", true);

    EXPECT_FALSE(dom.SetNilIfRevision("request", first));
    EXPECT_TRUE(dom.GET<bool>("request"));
    EXPECT_TRUE(dom.SetNilIfRevision("request", dom.Revision("request")));
    EXPECT_FALSE(dom.GET<bool>("request"));
}

TEST_F(Dom, NoRaiseIsLostBetweenTwoThreadsThatTakeTurns)
{
    constexpr uint64_t kTurns = 2000;
    const auto play = [&](const char* mine, const char* theirs) {
        dom.ConditionRegister(theirs);
        for (uint64_t turn = 1; turn <= kTurns; ++turn) {
            dom.ConditionRaise(mine);
            while (dom.ConditionQuery(theirs) < turn)
                EXPECT_FALSE(dom.ShouldExit(kWaitForever));
        }
    };
    const std::jthread other(play, "ping", "pong");
    play("pong", "ping");
}

TEST_F(Dom, TestingForTheExitDoesNotUseUpAWakeUp)
{
    dom.ConditionRegister("news");
    dom.ConditionRaise("news");

    EXPECT_FALSE(dom.ShouldExit(0));
    EXPECT_FALSE(dom.ShouldExit(kWaitForever));
}

TEST_F(Dom, TheExitEndsEveryKindOfWait)
{
    const std::jthread waits([&] { EXPECT_TRUE(dom.ShouldExit(kWaitForever)); });
    const std::jthread dequeues([&] { EXPECT_FALSE(dom.MsgBusDequeue("queue", kWaitForever)); });
    dom.RequestExit();
    EXPECT_TRUE(dom.IsStopRequested());
}

TEST_F(Dom, MessagesArriveInOrderAndOnlyInTheirQueue)
{
    constexpr int kCount = 2000;
    const std::jthread producer([&] {
        for (int number = 0; number < kCount; ++number)
            dom.MsgBusEnqueue("numbers", std::to_string(number));
    });
    for (int number = 0; number < kCount; ++number)
        ASSERT_EQ(dom.MsgBusDequeue("numbers", kWaitForever), std::to_string(number));

    dom.MsgBusEnqueue("other", "message");
    EXPECT_EQ(dom.MsgBusDequeue("numbers", 1), std::nullopt);
}

TEST_F(Dom, AMalformedConfigurationLeavesTheOldOneInForce)
{
    struct Item : CIdObject
    {
        KIV_ELEMENT_NAME("Item")
    };
    EXPECT_TRUE(dom.ConfigIsEmpty());
    dom.ConfigLoad("<Root><Settings Level='3'/><Items><Item id='7'/></Items></Root>");
    EXPECT_THROW(dom.ConfigLoad("<Root>"), XmlError);

    EXPECT_EQ(dom.ConditionQuery("app.configUpdated"), 1u);
    EXPECT_EQ(dom.ConfigGetAttribute("/Root/Settings", "level"), wxString("3"));
    EXPECT_EQ(dom.ConfigGetAttribute("/Other/Settings", "level"), std::nullopt);
    ListOf<Item> items;
    EXPECT_FALSE(dom.ConfigGetXml("/Root/Missing", items));
    ASSERT_TRUE(dom.ConfigGetXml("/Root/Items", items));
    EXPECT_EQ(items[0].m_id, 7);

    dom.ConfigLoad("<Root> <!-- nothing --> </Root>");
    EXPECT_TRUE(dom.ConfigIsEmpty());
}

TEST_F(Dom, AnEventIsAWholeLineWhateverAKilledProcessLeft)
{
    for (const std::string whole : {"", "{\"id\":1}\n"}) {
        work.Write("events.jsonl", whole + "{\"torn\":\"" + std::string(2000, 'x'));
        EXPECT_TRUE(dom.EventWrite("{\"id\":\n2}"));
        EXPECT_EQ(work.Read("events.jsonl"), whole + "{\"id\": 2}\n");
    }

    dom.DoAgentEventWrite(8015, "%d|%s", 1, "name\n1 3010 forged");
    EXPECT_THAT(Lines(work.Read("agent-events.log")),
                ElementsAre(EndsWith(" 8015 1|name\\x0a1 3010 forged")));
}

TEST_F(Dom, AnEventFileMovedAwayOrRemovedIsBegunAgain)
{
    ASSERT_TRUE(dom.EventWrite("{\"id\":1}"));
    std::filesystem::rename(work.Path("events.jsonl"), work.Path("events.1"));
    ASSERT_TRUE(dom.EventWrite("{\"id\":2}"));
    EXPECT_EQ(work.Read("events.1"), "{\"id\":1}\n");
    EXPECT_EQ(work.Read("events.jsonl"), "{\"id\":2}\n");

    std::filesystem::remove(work.Path("events.jsonl"));
    ASSERT_TRUE(dom.EventWrite("{\"id\":3}"));
    EXPECT_EQ(work.Read("events.jsonl"), "{\"id\":3}\n");
    EXPECT_EQ(work.Read("events.1"), "{\"id\":1}\n");
}

// The limit on the size of a file makes the write end halfway through the documents.
TEST_F(Dom, DocumentsWrittenTogetherAreStoredAllOrNone)
{
    const LogCapture log;
    ASSERT_TRUE(dom.EventWrite("{\"id\":1}"));
    const std::vector<std::string> documents(3, "{\"id\":\"" + std::string(100, 'x') + "\"}");
    ASSERT_TRUE(dom.EventWrite(std::span(documents).first(1)));
    const std::string before = work.Read("events.jsonl");

    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto ignored = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = limit;
    lower.rlim_cur = before.size() + documents[0].size() * 3 / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    const bool stored = dom.EventWrite(documents);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, ignored);

    EXPECT_FALSE(stored);
    EXPECT_EQ(work.Read("events.jsonl"), before);
    ASSERT_TRUE(dom.EventWrite(documents));
    EXPECT_EQ(Lines(work.Read("events.jsonl")).size(), 5u);
}

TEST_F(Dom, AnEventThatCannotBeStoredIsRefusedAndCounted)
{
    const LogCapture log;
    std::filesystem::create_symlink(work.Write("victim", ""), work.Path("events.jsonl"));

    EXPECT_FALSE(dom.EventWrite("{}"));
    EXPECT_EQ(work.Read("victim"), "");
    EXPECT_EQ(dom.ConditionQuery("kiv.eventLost"), 1u);
    EXPECT_THAT(log.Text(), HasSubstr("events.jsonl"));
}

TEST_F(Dom, AGuestsAccountsAreNotLookedUpOnThisSystem)
{
    EXPECT_EQ(dom.LookupUserId("/key", "0"), FromBytes(UserText(0)));
    dom.Set("kiv.mode.vmsafeGuest", true);
    dom.Set("kiv.guest.group.0", "wheel");
    EXPECT_EQ(dom.LookupUserId("/key", "0"), "");
    EXPECT_EQ(dom.LookupGroupId("/key", "0"), "wheel");
}

TEST_F(Dom, ScriptsKeepTheTypeAndTheBytesOfAProperty)
{
    CLuaInterpreter lua;
    SetGlobalDom(lua.L(), dom);
    dom.Set("pointer", static_cast<void*>(&lua));

    EXPECT_EQ(lua.RunScript(R"(
        for _, value in ipairs({ false, 2^53, "12", "a\0\255" }) do
            dom:Set("value", value)
            assert(dom:Get("value") == value)
        end
        dom:Set("value", nil)
        assert(dom:Get("value") == nil)
        dom:Set("copy", dom:Get("pointer"))
        assert(not pcall(dom.Set, dom, "value", {}))
        assert(not pcall(dom.Get, {}, "value"))
        assert(select(2, pcall(dom.ConfigLoad, dom, "<a>\n</b>")):find("line 2")))"),
              0)
        << ToBytes(lua.LastError());
    EXPECT_EQ(dom.GET<void*>("copy"), &lua);
}

} // namespace
} // namespace KivCore
