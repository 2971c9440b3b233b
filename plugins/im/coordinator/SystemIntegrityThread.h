#pragma once

#include "plugins/im/coordinator/DiskSpaceGuard.h"
#include "plugins/im/coordinator/PseudoRealtimeTimer.h"
#include "plugins/im/coordinator/Queries.h"
#include "plugins/im/coordinator/ScanRequests.h"
#include "plugins/im/coordinator/ScannerSupervisor.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

class CImScanStatus;
struct RuleContext;

// The coordinator of integrity monitoring: it keeps the stored rules in line with the configured
// ones and sees each scan through from its request to its report. It has no thread of its own:
// `main` runs on the host thread that calls it. Any thread may call the static functions.
//
// One scan is open at a time, and what is open or owed is read from the database, so a pass that
// fails and a process that is killed are both made up for by the next. A request shows in the
// status as pending until its scan shows as running.
class CSystemIntegrityThread
{
public:
    static constexpr const char* s_Trace = Channel::kImThread;

    // Takes the host handle of the calling thread, and throws when that has none.
    CSystemIntegrityThread();

    // The live-migration handshake of a guest host; call it before `main`. It may block.
    void HandleVmotionStartup();
    // Monitors until the host stops. Returns at once when the database cannot be opened.
    void main();

    // The server's queries, each on a connection of its own. GetStatus gives null after a database
    // error. GetEntities and GetEvents also purge what the server has received.
    static std::unique_ptr<CImScanStatus> GetStatus(KivCore::CDom& dom);
    static QueryResult GetEntities(KivCore::CDom& dom, long long lastEntityId,
                                   int maxEntitiesToReturn);
    static QueryResult GetEvents(KivCore::CDom& dom, const EventQuery& query);
    static DumpResult DumpBaseline(KivCore::CDom& dom);

    // These forward to the lower layers, which need them too.
    static void IncEntitiesTotalCount() { KivPluginIm::IncEntitiesTotalCount(); }
    static void IncEntitiesDeletedCount(int n) { KivPluginIm::IncEntitiesDeletedCount(n); }
    static void IncEntitiesSupercededCount() { KivPluginIm::IncEntitiesSupercededCount(); }
    static void IncMarkersCreatedCount() { KivPluginIm::IncMarkersCreatedCount(); }
    static void IncMarkersDeletedCount(int n) { KivPluginIm::IncMarkersDeletedCount(n); }
    static void IncIncompleteDeletedCount(int n) { KivPluginIm::IncIncompleteDeletedCount(n); }
    static void IncRtEvtDroppedDbErr() { KivPluginIm::IncRtEvtDroppedDbErr(); }
    static bool IsTimestampAttribute(const wxString& name);
    static int MarkExistingEntitiesAsDeprecated(KivCore::CSqliteDatabase& db,
                                                const wxString& condition);

private:
    // How long to wait after a pass, unless something wakes the thread.
    enum class Wait
    {
        Briefly, // there is more to do
        Normally
    };

    bool OpenSystemIntegrityDb();
    void CloseSystemIntegrityDb() { m_db.Close(); }
    void UpdateSettingsFromConfig();

    void OnRun();
    void OnExit();
    void StartUp();
    bool ShouldLeaveLoop();
    Wait RunPass();
    Wait RunIdlePass();
    uint32_t WaitMs(Wait wait) const;
    bool HandleDeactivation();
    bool HandleScanAbort();
    bool IsSuspendedForDiskSpace();
    void KeepLegacyReceiverRunning();

    RuleContext Rules();
    void OnStartupConfigCheck();
    void HandleRuleChanges();
    void OnRulesChanged();
    void OnDeactivated();

    bool IsPseudoRealtimeTimerRunning() const;
    void CollectScanRequests();
    void RequestOwedBaselines();
    void InitiateScan(const ScanRequest& request);
    bool RetryUnfinishedSubscans(const CSqlScan& scan);
    void CompleteScan(CSqlScan& scan);
    void CommitEndOfScan(CSqlScan& scan);

    void AwaitSaveOfMachine(const wxString& marker);
    void AwaitRestoreOfMachine(const wxString& marker);

    KivCore::CDom m_dom;
    const bool m_bVmsafeGuest;
    AgentSettings m_settings;
    KivCore::CSqliteDatabase m_db{m_dom, s_Trace};
    ScannerSupervisor m_supervisor{m_dom, m_bVmsafeGuest};
    ScanRequests m_requests{m_dom};
    DiskSpaceGuard m_diskSpace{m_dom};
    PseudoRealtimeTimer m_pseudoRealtimeTimer;

    // The raises of each condition that have been dealt with.
    uint64_t m_lastConfigCount = 0;
    uint64_t m_lastOnChangeDataCount = 0;
    uint64_t m_lastScanAbortedCount = 0;

    bool m_hasStartedUp = false;
    bool m_bProcessRules = true;
    bool m_realtimeModeAtStart = false;
    bool m_realtimeScanHasFailed = false; // its remaining records need another
    int m_failedRetries = 0;
    std::optional<long long> m_unitTestIterations; // the passes left, in unit-test mode
};

} // namespace KivPluginIm
