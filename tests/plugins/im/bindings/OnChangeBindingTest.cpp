/*
 * Drives the real-time receiver from Lua, the way a script reaches it through the global OnChange.
 * Each test runs chunks in a Script that shares the fixture's dom, then checks what arrived in the
 * database and how the metrics counted it. A chunk's own asserts do part of the checking: their
 * error text comes back as the result, so an empty result means that the chunk ran through.
 */
#include "core/host/DomBinding.h"
#include "core/lua/LuaInterpreter.h"
#include "plugins/im/bindings/Bindings.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"
#include "tests/plugins/im/realtime/ReceiverFixture.h"

#include <thread>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using testing::HasSubstr;

// A Lua state with the globals `dom` and `OnChange`.
class Script
{
public:
    explicit Script(const CDom& dom)
    {
        SetGlobalDom(m_lua.L(), dom);
        DefineOnChangeClass(m_lua.L());
        Run("OnChange = SLB.im.OnChange");
    }

    // The text that the script returns, or its error.
    std::string Run(const char* text)
    {
        const Lua::StackGuard guard(m_lua.L());
        // An error becomes the returned text instead of an exception, so a failed assert in a
        // chunk shows up in the comparison that its caller makes.
        if (m_lua.RunScript(text, 0, 1) != 0)
            return ToBytes(m_lua.LastError());
        // A chunk that returns nothing yields an empty text, the same as one that returns "".
        return std::string(Lua::ToByteView(m_lua.L(), -1).value_or(""));
    }

private:
    CLuaInterpreter m_lua;
};

class OnChangeBinding : public ReceiverFixture
{
protected:
    Script script{host.dom};
};

// Covers both ways to report a change, through the dom after Register and on the receiver itself.
// The interval given is 5000, and Update answers with half of it, 2500.
TEST_F(OnChangeBinding, RecordsEventsUnderTheKeysThatTheScannersUse)
{
    AddFileSet({"/etc"});
    AddDirectorySet({"/etc"});
    const long long start = TimeNowMillis();

    ASSERT_EQ(script.Run(R"(
        local receiver = OnChange(dom, 5000, 30000)
        OnChange.Register(receiver, dom)
        receiver:Open()
        assert(OnChange.Change(dom, {operationType = "update", realpath = "/etc//hosts", time = 7.9,
                                     procUser = "root", processName = "/bin/vi", pid = 471}))
        receiver:Change{operationType = "rename", realpath = "/etc/new/", oldname = "/etc/old/",
                        time = 8, procUser = {}}
        receiver:Change{operationType = "create", realpath = "/etc/\255", time = 9}
        receiver:Change{realpath = "/etc/now"}
        assert(receiver:Update() == 2500)
        receiver:Close())"),
              "");

    // Lua's \255 is the byte 0xff, which is not valid UTF-8, so the expected key is made by the
    // same conversion instead of being spelled out.
    const std::string notUtf8 = ToUtf8(FromBytes("/etc/\xff"));
    // The doubled slash in "/etc//hosts" is folded, and process and pid are joined to
    // "/bin/vi/471". The rename given with trailing slashes is stored as a Directory without them.
    // A user that is a table counts as absent, and a missing operationType gives change 0.
    EXPECT_EQ(Waiting("entityType, keyCanonical, change, keyCanonicalOld, user, process"),
              (Strings{"File|/etc/hosts|2|NULL|root|/bin/vi/471",
                       "Directory|/etc/new|4|/etc/old|NULL|NULL",
                       "File|" + notUtf8 + "|1|NULL|NULL|NULL", "File|/etc/now|0|NULL|NULL|NULL"}));
    const Strings times = Waiting("whenChangedFirst");
    // The time 7.9 loses its fraction. The last change names no time and gets one that is not
    // before the start of the test.
    EXPECT_EQ(times.front(), "7");
    EXPECT_GE(std::stoll(times.back()), start);
    EXPECT_EQ(MetricValue(Metric::kRealtimeReceived), 4);
}

TEST_F(OnChangeBinding, RefusesBadArguments)
{
    const std::pair<const char*, const char*> cases[] = {
        {"OnChange.Change(42, {})", "#1 to 'Change' (kiv.im.OnChange expected)"},
        {"OnChange.Change(receiver, 'x')", "#2 to 'Change' (Expected event)"},
        {"receiver:Change{operationType = 'move'}", "invalid option 'move'"},
        {"OnChange.CheckOnChange(receiver)", "#1 to 'CheckOnChange' (kiv.Dom object expected)"},
        {"OnChange.Register(dom, receiver)", "#1 to 'Register' (kiv.im.OnChange expected)"},
        {"OnChange.Register(receiver)", "#2 to 'Register' (kiv.Dom object expected)"},
        {"OnChange.GetDirList(dom)", "#1 to 'GetDirList' (kiv.im.OnChange expected)"},
        {"OnChange(1, 2, 3)", "Expected (non-const) Object SLB.Dom"},
    };
    // The receiver is a global because each call below runs as a chunk of its own, where a local
    // of this one would be gone.
    script.Run("receiver = OnChange(dom, 0, 0)");
    for (const auto& [call, complaint] : cases)
        EXPECT_THAT(script.Run(call), HasSubstr(complaint)) << call;
    // Three of the calls above are to Change, so a call counts as received even when its arguments
    // are refused.
    EXPECT_EQ(MetricValue(Metric::kRealtimeReceived), 3);
    EXPECT_EQ(MetricValue(Metric::kRealtimeDroppedNoOnc), 1);
}

