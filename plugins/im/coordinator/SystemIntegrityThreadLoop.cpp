/*
 * Runs the thread that coordinates integrity scans, as a loop of short passes between which
 * scanners do the actual work. A pass deals with deactivation, aborts and low disk space first and
 * then starts waiting scanners. Only when none is running does it retry or close the open scan and
 * initiate the next requested one. Each pass says how soon the next should follow, and the loop
 * waits accordingly. Start-up work belongs to the first pass and is repeated in the next if it
 * throws, because m_hasStartedUp is set at its very end.
 */
#include "core/base/Log.h"
#include "plugins/im/coordinator/Cleanup.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"
#include "plugins/im/stats/MissCache.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr uint32_t kNormalWaitMs = 15000;
constexpr uint32_t kPollingWaitMs = 100;
constexpr uint32_t kBriefWaitMs = 10;

// Both the flag and the count must be present. Without a count the result is empty and the loop
// runs without a limit.
std::optional<long long> ReadUnitTestIterations(const CDom& dom)
{
    long long iterations = 0;
    if (!dom.GET<bool>(Property::kUnitTest) || !dom.Get(Property::kUnitTestIterations, iterations))
        return std::nullopt;
    KIV_TRACE(Channel::kImThread, "IM in unit test mode, will do at least %ld loop iterations",
              iterations);
    return iterations;
}

void InitializeStatistics(CSqliteDatabase& db)
{
    InitializeEntityCounts();
    InitializeAttributeCounts();
    const long long count = db.ExecuteScalar(Sql("SELECT COUNT(*) FROM ", Table<CSqlEntity>));
    SetMetric(Metric::kEntitiesInTable, static_cast<int>(count));
    KIV_TRACE(Channel::kImThread, "Initial count in Entitys table: %d", count);
}

} // namespace

void CSystemIntegrityThread::main()
{
    const CDom::Scope scope(m_dom);
    try {
        // OnExit() follows on both ways out, and an exception travels on only after that cleanup.
        OnRun();
    } catch (...) {
        OnExit();
        throw;
    }
    OnExit();
}

void CSystemIntegrityThread::OnRun()
{
    KIV_TRACE(s_Trace, "OnRun()");
    for (const char* condition :
         {Condition::kConfigUpdated, Condition::kOnChangeDataAvailable, Condition::kScanAborted})
        m_dom.ConditionRegister(condition);
    // These counts are the starting point for later comparisons, so a condition raised before this
    // moment is not taken for news.
    m_lastConfigCount = m_dom.ConditionQuery(Condition::kConfigUpdated);
    m_lastOnChangeDataCount = m_dom.ConditionQuery(Condition::kOnChangeDataAvailable);
    m_lastScanAbortedCount = m_dom.ConditionQuery(Condition::kScanAborted);
    if (!OpenSystemIntegrityDb())
        return;
    m_realtimeModeAtStart = m_dom.GET<bool>(Property::kRealtimeMode);
    KIV_TRACE(s_Trace, "realtimeMode is %d", m_realtimeModeAtStart);
    m_unitTestIterations = ReadUnitTestIterations(m_dom);

    while (!ShouldLeaveLoop()) {
        Wait wait = Wait::Normally;
        try {
            // When RunPass() throws, wait keeps its initial value, so a failing database is tried
            // again at the normal pace and not at the brief one.
            wait = RunPass();
        } catch (const wxSQLite3Exception&) {
            // A wait for the database that a stop request has ended is no failure.
            if (!m_dom.IsStopRequested())
                ReportDatabaseError(m_dom, "OnRun()");
        }
        // The result can be ignored, since ShouldLeaveLoop() tests for a stop itself once it has
        // reaped the scanners.
        m_dom.ShouldExit(WaitMs(wait));
    }
}

void CSystemIntegrityThread::OnExit()
{
    // Also runs when the database could not be opened. Scanners are stopped before the database is
    // closed, and the flags are reset so that another OnRun() on this object starts up afresh.
    KIV_TRACE(s_Trace, "OnExit()");
    m_supervisor.DeleteScannersWaiting();
    m_supervisor.StopScannerThreads();
    m_requests.WithdrawAllOwn();
    CloseSystemIntegrityDb();
    ClearRTIMMisses();
    m_hasStartedUp = false;
    m_bProcessRules = true;
}

void CSystemIntegrityThread::StartUp()
{
    // Settings come first because the same pass goes on to use them, for instance cpuLimit when it
    // starts the scanners queued below.
    UpdateSettingsFromConfig();
    OnStartupConfigCheck();
    m_supervisor.QueueIncompleteScanners(m_db);
    InitializeStatistics(m_db);

    // What the last run has left waiting.
    if (m_db.ExecuteScalar(Sql("SELECT EXISTS (SELECT * FROM ", Table<CSqlRealtimeChange>, ")")))
        m_requests.RequestOwn(ScanKind::Realtime);
    if (HasPendingRescans(m_db))
        m_requests.RequestOwn(ScanKind::Incremental);
    m_hasStartedUp = true;
}

