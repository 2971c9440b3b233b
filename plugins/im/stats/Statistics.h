#pragma once

#include <wx/string.h>

#include <map>
#include <string>
#include <string_view>

// The module's statistics: process-wide, in memory only, and open to any thread.

namespace Metric {
inline constexpr std::string_view kEntitiesInTable = "entitiesInTable";
inline constexpr std::string_view kEntitiesDeleted = "entitiesDeleted";
inline constexpr std::string_view kEntitiesCreated = "entitiesCreated";
inline constexpr std::string_view kEntitiesSentToKVC = "entitiesSentToKVC";
inline constexpr std::string_view kEntitiesSuperceded = "entitiesSuperceded";
inline constexpr std::string_view kMarkersCreated = "entitiesMarkeredCreated";
inline constexpr std::string_view kMarkersDeleted = "entitiesMarkeredDeleted";
inline constexpr std::string_view kIncompleteDeleted = "entitiesIncompleteDeleted";
inline constexpr std::string_view kRealtimeReceived = "realtimeEventReceived";
inline constexpr std::string_view kRealtimeDroppedNoOnc = "realtimeEventDroppedNoOnc";
inline constexpr std::string_view kRealtimeDroppedDbNoInit = "realtimeEventDroppedDbNoInit";
inline constexpr std::string_view kRealtimeDroppedDbErr = "realtimeEventDroppedDbErr";
inline constexpr std::string_view kRealtimeDroppedNotInRules = "realtimeEventDroppedNotInRules";
inline constexpr std::string_view kRealtimeAdded2Cache = "realtimeEventAdded2Cache";
inline constexpr std::string_view kRealtimeDroppedCondensing = "realtimeEventDroppedCondensing";
inline constexpr std::string_view kRealtimeEntityProcessed = "realtimeEventEntityProcessed";
} // namespace Metric

// Metrics. One that is missing starts at 0; the counts wrap at 32 bits.
void IncMetric(std::string_view name, int amount);
void SetMetric(std::string_view name, int value);
// Sets the metrics named above to 0 and leaves any other.
void InitializeEntityCounts();

// How many entity sets monitor each attribute of each entity type.
void IncEntityAttributeMetric(const wxString& entityType, const wxString& attribute);
void InitializeAttributeCounts();

// Rule hits. A removed rule's count is kept under "Deleted - " and its name until it comes back.
void IncRuleCountStat(int ruleId);
void trackDeletedRuleStat(const wxString& ruleName, int ruleId);
void untrackDeletedRuleStat(const wxString& ruleName);

void AddRuleIDandName(int ruleId, const wxString& ruleName);
void DeleteName(int ruleId);
void ClearRuleIDandNameMap();
std::map<int, wxString> GetRuleIdAndName();

struct Statistics
{
    std::map<int, int> activeRuleStats;
    std::map<wxString, int> inactiveRuleStats;
    std::map<std::string, int, std::less<>> metrics;
    std::map<wxString, std::map<wxString, int>> entityAttributeMetrics;
};

// A copy of the stores.
Statistics GetStatistics();

namespace KivPluginIm {

// Each keeps "entitiesInTable" in step with the metric of its name.
void IncEntitiesTotalCount();
void IncEntitiesDeletedCount(int count);
void IncMarkersCreatedCount();
void IncMarkersDeletedCount(int count);
void IncIncompleteDeletedCount(int count);

void IncEntitiesSupercededCount();
void IncRtEvtDroppedDbErr();

enum class EventMode : int
{
    Unset,       // the settings have not been read yet; acts as Normalized
    Normalized,  // events are rows of the integrity database
    Denormalized // events are JSON documents for the host's transport
};

EventMode GetEventMode();
void SetEventMode(EventMode mode);

} // namespace KivPluginIm