// The dom holds one registration. Closing a receiver clears it even if another one made it,
// whereas collecting a receiver removes no registration but its own. At the end a stale engine
// value is put back, and Change has to answer false instead of following it.
TEST_F(OnChangeBinding, StaysRegisteredUntilClosedOrCollected)
{
    EXPECT_EQ(script.Run(R"(
        assert(not OnChange.CheckOnChange(dom) and OnChange.Change(dom, {}) == false)
        local old, new = OnChange(dom, 0, 0), OnChange(dom, 0, 0)
        new:Register(dom)
        new:Open()
        new:Open()
        assert(OnChange.CheckOnChange(dom), "opening again keeps the registration")
        old:Close()
        assert(not OnChange.CheckOnChange(dom), "closing any receiver clears it")
        new:Register(dom)
        old = nil
        collectgarbage()
        assert(OnChange.CheckOnChange(dom), "collecting another receiver keeps it")
        local stale = dom:Get("kix.im.OnChangeEngine")
        new = nil
        collectgarbage()
        assert(dom:Get("kix.im.OnChangeEngine") == nil)
        dom:Set("kix.im.OnChangeEngine", stale)
        assert(OnChange.Change(dom, {}) == false))"),
              "");
    // These are the two calls of Change that returned false, one before a receiver was registered
    // and one with the stale value.
    EXPECT_EQ(MetricValue(Metric::kRealtimeDroppedNoOnc), 2);
}

TEST_F(OnChangeBinding, AccountsForEveryChangeWhileAnotherThreadDestroysReceivers)
{
    AddFileSet({"/etc"});
    // The thread gets a Script of its own, since a Lua state must not be run by two threads at
    // once; the two states meet in the dom and the database. The loop tests "done" at its end, so
    // it reports at least one change.
    std::thread engine([&] {
        Script(host.dom).Run(R"(
            local count = 0
            repeat
                count = count + 1
                OnChange.Change(dom, {operationType = "create", realpath = "/etc/" .. count})
            until dom:Get("done"))");
    });
    // Dropping the last reference and collecting destroys the receiver without a Close, possibly
    // while the other thread is inside Change.
    EXPECT_EQ(script.Run(R"(
        for round = 1, 30 do
            local receiver = OnChange(dom, 0, 0)
            receiver:Register(dom)
            receiver:Open()
            receiver:Update()
            receiver = nil
            collectgarbage()
        end)"),
              "");
    host.dom.Set("done", true);
    // The counts below are steady only once the reporting thread has ended.
    engine.join();

    // A received change is either waiting in the database or counted under one of two reasons for
    // dropping it. A sum that falls short would mean a change lost without trace.
    EXPECT_EQ(std::ssize(Waiting()) + MetricValue(Metric::kRealtimeDroppedNoOnc) +
                  MetricValue(Metric::kRealtimeDroppedDbNoInit),
              MetricValue(Metric::kRealtimeReceived));
}

TEST_F(OnChangeBinding, ListsWhereTheRealTimeSetsLie)
{
    AddFileSet({"/etc", {"+*.ini"}});
    AddFileSet({"/", {"+*.conf", "-**/*.log", "+.profile", "+*"}});
    AddFileSet({.base = "/idle", .onChange = false});
    AddDirectorySet({"/", {"+*.d"}, "^/var/log/(.*)"});
    AddDirectorySet({"/", {}, ".*/tmp/.*"});

    // Before Open both lists are empty, and an argument that is no table is ignored. A table that
    // is given is extended and returned itself.
    EXPECT_EQ(script.Run(R"(
        local receiver = OnChange(dom, 0, 0)
        local directories, extensions = receiver:GetDirList("no table")
        assert(#directories == 0 and #extensions == 0)
        receiver:Open()
        local given = {"/given/"}
        directories, extensions = OnChange.GetDirList(receiver, given)
        assert(directories == given)
        return table.concat(directories, " ") .. "; " .. table.concat(extensions, " "))"),
              "/given/ /var/log/ /etc/ d; conf log profile");
}

} // namespace
} // namespace KivTest