bool CSystemIntegrityThread::ShouldLeaveLoop()
{
    // Scanners that have ended because the host is stopping must not be taken for failed ones, so
    // the signal is tested after they have been reaped.
    m_supervisor.ReapEndedScanners();
    if (m_dom.IsStopRequested())
        return true;
    if (m_dom.GET<bool>(Property::kKiboMode)) {
        KIV_TRACE(s_Trace, "legacy IM in kiboMode exiting");
        return true;
    }
    // The count drops with each test. With 2 iterations the tests see 2 and 1 and let two passes
    // run, then see 0 and leave, though not while scanners are still running, which is why the
    // number is a minimum.
    return m_unitTestIterations && (*m_unitTestIterations)-- <= 0 &&
           !m_supervisor.HasRunningScanners();
}

CSystemIntegrityThread::Wait CSystemIntegrityThread::RunPass()
{
    if (!m_hasStartedUp)
        StartUp();
    m_requests.NoteIncrementalScope();
    // After a deactivation the abort count is not looked at, but it still differs in the next
    // pass, which follows after the brief wait.
    if (HandleDeactivation() || HandleScanAbort())
        return Wait::Briefly;
    if (IsSuspendedForDiskSpace())
        return Wait::Normally;
    m_supervisor.StartWaitingScanners(m_settings.cpuLimit);
    return m_supervisor.HasRunningScanners() ? Wait::Normally : RunIdlePass();
}

CSystemIntegrityThread::Wait CSystemIntegrityThread::RunIdlePass()
{
    // Not in the pass that closed it, so that a lasting fault does not make the loop spin.
    if (std::exchange(m_realtimeScanHasFailed, false))
        m_requests.RequestOwn(ScanKind::Realtime);
    // Closes open scans until none is left. A retry ends the pass at once, because the scanners it
    // has queued are started by the next one.
    while (const auto scan = LoadOpenScan(m_db)) {
        if (RetryUnfinishedSubscans(*scan))
            return Wait::Briefly;
        CompleteScan(*scan);
    }
    purgeEntitiesInDenormalizedMode(m_db, m_dom);
    HandleRuleChanges();
    CollectScanRequests();

    const auto request = m_requests.Next();
    if (!request)
        KeepLegacyReceiverRunning();
    // With the feature off, the request is not marked as served, and no scan begins.
    if (!request || !m_dom.GET<bool>(Property::kFeatureOn))
        return Wait::Normally;
    InitiateScan(*request);
    return Wait::Briefly;
}

uint32_t CSystemIntegrityThread::WaitMs(Wait wait) const
{
    if (wait == Wait::Briefly)
        return kBriefWaitMs;
    // A scanner can wake only a runnable.
    if (m_unitTestIterations || (m_supervisor.HasRunningScanners() && !CRunnable::This()))
        return kPollingWaitMs;
    // Waiting half the interval keeps a due time from being overrun by much. An interval of 20000
    // gives a wait of 10000 ms, while one of 60000 is capped at 15000.
    if (IsPseudoRealtimeTimerRunning())
        return std::min(kNormalWaitMs, m_pseudoRealtimeTimer.IntervalMs() / 2);
    return kNormalWaitMs;
}

bool CSystemIntegrityThread::HandleDeactivation()
{
    const uint64_t count = m_dom.ConditionQuery(Condition::kConfigUpdated);
    if (count == m_lastConfigCount || !m_dom.ConfigIsEmpty())
        return false;
    OnDeactivated();
    // The count is stored only after OnDeactivated() has returned, so if that throws, the next
    // pass tries again. A changed count with a configuration that is not empty is left as it is
    // here.
    m_lastConfigCount = count;
    return true;
}

bool CSystemIntegrityThread::HandleScanAbort()
{
    const uint64_t count = m_dom.ConditionQuery(Condition::kScanAborted);
    if (count == m_lastScanAbortedCount)
        return false;
    KIV_TRACE(s_Trace, "Scan aborted.");
    // Scanners are stopped and dropped before the data of their scan is deleted. The count read at
    // the top is stored last, so a failed deletion is repeated and an abort raised in the meantime
    // is still noticed.
    m_supervisor.StopScannerThreads();
    m_supervisor.DeleteScannersWaiting();
    m_failedRetries = 0;
    DeleteIncompleteScanData(m_dom, m_db);
    m_lastScanAbortedCount = count;
    return true;
}

bool CSystemIntegrityThread::IsSuspendedForDiskSpace()
{
    const bool wasSuspended = m_diskSpace.IsSpaceLow();
    // Space is measured only while something may be using it or while already suspended, since
    // otherwise a suspension could never end.
    if (wasSuspended || m_realtimeModeAtStart || m_supervisor.HasLegacyReceiver() ||
        m_supervisor.HasRunningScanners())
        m_diskSpace.Check(m_settings.freeMbMin, SystemTickCount());

    if (m_diskSpace.IsSpaceLow())
        m_supervisor.StopScannerThreads();
    else if (wasSuspended)
        m_supervisor.QueueIncompleteScanners(m_db);
    return m_diskSpace.IsSpaceLow();
}

void CSystemIntegrityThread::KeepLegacyReceiverRunning()
{
    if (m_bVmsafeGuest || m_realtimeModeAtStart)
        return;
    KIV_TRACE(s_Trace, "realtime Mode is not supported reverting to legacy real-time mode");
    if (m_settings.allowOnChange && !m_dom.GET<bool>(Property::kLoadTest))
        m_supervisor.StartLegacyReceiver(m_settings);
}

} // namespace KivPluginIm
