#include "plugins/im/bindings/Bindings.h"
#include "plugins/im/realtime/SystemIntegrityOnChangeThread.h"
#include "plugins/im/stats/Statistics.h"

template <>
inline constexpr const char* KivCore::Lua::kClassName<KivPluginIm::CSystemIntegrityOnChangeThread> =
    "SLB.im.OnChange";

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Receiver = CSystemIntegrityOnChangeThread;

constexpr const char* kReceiverExpected = "kiv.im.OnChange expected";

// Change(dom or receiver, event) -> false when the host has no receiver, else true.
int Change_l(lua_State* L)
{
    IncMetric(Metric::kRealtimeReceived, 1);
    if (Receiver* receiver = Lua::ToObject<Receiver>(L, 1))
        return receiver->Change(L);

    const CDom* dom = Lua::ToObject<CDom>(L, 1);
    if (dom) {
        if (const Receiver::Registered receiver{*dom})
            return receiver->Change(L);
    }
    IncMetric(Metric::kRealtimeDroppedNoOnc, 1);
    if (!dom)
        throw Lua::ArgumentError(1, kReceiverExpected);
    return Lua::Results(L, false);
}

// CheckOnChange(dom) -> whether the host has a receiver.
int CheckOnChange_l(lua_State* L)
{
    return Lua::Results(L, static_cast<bool>(Receiver::Registered(CheckDom(L, 1))));
}

// GetDirList(receiver [, directories [, extensions]]) -> directories, extensions.
int GetDirList_l(lua_State* L)
{
    return Lua::CheckObject<Receiver>(L, 1, kReceiverExpected).GetDirList(L);
}

// Register(receiver, dom)
int Register_l(lua_State* L)
{
    Receiver& receiver = Lua::CheckObject<Receiver>(L, 1, kReceiverExpected);
    receiver.Register(CheckDom(L, 2));
    return 0;
}

} // namespace

void DefineOnChangeClass(lua_State* L)
{
    Lua::Class<Receiver>(L)
        .Constructor<CDom&, int, int>()
        .Method<&Receiver::Open>("Open")
        .Method<&Receiver::Update>("Update")
        .Function<Change_l>("Change")
        .Function<CheckOnChange_l>("CheckOnChange")
        .Function<GetDirList_l>("GetDirList")
        .Function<Register_l>("Register")
        .Method<&Receiver::Close>("Close");
}

} // namespace KivPluginIm
