/*
 * Holds the module's counters in maps, grouped by the mutex that guards them, and hands out copies
 * of them. Updates lock just the store they change, while the full snapshot locks the three
 * statistics stores together. The entity functions at the end are built from IncMetric, so one
 * call may take and release the metrics lock several times, and a snapshot can fall between two
 * steps. Rule names have a store and a lock of their own and are not part of the snapshot.
 */
#include "plugins/im/stats/Statistics.h"

#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"

#include <atomic>
#include <mutex>

namespace {

constexpr std::string_view kKnownMetrics[] = {Metric::kEntitiesInTable,
                                              Metric::kEntitiesDeleted,
                                              Metric::kEntitiesCreated,
                                              Metric::kEntitiesSentToKVC,
                                              Metric::kEntitiesSuperceded,
                                              Metric::kMarkersCreated,
                                              Metric::kMarkersDeleted,
                                              Metric::kIncompleteDeleted,
                                              Metric::kRealtimeReceived,
                                              Metric::kRealtimeDroppedNoOnc,
                                              Metric::kRealtimeDroppedDbNoInit,
                                              Metric::kRealtimeDroppedDbErr,
                                              Metric::kRealtimeDroppedNotInRules,
                                              Metric::kRealtimeAdded2Cache,
                                              Metric::kRealtimeDroppedCondensing,
                                              Metric::kRealtimeEntityProcessed};

std::mutex MetricsLock;
decltype(Statistics::metrics) Metrics;

std::mutex AttributeMetricsLock;
decltype(Statistics::entityAttributeMetrics) EntityAttributeMetrics;

std::mutex RuleStatsLock;
decltype(Statistics::activeRuleStats) ActiveRuleStats;
decltype(Statistics::inactiveRuleStats) InactiveRuleStats;

std::mutex RuleIDandNameLock;
std::map<int, wxString> RuleIDandName;

// Static storage starts at zero, which is EventMode::Unset, until SetEventMode is called.
std::atomic<KivPluginIm::EventMode> ScanningEventMode;

void AddWrapping(int& count, int amount)
{
    // The sum is formed in 64 bits, because int overflow is undefined; the cast back then wraps,
    // so 2147483647 plus 1 becomes -2147483648.
    count = static_cast<int>(static_cast<long long>(count) + amount);
}

// The map's transparent comparator lets find take the view directly, so a std::string is built
// only for a metric that is new. The caller must hold MetricsLock for as long as it uses the
// reference.
int& FindOrCreateMetric(std::string_view name)
{
    const auto found = Metrics.find(name);
    return found != Metrics.end() ? found->second : Metrics[std::string(name)];
}

wxString DeletedRuleKey(const wxString& ruleName)
{
    return "Deleted - " + ruleName;
}

} // namespace

void IncMetric(std::string_view name, int amount)
{
    const std::lock_guard lock(MetricsLock);
    AddWrapping(FindOrCreateMetric(name), amount);
}

void SetMetric(std::string_view name, int value)
{
    const std::lock_guard lock(MetricsLock);
    FindOrCreateMetric(name) = value;
}

void InitializeEntityCounts()
{
    // Zeroing also creates the entries that do not exist yet, so these metrics appear in a
    // snapshot before anything has been counted.
    const std::lock_guard lock(MetricsLock);
    for (const std::string_view name : kKnownMetrics)
        FindOrCreateMetric(name) = 0;
}

void IncEntityAttributeMetric(const wxString& entityType, const wxString& attribute)
{
    const std::lock_guard lock(AttributeMetricsLock);
    AddWrapping(EntityAttributeMetrics[entityType][attribute], 1);
}

void InitializeAttributeCounts()
{
    const std::lock_guard lock(AttributeMetricsLock);
    EntityAttributeMetrics.clear();
}

void IncRuleCountStat(int ruleId)
{
    const std::lock_guard lock(RuleStatsLock);
    AddWrapping(ActiveRuleStats[ruleId], 1);
}

void trackDeletedRuleStat(const wxString& ruleName, int ruleId)
{
    const std::lock_guard lock(RuleStatsLock);
    const auto hits = ActiveRuleStats.find(ruleId);
    // The count is copied, not moved: a rule with 12 hits leaves 12 under its deleted key, and its
    // active entry stays. A rule that was never hit is recorded with 0. The key holds the name
    // alone, so a later removal under the same name overwrites the count.
    InactiveRuleStats[DeletedRuleKey(ruleName)] = hits != ActiveRuleStats.end() ? hits->second : 0;
}

void untrackDeletedRuleStat(const wxString& ruleName)
{
    const std::lock_guard lock(RuleStatsLock);
    InactiveRuleStats.erase(DeletedRuleKey(ruleName));
}

void AddRuleIDandName(int ruleId, const wxString& ruleName)
{
    const std::lock_guard lock(RuleIDandNameLock);
    RuleIDandName[ruleId] = ruleName;
}

void DeleteName(int ruleId)
{
    const std::lock_guard lock(RuleIDandNameLock);
    RuleIDandName.erase(ruleId);
}

void ClearRuleIDandNameMap()
{
    const std::lock_guard lock(RuleIDandNameLock);
    RuleIDandName.clear();
}

std::map<int, wxString> GetRuleIdAndName()
{
    const std::lock_guard lock(RuleIDandNameLock);
    return RuleIDandName;
}

Statistics GetStatistics()
{
    // scoped_lock acquires the three mutexes without risk of deadlock, whatever order other code
    // locks them in. Holding them together makes the copies belong to one moment.
    const std::scoped_lock lock(RuleStatsLock, MetricsLock, AttributeMetricsLock);
    // The values are matched to the members of Statistics by position. The two rule maps differ in
    // type, but a reordering of the struct must still be repeated here.
    return {ActiveRuleStats, InactiveRuleStats, Metrics, EntityAttributeMetrics};
}

namespace KivPluginIm {

void IncEntitiesTotalCount()
{
    IncMetric(Metric::kEntitiesInTable, 1);
    IncMetric(Metric::kEntitiesCreated, 1);
}

void IncEntitiesDeletedCount(int count)
{
    // The count is widened before it is negated, since the lowest int has no positive counterpart
    // in 32 bits. Deleting 5 of 100 leaves 95 in the table and adds 5 to the deleted.
    IncMetric(Metric::kEntitiesInTable, static_cast<int>(-static_cast<long long>(count)));
    IncMetric(Metric::kEntitiesDeleted, count);
}

void IncMarkersCreatedCount()
{
    // A marker is also an entity, so one call raises three metrics: in the table, created, and
    // markers created.
    IncEntitiesTotalCount();
    IncMetric(Metric::kMarkersCreated, 1);
}

void IncMarkersDeletedCount(int count)
{
    IncEntitiesDeletedCount(count);
    IncMetric(Metric::kMarkersDeleted, count);
}

void IncIncompleteDeletedCount(int count)
{
    IncEntitiesDeletedCount(count);
    IncMetric(Metric::kIncompleteDeleted, count);
}

void IncEntitiesSupercededCount()
{
    IncMetric(Metric::kEntitiesSuperceded, 1);
}

void IncRtEvtDroppedDbErr()
{
    IncMetric(Metric::kRealtimeDroppedDbErr, 1);
}

EventMode GetEventMode()
{
    // The atomic is read once, so the traced value and the returned one are the same even if
    // another thread sets the mode in between.
    const EventMode mode = ScanningEventMode;
    KIV_TRACE(Channel::kImThread, "GetEventMode() returning %d", mode);
    return mode;
}

void SetEventMode(EventMode mode)
{
    ScanningEventMode = mode;
}

} // namespace KivPluginIm
