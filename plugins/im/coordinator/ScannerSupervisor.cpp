#include "plugins/im/coordinator/ScannerSupervisor.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/realtime/SystemIntegrityOnChangeThreadLegacy.h"
#include "plugins/im/stats/HostNames.h"

#include <algorithm>
#include <thread>

namespace KivPluginIm {

using namespace KivCore;

namespace {

using ScanStep = CSqlSubscan::ScanStep;

constexpr int kScannerPriority = 40;

size_t ReadRunningLimit(const CDom& dom)
{
    const size_t processors = std::max(std::thread::hardware_concurrency(), 1U);
    const long long perProcessor = dom.GET<long long>(Property::kThreadsPerCpu);
    return perProcessor > 0 ? processors * std::min<size_t>(perProcessor, INT_MAX) : 1;
}

// A subscan at its last step only needs its end time. One that has run may have got there by
// failing, whatever the kind of its scan, and must not pass for a success: it starts over.
ScanStep FirstStepOf(const CSqlSubscan& subscan)
{
    const bool mayHaveFailed = subscan.m_startTime != 0;
    return subscan.m_scanStep == ScanStep::Finished && !mayHaveFailed ? ScanStep::Finished
                                                                      : ScanStep::Init;
}

} // namespace

ScannerSupervisor::ScannerSupervisor(CDom& dom, bool vmsafeGuest)
    : m_dom(dom), m_bVmsafeGuest(vmsafeGuest), ScannersRunningLimit(ReadRunningLimit(dom))
{
    KIV_TRACE(Channel::kImThread, "IM ScannersRunningLimit is %d", ScannersRunningLimit);
}

ScannerSupervisor::~ScannerSupervisor() = default;

int ScannerSupervisor::QueueIncompleteScanners(CSqliteDatabase& db)
{
    DeleteScannersWaiting();
    CSqlSubscans subscans;
    subscans.SQLLoad(
        db.ExecuteQuery(Sql("SELECT * FROM ", Table<CSqlSubscan>, " WHERE ", IsOpen<CSqlSubscan>(),
                            " AND ", &CSqlSubscan::m_scanId, " IN (SELECT ", &CSqlScan::m_scanId,
                            " FROM ", Table<CSqlScan>, " WHERE ", IsOpen<CSqlScan>(), ")")));
    for (const CSqlSubscan& subscan : subscans)
        QueueScanner(db, subscan);
    return static_cast<int>(m_waitingScanners.size());
}

void ScannerSupervisor::QueueScanner(CSqliteDatabase& db, const CSqlSubscan& subscan)
{
    CSqlScan scan;
    scan.Set(scan.m_scanId, subscan.m_scanId);
    scan.SQLLoad(db);

    auto work = std::make_unique<CSqlSubscan>();
    work->CopyFrom(subscan);
    work->Set(work->m_scanStep, FirstStepOf(subscan));
    auto thread =
        CIntegrityScanThread::CreateIntegrityScanThread(m_dom, CRunnable::This(), std::move(work));
    if (!thread) {
        LogWarning("Unable to create integrity scanner for subscan record %lld of type %s",
                   subscan.m_subscanId, subscan.m_entityType);
        subscan.SQLDelete(db);
        return;
    }
    thread->SetHighestEntityIdAtStartOfScan(GetCurrentHighestEntityId(db));
    m_waitingScanners.push_back({std::move(thread), scan.m_incrementalScan});
    KIV_TRACE(Channel::kImThread, "Queued a scanner thread for %s entities.", subscan.m_entityType);
}

void ScannerSupervisor::DeleteScannersWaiting()
{
    m_waitingScanners.clear();
}

void ScannerSupervisor::ReapEndedScanners()
{
    m_runningScanners.remove_if([](const Scanner& scanner) {
        if (scanner.thread->isRunning())
            return false;
        if (!scanner.thread->m_scanFinished)
            KIV_TRACE(Channel::kImThread,
                      "Thread %s terminated before finishing the scan. Rescheduling it.",
                      scanner.thread->GetThreadName());
        scanner.thread->join();
        return true;
    });
}

void ScannerSupervisor::StartWaitingScanners(int cpuLimit)
{
    while (m_runningScanners.size() < ScannersRunningLimit && !m_waitingScanners.empty()) {
        CIntegrityScanThread& thread =
            *m_runningScanners.emplace_back(std::move(m_waitingScanners.front())).thread;
        m_waitingScanners.pop_front();
        PublishRunningFlags(); // before the scanner writes its first row
        if (!m_bVmsafeGuest)
            thread.SetCPULimit(cpuLimit);
        thread.start(m_bVmsafeGuest ? CRunnable::kNormalPriority : kScannerPriority);
        KIV_TRACE(Channel::kImThread, " %u scanners running, just started scan ID %lld ",
                  m_runningScanners.size(), thread.GetScanId());
    }
    PublishRunningFlags();
}

void ScannerSupervisor::StartLegacyReceiver(const AgentSettings& settings)
{
    if (m_onChangeThread)
        return;
    m_onChangeThread = CSystemIntegrityOnChangeThreadLegacy::CreateOnChangeThread(
        m_dom, settings.onChangeBackoffMinMs, settings.onChangeBackoffMaxMs);
    m_onChangeThread->start();
}

void ScannerSupervisor::StopScannerThreads()
{
    // All are asked before the first is waited for, so that they wind down side by side.
    for (const Scanner& scanner : m_runningScanners)
        scanner.thread->requestExit();
    if (m_onChangeThread)
        m_onChangeThread->StopThread(Channel::kImThread);
    m_onChangeThread.reset();
    for (const Scanner& scanner : m_runningScanners)
        scanner.thread->StopThread(Channel::kImThread);
    m_runningScanners.clear();
    PublishRunningFlags();
}

void ScannerSupervisor::PublishRunningFlags()
{
    m_dom.Set(Property::kBaselineScanRunning,
              std::ranges::count(m_runningScanners, ScanKind::Baseline, &Scanner::kind) > 0);
    if (HasRunningScanners())
        m_dom.Set(Property::kScanRunning, true);
    else
        m_dom.SetNil(Property::kScanRunning);
}

} // namespace KivPluginIm
