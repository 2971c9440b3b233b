/*
 * Takes a scan from its request to its end. Requests arise from the timer, from trigger files,
 * from changed data and from owed baselines; InitiateScan() records one as a scan and queues its
 * scanners. Once these have ended, unfinished subscans are retried, and then CompleteScan() closes
 * the scan. Every scan closed here passes through CommitEndOfScan(), which also settles whether an
 * incremental scan has to follow.
 */
#include "core/base/Log.h"
#include "plugins/im/coordinator/OwedBaselines.h"
#include "plugins/im/coordinator/ScanCompletion.h"
#include "plugins/im/coordinator/ScanInitiation.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"
#include "plugins/im/stats/ScanProgress.h"

#include <unistd.h>

// The road of a scan: its request, its initiation, its retries and its completion.

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr int kMaxRetries = 5;
constexpr long long kMaxFreePages = 1023;

// A guest host is also asked for scans through files in the current directory, one in each pass.
void ConsumeTriggerFile(CDom& dom)
{
    constexpr std::pair<const char*, const char*> kTriggers[] = {
        {"do-baseline", Property::kNeedRebuildBaseline},
        {"do-incremental", Property::kNeedIncrementalScan}};
    for (const auto& [file, request] : kTriggers) {
        if (access(file, F_OK) == 0) {
            // The request is made only once the file is gone, since a file left in place would ask
            // again in every pass. If both files exist, the baseline is requested first.
            if (unlink(file) == 0)
                dom.Set(request, true);
            return;
        }
    }
}

} // namespace

bool CSystemIntegrityThread::IsPseudoRealtimeTimerRunning() const
{
    return m_settings.allowOnChange && !m_pseudoRealtimeTimer.IsStopped() &&
           !m_dom.GET<bool>(Property::kLoadTest);
}

void CSystemIntegrityThread::CollectScanRequests()
{
    if (IsPseudoRealtimeTimerRunning() && m_pseudoRealtimeTimer.IsDue())
        m_requests.RequestOwn(ScanKind::PseudoRealtime);
    if (m_bVmsafeGuest)
        ConsumeTriggerFile(m_dom);

    const uint64_t count = m_dom.ConditionQuery(Condition::kOnChangeDataAvailable);
    // Stores the new count and compares the old one with it. Several raises since the last pass,
    // say from 4 to 7, make a single request.
    if (std::exchange(m_lastOnChangeDataCount, count) != count)
        m_requests.RequestOwn(ScanKind::Realtime);
}

void CSystemIntegrityThread::RequestOwedBaselines()
{
    if (OwedBaselines(m_db).empty()) {
        m_requests.WithdrawOwn(ScanKind::Baseline);
        return;
    }
    KIV_TRACE(s_Trace, "Need to Rebuild Baseline due to rules changed");
    m_requests.RequestOwn(ScanKind::Baseline);
}

void CSystemIntegrityThread::InitiateScan(const ScanRequest& request)
{
    KIV_TRACE(s_Trace, "InitiateScan()");
    // Taken before the scan is recorded, so that only a request which already existed by then can
    // be marked as served through Covers().
    const auto incremental = m_requests.Pending(ScanKind::Incremental);
    // A baseline that was aborted or has failed is tried again when a scan finds it missing.
    if (request.kind == ScanKind::Incremental)
        RequestOwedBaselines();

    const NewScan scan = RecordScan(m_db, request, m_dom.GET<bool>(Property::kLoadTest));
    ResetScanProgress();
    // Comes after RecordScan(), so that a failure to record the scan leaves the request pending.
    m_requests.MarkServed(request);
    if (incremental && scan.Covers(*incremental))
        m_requests.MarkServed(*incremental);
    if (request.kind != ScanKind::Realtime)
        m_dom.ConditionRaise(Condition::kScanInitiated);

    if (scan.subscanCount > 0) {
        m_supervisor.QueueIncompleteScanners(m_db);
        return;
    }
    // Without subscans no scanner will ever run, so the scan is closed right here. The timer stops
    // as there was nothing to scan, and CompleteScan() restarts it after a baseline.
    if (request.kind == ScanKind::PseudoRealtime)
        m_pseudoRealtimeTimer.Stop();
    CommitEndOfScan(*scan.row);
    GenerateEmptyScanEvent(m_dom, m_db, *scan.row);
}

bool CSystemIntegrityThread::RetryUnfinishedSubscans(const CSqlScan& scan)
{
    if (!HasUnfinishedSubscans(m_db, scan))
        return false;
    // The first run is not counted, so after it and five failed retries the count is 5 and the
    // scan is given up. Returning false then lets the caller complete it like a finished one.
    if (m_failedRetries >= kMaxRetries) {
        m_dom.DoAgentEventWriteAndLog(AgentEvent::ScanGivenUp,
                                      "At least one integrity scan thread has failed %d times in a "
                                      "row. Giving up on it and marking the integrity scan as "
                                      "completed.",
                                      m_failedRetries);
        return false;
    }
    const int count = m_supervisor.QueueIncompleteScanners(m_db);
    LogWarning("Retry #%d for %d failed integrity scan threads.", ++m_failedRetries, count);
    return true;
}

void CSystemIntegrityThread::CompleteScan(CSqlScan& scan)
{
    KIV_TRACE(s_Trace, "The scan with ID %lld just completed.", scan.m_scanId);
    CommitEndOfScan(scan);
    // Reset only after the commit. If it came earlier and the commit failed, a scan already given
    // up would get five more retries.
    m_failedRetries = 0;
    if (scan.m_incrementalScan == ScanKind::Realtime)
        m_realtimeScanHasFailed = HasFailedSubscans(m_db, scan);
    if (scan.m_incrementalScan == ScanKind::PseudoRealtime)
        m_pseudoRealtimeTimer.OnScanCompleted(scan.m_endTime - scan.m_startTime);
    // The timer may have stopped for want of a rule with a baseline.
    if (scan.m_incrementalScan == ScanKind::Baseline && m_pseudoRealtimeTimer.IsStopped())
        m_pseudoRealtimeTimer.Restart();

    GenerateScanCompletedEvent(m_dom, m_db, scan);
    // SQLite cannot vacuum inside a transaction, so this has to follow the commit. It happens from
    // 1024 free pages on.
    if (m_db.GetFreePageCount() > kMaxFreePages)
        m_db.Vacuum();
}

void CSystemIntegrityThread::CommitEndOfScan(CSqlScan& scan)
{
    // An immediate transaction takes the write lock at once, so no other connection can change the
    // pending rescans between closing the scan and looking for them. If the commit fails, the scan
    // stays open and a later pass repeats all this.
    Transaction transaction(m_db, Transaction::Immediate);
    CloseScan(m_db, scan);
    // Before the commit, so that the status never shows an idle moment in between.
    if (HasPendingRescans(m_db))
        m_requests.RequestOwn(ScanKind::Incremental);
    else
        m_requests.WithdrawOwn(ScanKind::Incremental);
    transaction.Commit();
}

} // namespace KivPluginIm
