/*
 * Checks the binding of C++ classes, functions and enumerations to Lua. Each test gets an
 * interpreter in which Define has registered a small bank, and runs scripts against it through
 * Run, which returns the error text. The tests follow values across the border in both directions,
 * make calls fail in many ways, and count living objects to see that scripts destroy them once and
 * not too early. A shared mutex shows whether a failing call still ran its C++ destructors.
 */
#include "core/lua/Binder.h"

#include "core/lua/LuaInterpreter.h"

#include <gmock/gmock.h>

#include <mutex>

namespace KivCore {
namespace {

using testing::HasSubstr;

struct Account
{
    explicit Account(int opening) : balance(opening) { ++s_alive; }
    ~Account() { --s_alive; }

    unsigned Deposit(int amount) { return static_cast<unsigned>(balance += amount); }

    static inline int s_alive = 0;
    int balance;
};

// Holds a reference, so the account has to outlive the card even when a script keeps only the
// card.
struct Card
{
    Card(Account& owner, int limit) : account(owner)
    {
        if (limit < 0)
            throw std::invalid_argument("negative limit");
    }

    int Balance() const { return account.balance; }

    Account& account;
};

} // namespace

// A specialization has to stand in a namespace that encloses its template, and an unnamed one does
// not, so that one is closed here and opened again below.
template <>
inline constexpr const char* Lua::kClassName<Account> = "SLB.bank.Account";
template <>
inline constexpr const char* Lua::kClassName<Card> = "SLB.bank.Card";

namespace {

std::mutex s_lock;

// Holds a lock while it does the thing that its first argument names.
int WhileLocked(lua_State* L)
{
    constexpr std::array<std::string_view, 4> kActions{"check", "throw", "read", "allocate"};
    const std::lock_guard lock(s_lock);
    const std::string_view action = kActions.at(Lua::CheckOption(L, 1, "check", kActions));
    if (action == "check") {
        Lua::CheckInteger(L, 2);
    } else if (action == "throw") {
        throw std::runtime_error("100% thrown");
    } else if (action == "read") {
        Lua::GetField(L, 2, "field");
    } else {
        // Each table is garbage as soon as it is popped, so the count climbs to 4096 KiB as long
        // as the collector does not clear them in the meantime. The guard puts the stack back at
        // the end.
        for (const Lua::StackGuard guard(L); lua_gc(L, LUA_GCCOUNT, 0) < 4096; lua_pop(L, 1))
            lua_createtable(L, 1000, 0);
    }
    return 0;
}

wxString Echo(const wxString& text)
{
    return text;
}

class Binder : public testing::Test
{
protected:
    Binder() { Define(); }

    // Tests call this a second time to see that registering again keeps what is there. It has to
    // leave the stack as empty as it found it.
    void Define()
    {
        lua_State* L = m_lua->L();
        Lua::Namespace(L, "SLB.bank")
            .Enumeration("Size", "Bank::Size", {{"Small", 0}, {"Large", 4}})
            .Enumeration("Kind", "Bank::Kind", {{"Savings", 0}})
            .Function<WhileLocked>("WhileLocked");
        Lua::Class<Account>(L)
            .Constructor<int>()
            .Method<&Account::Deposit>("Deposit")
            .Function<Echo>("Echo");
        Lua::Class<Card>(L).Constructor<Account&, int>().Method<&Card::Balance>("Balance");
        EXPECT_EQ(lua_gettop(L), 0);
    }

    // The script's error, empty when there is none.
    std::string Run(const std::string& script)
    {
        m_lua->RunScript(FromBytes("local bank = SLB.bank " + script));
        return ToBytes(m_lua->LastError());
    }

