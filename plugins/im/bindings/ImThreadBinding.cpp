#include "core/base/Log.h"
#include "plugins/im/bindings/Bindings.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"
#include "plugins/im/model/Reports.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/MissCache.h"
#include "plugins/im/stats/ScanProgress.h"
#include "plugins/im/stats/Statistics.h"

#include <mutex>

template <>
inline constexpr const char* KivCore::Lua::kClassName<KivPluginIm::CSystemIntegrityThread> =
    "SLB.im.ImThread";

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr int kDefaultMissReason = 2;

std::mutex GetStatusLock;

// The bounds of a query are lenient: what is no number counts as 0.
long long QueryBound(lua_State* L, int position)
{
    return Lua::ToInteger(L, position).value_or(0);
}

int PushQueryResult(lua_State* L, const QueryResult& result)
{
    if (!result.list)
        return Lua::Results(L, nullptr, result.status, result.message);
    result.list->toLua(L);
    return 1;
}

int GetEntities_l(lua_State* L)
{
    CDom& dom = CheckDom(L, 1);
    return PushQueryResult(L, CSystemIntegrityThread::GetEntities(
                                  dom, QueryBound(L, 2), static_cast<int>(QueryBound(L, 3))));
}

int GetEvents_l(lua_State* L)
{
    CDom& dom = CheckDom(L, 1);
    const EventQuery query{.lastEventId = QueryBound(L, 2),
                           .maxEntityId = QueryBound(L, 3),
                           .fromTime = QueryBound(L, 4),
                           .toTime = QueryBound(L, 5),
                           .maxEvents = static_cast<int>(QueryBound(L, 6))};
    return PushQueryResult(L, CSystemIntegrityThread::GetEvents(dom, query));
}

int GetStatus_l(lua_State* L)
{
    const std::lock_guard lock(GetStatusLock);
    const auto status = CSystemIntegrityThread::GetStatus(CheckDom(L, 1));
    if (!status) {
        LogError("im-plugin::GetStatus - CSystemIntegrity::GetStatus returned an invalid object "
                 "reference");
        return Lua::Results(L, nullptr);
    }
    KIV_TRACE_AS("GetStatus", Channel::kImThread, "im-plugin::GetStatus returned %s",
                 status->toString(true));
    status->toLua(L);
    return 1;
}

int DumpBaseline_l(lua_State* L)
{
    const DumpResult dump = CSystemIntegrityThread::DumpBaseline(CheckDom(L, 1));
    return dump.code == DumpResult::Written ? Lua::Results(L, dump.code, dump.path)
                                            : Lua::Results(L, dump.code);
}

int GetStats(lua_State* L)
{
    const Statistics statistics = GetStatistics();
    return Lua::Results(L, statistics.activeRuleStats, statistics.inactiveRuleStats,
                        statistics.metrics, statistics.entityAttributeMetrics);
}

// The entities found and checked by the scan that runs now, and those it took up from before.
int GetScanProgress_l(lua_State* L)
{
    const ScanProgress progress = GetScanProgress();
    return Lua::Results(L, progress.found, progress.checked, progress.earlier);
}

// For the scan whose end was announced with this summary: the directories that it could not list
// and the files whose content it could not read, for want of permission. Nothing for a summary of
// which nothing was kept.
int TakeUnreadEntries_l(lua_State* L)
{
    const auto unread = TakeUnreadEntriesOf(FromBytes(Lua::CheckBytes(L, 1)));
    if (!unread)
        return Lua::Results(L, nullptr);
    return Lua::Results(L, unread->directories, unread->files);
}

void IncEntitiesSentToKVCCount(int count)
{
    IncMetric(Metric::kEntitiesSentToKVC, count);
}

void SetInitialCount(int count)
{
    SetMetric(Metric::kEntitiesInTable, count);
}

int AddRTIMMiss_l(lua_State* L)
{
    const wxString path = FromBytes(Lua::CheckBytes(L, 1).data()); // up to the first NUL
    const auto reason = static_cast<int>(Lua::OptInteger(L, 2, kDefaultMissReason));
    if (!path.empty())
        AddRTIMMiss(path, reason);
    return 0;
}

void AddRTIMMissNames(const RTIM_Miss_Entry& entry, lua_State* L)
{
    for (const auto& [name, count] : entry.names)
        Lua::SetField(L, name, count);
}

// A table for each directory, with the entry's fields and the count of each of its names. A file
// that is named like a field hides that field.
int GetRTIMMissStats(lua_State* L)
{
    lua_newtable(L);
    for (const auto& [directory, entry] : GetRTIMMisses()) {
        Lua::Push(L, directory);
        lua_newtable(L);
        Lua::SetField(L, "hitcount", entry.hitcount);
        Lua::SetField(L, "dropped", entry.dropped);
        Lua::SetField(L, "path", entry.path);
        Lua::SetField(L, "lasttime", entry.lasttime);
        AddRTIMMissNames(entry, L);
        lua_rawset(L, -3);
    }
    return 1;
}

// Such as "/tmp/;/var/log/*.gz,a.txt".
wxString GetRTIMExclusions()
{
    wxString text;
    for (const auto& [directory, entry] : GetRTIMMisses()) {
        if (!text.empty())
            text += ';';
        text += directory.EndsWith("/") ? directory : directory + '/';
        const char* separator = "";
        for (const auto& [name, count] : entry.names)
            text += std::exchange(separator, ",") + name;
    }
    return text;
}

} // namespace

void DefineImThreadClass(lua_State* L)
{
    Lua::Class<CSystemIntegrityThread>(L)
        .Constructor<>()
        .Method<&CSystemIntegrityThread::main>("main")
        .Method<&CSystemIntegrityThread::HandleVmotionStartup>("HandleVmotionStartup")
        .Function<GetEntities_l>("GetEntities")
        .Function<GetEvents_l>("GetEvents")
        .Function<GetStatus_l>("GetStatus")
        .Function<GetStats>("GetStats")
        .Function<GetScanProgress_l>("GetScanProgress")
        .Function<TakeUnreadEntries_l>("TakeUnreadEntries")
        .Function<GetRuleIdAndName>("GetRuleIdAndName")
        .Function<DumpBaseline_l>("DumpBaseline")
        .Function<AddRTIMMiss_l>("AddRTIMMiss")
        .Function<ClearRTIMMisses>("ClearRTIMMisses")
        .Function<GetRTIMMissStats>("GetRTIMMissStats")
        .Function<IncEntitiesTotalCount>("IncEntitiesTotalCount")
        .Function<InitializeEntityCounts>("InitializeEntityCounts")
        .Function<InitializeAttributeCounts>("InitializeAttributeCounts")
        .Function<IncEntitiesDeletedCount>("IncEntitiesDeletedCount")
        .Function<IncEntitiesSentToKVCCount>("IncEntitiesSentToKVCCount")
        .Function<IncEntitiesSupercededCount>("IncEntitiesSupercededCount")
        .Function<IncMarkersCreatedCount>("IncMarkersCreatedCount")
        .Function<IncMarkersDeletedCount>("IncMarkersDeletedCount")
        .Function<IncIncompleteDeletedCount>("IncIncompleteDeletedCount")
        .Function<SetInitialCount>("SetInitialCount")
        .Function<GetRTIMExclusions>("GetRTIMExclusions")
        .Function<IncEntityAttributeMetric>("IncEntityAttributeMetric");
}

} // namespace KivPluginIm
