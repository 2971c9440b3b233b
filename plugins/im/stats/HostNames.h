/*
 * Gives one spelling to the strings and event numbers that are shared by name across the module. A
 * name mistyped at a use would still compile as a plain literal and match nothing, whereas a
 * mistyped constant does not compile. The nested namespaces keep log channels, properties and
 * conditions apart, so one identifier can stand for a different string in each. Nothing here holds
 * state or runs code.
 */
#pragma once

// The names through which the module, the host and its scripts signal each other.

namespace KivPluginIm {

// The keys below spell out their "im" segment themselves, so a change to this constant does not
// carry over to them.
inline constexpr const char* kPluginName = "im";

namespace Channel {
inline constexpr const char* kImThread = "kix.im.ImThread";
inline constexpr const char* kStats = "kix.im.stats";
} // namespace Channel

namespace Property {
inline constexpr const char* kDbPath = "kix.im.dbPath";
inline constexpr const char* kFeatureOn = "kix.im.featureOn";
inline constexpr const char* kRealtimeMode = "kix.im.realtimeMode";
inline constexpr const char* kOnChangeEngine = "kix.im.OnChangeEngine";
inline constexpr const char* kKiboMode = "kix.im.kiboMode";
// The constant leaves out the "SystemIntegrity" segment of its string, so search for both
// spellings when tracing this setting.
inline constexpr const char* kThreadsPerCpu = "kix.im.SystemIntegrity.ThreadsPerCpu";
inline constexpr const char* kEventsToRetain = "kix.im.eventsToRetain";
inline constexpr const char* kOnChangeCacheMaxSize = "kix.im.OnChange.CacheMaxSize";
inline constexpr const char* kOnChangeStatsFrequency = "kix.im.OnChange.MemoryStatsFrequency";
inline constexpr const char* kOnChangePollFrequency = "kix.im.OnChange.ProcessCheckFrequency";
inline constexpr const char* kOnChangeUseMemoryDb = "kix.im.OnChange.UseMemoryDb";

inline constexpr const char* kNeedRebuildBaseline = "kix.im.bNeedRebuildBaseline";
inline constexpr const char* kNeedIncrementalScan = "kix.im.bNeedIncrementalScan";
inline constexpr const char* kNeedPseudoRealtimeScan = "kix.im.bNeedPseudoRealtimeScan";
// Condition has a constant of the same name whose string lacks the "b". The two are different
// keys, and the qualifier alone tells them apart.
inline constexpr const char* kOnChangeDataAvailable = "kix.im.bOnChangeDataAvailable";
inline constexpr const char* kIntegrityRuleIds = "kix.im.integrityRuleIds";
inline constexpr const char* kRulesChanged = "kix.im.bRulesChanged";
inline constexpr const char* kScanRunning = "kix.im.bScanRunning";
inline constexpr const char* kBaselineScanRunning = "kix.im.bBaselineScanRunning";
inline constexpr const char* kVmotionProcessing = "kix.im.bVmotionProcessing";

// From here the prefixes vary: some keys begin with "kiv." or "app.", and "uuid" has no prefix, so
// a key cannot be built by putting "kix.im." before a name.
inline constexpr const char* kVmsafeGuest = "kiv.mode.vmsafeGuest";
inline constexpr const char* kVmotioned = "kiv.vmotioned";
inline constexpr const char* kLoadTest = "kiv.mode.loadtest";
inline constexpr const char* kUnitTest = "app.mode.unittest";
inline constexpr const char* kUnitTestIterations = "kix.im.unittest.iterations";
inline constexpr const char* kUuid = "uuid";
inline constexpr const char* kTestExternalEntities = "kix.im.testExternalEntities";
inline constexpr const char* kMaxDequeueErrors = "kix.im.MaxDequeueErrors";
inline constexpr const char* kWorkPath = "app.path.work";
} // namespace Property

namespace Condition {
inline constexpr const char* kConfigUpdated = "app.configUpdated";
inline constexpr const char* kConfigReload = "app.configReload";
inline constexpr const char* kHeartbeatNow = "kiv.HeartbeatNow";
inline constexpr const char* kConfigProcessed = "kix.im.configProcessed";
inline constexpr const char* kScanInitiated = "kix.im.scanInitiated";
inline constexpr const char* kScanCompleted = "kix.im.scanCompleted";
inline constexpr const char* kScanAborted = "kix.im.scanAborted";
inline constexpr const char* kOnChangeDataAvailable = "kix.im.OnChangeDataAvailable";
inline constexpr const char* kRtimMissUpdated = "kix.im.rtimMissUpdated";

// Followed by the entity type.
inline constexpr const char* kScanRunningPrefix = "kix.im.scanRunning.";
// The final dot belongs to the constant, so the type is appended as it is: "X" gives
// "kix.im.scanFinished.X".
inline constexpr const char* kScanFinishedPrefix = "kix.im.scanFinished.";
} // namespace Condition

// The values are written out and have gaps. An enumerator added without a value would take its
// predecessor's plus one, such as 8012 after UnknownSetAttribute, and so depend on its place in
// the list.
enum class AgentEvent
{
    ScanGivenUp = 2001,
    IntegrityError = 3010,
    LowDiskSpace = 6012,
    BaselineCompleted = 8000,
    PartialBaselineCompleted = 8001,
    IncrementalScanCompleted = 8002,
    MissingVariable = 8003,
    InvalidBase = 8004,
    UnknownRuleElement = 8005,
    UnsupportedEntitySet = 8006,
    UnknownFeature = 8007,
    UnsupportedFeature = 8008,
    UnknownAttribute = 8009,
    UnsupportedAttribute = 8010,
    UnknownSetAttribute = 8011,
    RuleWithoutEntities = 8015,
    DeprecatedHash = 8017,
    DeprecatedHashInFipsMode = 8018,
    BadSearchExpression = 8050,
};

} // namespace KivPluginIm