    // Optional, so that a test can close the interpreter early and then count what is left.
    std::optional<CLuaInterpreter> m_lua{std::in_place};
};

TEST_F(Binder, CallsConstructorsMethodsAndPlainFunctions)
{
    // Numbers are cut to the C++ type: 2^32 + 5 becomes the int 5, and the text 2.9 becomes 2,
    // which makes 7. The card sees the same account, not a copy. Echo has to return zero bytes and
    // invalid UTF-8 unchanged.
    EXPECT_EQ(Run(R"(
        account = bank.Account(2^32 + 5)
        assert(account:Deposit("2.9") == 7)
        assert(bank.Card(account, 1):Balance() == 7)
        assert(account.Echo == bank.Account.Echo)
        assert(account.Echo("a\0\255\195\169") == "a\0\255\195\169"))"),
              "");

    Run("bank.Account.Echo = 'kept'");
    Define();
    EXPECT_EQ(Run("assert(account:Deposit(1) == 8 and account.Echo == 'kept')"), "");
}

TEST_F(Binder, EnumerationValuesAreTyped)
{
    // Taken before the second Define, this value must still equal the new one, so equality goes by
    // type and number. Small and Savings are both 0 but of different types, hence unequal, and
    // ordering them is an error.
    EXPECT_EQ(Run("before = bank.Size.Large"), "");
    Define();
    EXPECT_EQ(Run(R"(
        local small, large = bank.Size.Small, bank.Size.Large
        assert(type(large) == "userdata" and large ~= 4)
        assert(large.value == 4 and tostring(large) == "4" and large.type == "Bank::Size")
        assert(large == before and small ~= large and small < large and large <= before)
        assert(small ~= bank.Kind.Savings)
        assert(not pcall(function() return small < bank.Kind.Savings end)))"),
              "");
}

TEST_F(Binder, FailuresReachTheScriptAndLeaveNoLockHeld)
{
    // The percent sign shows that the text of an exception is not used as a format. In the read
    // case the lookup must not run __index, which is the function error, so that the script gets
    // as far as its own error. The finalizer fails outside the bound call, in collectgarbage.
    const std::pair<const char*, const char*> cases[] = {
        {"bank.Account.Deposit()",
         "Expected non-null object(SLB.bank.Account) as first argument to method call"},
        {"bank.Card.Balance(bank.Account(1))", "Expected non-null object(SLB.bank.Card)"},
        {"bank.Card(io.stdout, 1)", "Expected (non-const) Object SLB.bank.Account"},
        {"bank.Card(bank.Account(1), -1)", "negative limit"},
        {"bank.Account(1):Deposit({})", "#1 to 'Deposit' (number expected, got table)"},
        {"bank.WhileLocked()", "bad argument #2 to 'WhileLocked' (number expected, got no value)"},
        {"bank.WhileLocked('sing')", "bad argument #1 to 'WhileLocked' (invalid option 'sing')"},
        {"bank.WhileLocked('throw')", "100% thrown"},
        {"bank.WhileLocked('read', setmetatable({}, {__index = error})) error('raw')", "raw"},
        {"setmetatable({}, {__gc = function() error('finalizer') end})"
         "bank.WhileLocked('allocate') collectgarbage()",
         "finalizer"},
    };
    for (const auto& [script, error] : cases) {
        EXPECT_THAT(Run(script), HasSubstr(error)) << script;
        // The lock is free only if the guard in WhileLocked was destroyed, whichever way the call
        // ended.
        ASSERT_TRUE(std::unique_lock(s_lock, std::try_to_lock)) << script;
        EXPECT_TRUE(lua_gc(m_lua->L(), LUA_GCISRUNNING, 0)) << script;
    }
}

TEST_F(Binder, GarbageMadeByBoundFunctionsIsCollected)
{
    // The 200 results come to about 20 MB, so the limit of 4 MB holds only if they are collected
    // along the way.
    EXPECT_EQ(Run(R"(
        local text = ("x"):rep(100000)
        for _ = 1, 200 do bank.Account.Echo(text) end
        assert(collectgarbage("count") < 4096))"),
              "");
}

TEST_F(Binder, DestroysEachObjectOnce)
{
    // After the collection two accounts live: kept, and the one that only the card refers to. The
    // third is gone.
    Run("kept = bank.Account(1) card = bank.Card(bank.Account(2), 0) bank.Account(3)");
    EXPECT_EQ(Run("collectgarbage() assert(card:Balance() == 2)"), "");
    EXPECT_EQ(Account::s_alive, 2);

    // Calling the finalizer by hand destroys kept once, and the second call does nothing. The
    // card's account stays until the interpreter closes; destroying kept again then would bring
    // the count below 0.
    EXPECT_THAT(
        Run("local gc = getmetatable(kept).__gc gc(kept) gc(kept) gc(card) gc() kept:Deposit(1)"),
        HasSubstr("Expected non-null object"));
    EXPECT_EQ(Account::s_alive, 1);

    m_lua.reset();
    EXPECT_EQ(Account::s_alive, 0);
}

} // namespace
} // namespace KivCore
