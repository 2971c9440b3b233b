#include "plugins/im/bindings/Bindings.h"

#include "core/base/Log.h"
#include "plugins/im/cipher/DecryptDatabase.h"
#include "plugins/im/model/Reports.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// DecryptDatabase_l(dom, key, encipheredPath, plainPath): 0 and the entity count as text, or -1.
int DecryptDatabase_l(lua_State* L)
{
    const CDom& dom = CheckDom(L, 1);
    const CipherKey key = CipherKey::Parse(Lua::CheckBytes(L, 2));
    // As C strings, so that every check sees the path that the system will.
    const std::string encipheredPath = Lua::CheckBytes(L, 3).data();
    const std::string plainPath = Lua::CheckBytes(L, 4).data();

    KIV_TRACE_AS("DecryptDatabase", Channel::kImThread,
                 "im-plugin::DecryptDatabase - DecryptDatabase entered.");
    try {
        const std::string entityCount = DecryptDatabase(
            key, encipheredPath, plainPath, ToBytes(dom.GetWxString(Property::kDbPath)));
        KIV_TRACE_AS("decryptDatabase_l", Channel::kImThread,
                     "im-plugin::decryptDatabase_l - DecryptDatabase returned successfully with %s "
                     "entities.",
                     entityCount);
        return Lua::Results(L, 0, entityCount);
    } catch (const std::runtime_error& error) {
        LogError("im-plugin::DecryptDatabase error: %s", error.what());
        LogError("im-plugin::decryptDatabase_l - DecryptDatabase returned unsuccessfully.");
        return Lua::Results(L, -1);
    }
}

} // namespace

int OpenModule(lua_State* L)
{
    using enum CScanStatus::ScanStatus;
    using enum CImScanStatus::ImScanType;

    Lua::Namespace(L, "SLB.im")
        .Enumeration("ScanStatus", "CScanStatus::_ScanStatus",
                     {{"Queued", Queued},
                      {"InProgress", InProgress},
                      {"Paused", Paused},
                      {"Cancelling", Cancelling},
                      {"Idle", Idle},
                      {"NotSupported", NotSupported}})
        .Enumeration("ImScanType", "KivPluginIm::CImScanStatus::ImScanType",
                     {{"ImIdle", ImIdle},
                      {"ImBaseline", ImBaseline},
                      {"ImIncremental", ImIncremental},
                      {"ImRealtime", ImRealtime},
                      {"ImPseudoRealtime", ImPseudoRealtime}})
        .Function<DecryptDatabase_l>("DecryptDatabase_l");
    DefineImThreadClass(L);
    DefineOnChangeClass(L);
    return Lua::Results(L, true);
}

CDom& CheckDom(lua_State* L, int position)
{
    return Lua::CheckObject<CDom>(L, position, "kiv.Dom object expected");
}

} // namespace KivPluginIm
