/*
 * Drives one subscan from start to end as a state machine whose state is the step stored in
 * m_subscan. OnRun opens the database, OnThreadStartup reads the kind and limits of the scan, and
 * RunSteps then runs whichever step the subscan is at. A step moves on by AdvanceToStep, which
 * commits its work together with the new step, so an interrupted subscan stays at the last step
 * committed. A step that fails goes through OnError to the last step, whereas a stop request or a
 * database exception leaves the subscan unfinished.
 */
#include "plugins/im/engine/SystemIntegrityScannerThread.h"

#include "plugins/im/engine/Retirement.h"
#include "plugins/im/records/IdList.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr const char* kMinContentSizeProperty = "kix.im.MinContentSizeForRenameDetection";
constexpr int kPseudoRealtimeCpuLimit = 5;

} // namespace

CIntegrityScanThread::CIntegrityScanThread(const CDom& dom, std::unique_ptr<CSqlSubscan> subscan)
    : CRunnable(dom), m_subscan(std::move(subscan))
{
}

wxPathFormat CIntegrityScanThread::GetPathFormat(const CDom& dom)
{
    // The protected host decides; wxPATH_NATIVE alone would mean the platform that the agent was
    // built for.
    return dom.IsProtectingWindows() ? wxPATH_DOS : wxPATH_NATIVE;
}

wxString CIntegrityScanThread::GetWorkDirectory(const CDom& dom)
{
    return dom.GET(Property::kWorkPath, dom.GetWorkdir());
}

void CIntegrityScanThread::OnRun()
{
    KIV_TRACE(GetTraceMask(), "OnRun() %s", GetCPUTimeStr());
    GetDom().ConditionRaise(Condition::kScanRunningPrefix + ToUtf8(GetEntityType()));
    // OnError is no way out here, as it needs the database to store the failure.
    if (!OpenSystemIntegrityDb())
        return;

    try {
        if (OnThreadStartup())
            RunSteps();
        else
            OnError();
    } catch (...) {
        // Also takes the progress in m_subscan back to what is stored, since OnExit judges by its
        // step.
        RollbackTransaction();
        KIV_TRACE(GetTraceMask(), "Exit because of an uncaught exception.");
        // A stop request makes a wait for the database fail, which is no error.
        if (!ShouldShutdown())
            throw;
    }
}

bool CIntegrityScanThread::OnThreadStartup()
{
    // Serves the queries on both tables of limits, which therefore have to name the scan's column
    // alike.
    const wxString ofScan = Sql(" WHERE ", &CSqlScan::m_scanId, "=", GetScanId());
    m_integrityRuleIds = QueryIds(*m_db, Sql("SELECT ", &CSqlScanIntegrityRuleId::m_integrityRuleId,
                                             " FROM ", Table<CSqlScanIntegrityRuleId>, ofScan));

    CSqlScan scan;
    scan.Set(scan.m_scanId, GetScanId());
    if (!scan.SQLLoad(*m_db)) {
        LogError("Unable to retrieve data for scan ID %lld;", GetScanId());
        return false;
    }
    // Other threads may read this, and up to here they see Baseline.
    m_scanKind = scan.m_incrementalScan;
    KIV_TRACE(GetTraceMask(), "ScanType= %d HighestEntityAtStartOfScan= %ld",
              scan.m_incrementalScan, m_highestEntityIdAtStartOfScan);

    const wxString selectSetIds = Sql("SELECT ", &CSqlEntitySet::m_entitySetId, " FROM ");
    if (m_scanKind == ScanKind::PseudoRealtime) {
        // The element name of the type's set collection serves as the name of its table.
        m_entitySetIds =
            QueryIds(*m_db, Sql(selectSetIds, CreateEntitySetCollection()->GetElementName(),
                                " WHERE ", &CSqlEntitySet::m_onChange, "=1"));
        SetCPULimit(kPseudoRealtimeCpuLimit);
    } else if (m_scanKind == ScanKind::Incremental) {
        m_entitySetIds = QueryIds(*m_db, Sql(selectSetIds, Table<CSqlScanEntitySetId>, ofScan));
    }
    // Has to follow the loading of the scan kind and the rule ids, as it chooses its query by
    // both.
    m_rulesLeftOut = LoadRulesLeftOut();
    GetDom().Get(kMinContentSizeProperty, m_minContentSizeForRenameDetection);
    return true;
}

// A scan that compares passes over the sets that have no baseline to compare with, and a baseline
// of some rules over those of the rules that are owed baselines of other types only.
Int64Set CIntegrityScanThread::LoadRulesLeftOut()
{
    // Stays empty, so that no rule is left out, for a real-time scan and for a baseline that is
    // not limited to some rules.
    wxString select;
    if (m_scanKind == ScanKind::Incremental || m_scanKind == ScanKind::PseudoRealtime)
        select = SelectRulesOwedBaselineOf();
    else if (m_scanKind == ScanKind::Baseline && !m_integrityRuleIds.empty())
        select = SelectRulesOwedBaselinesOfOthersOnly();
    return select.empty() ? Int64Set() : QueryIds(m_db->ExecuteQuery(select, GetEntityType()));
}

void CIntegrityScanThread::RunSteps()
{
    while (!ShouldShutdown()) {
        // Read afresh each time round: a step that returns true without calling AdvanceToStep is
        // run again.
        const ScanStep step = m_subscan->m_scanStep;
        KIV_TRACE(GetTraceMask(), "Beginning step %d", step);
        if (step == ScanStep::Finished) {
            RecordEndTime();
            KIV_TRACE(GetTraceMask(), "Normal exit - CSqlSubscan::Finished");
            return;
        }

        bool succeeded = false;
        try {
            // Only a refused event counts as a failed step here. Database exceptions pass on to
            // OnRun, which ends the thread without moving the subscan to its last step.
            succeeded = RunStep(step);
        } catch (const EventRefused& refusal) {
            LogError("Failing scan of %s: %s", GetEntityType(), refusal.what());
        }
        // Tested before the result, because a step cut short by a stop request may return false;
        // taken for a failure, it would have its work undone and the subscan closed.
        if (ShouldShutdown()) {
            KIV_TRACE(GetTraceMask(), "Exit because ShouldShutdown() returned true");
            return;
        }
        if (!succeeded) {
            OnError();
            KIV_TRACE(GetTraceMask(), "Exit because a scan step failed.");
            return;
        }
        m_db->DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats);
    }
    KIV_TRACE(GetTraceMask(), "Exit due to loop terminating - ShouldShutdown=%d", ShouldShutdown());
}

bool CIntegrityScanThread::RunStep(ScanStep step)
{
    switch (step) {
    case ScanStep::Init:
        return OnInit();
    case ScanStep::ResetSupersededBy:
        return OnResetSupersededBy();
    case ScanStep::MatchEntities:
        return OnMatchEntities();
    case ScanStep::ProcessRealtimeChanges:
        return OnProcessRealtimeChanges();
    case ScanStep::GatherAttributeValues:
        return OnGatherAttributeValues();
    case ScanStep::ProcessExternalEntities:
        return OnProcessExternalEntities();
    case ScanStep::PostProcessing:
        return OnScanPostProcessing();
    default:
        // Numbers outside the common steps belong to the entity type, which handles them by
        // overriding OnCustomStep.
        return OnCustomStep(static_cast<int>(step));
    }
}

bool CIntegrityScanThread::OnInit()
{
    // The undoing reads every row of the type: too much for each small real-time scan.
    const bool isRealtime = m_scanKind == ScanKind::Realtime;
    // The undoing, the start time and the next step share one transaction, committed by
    // AdvanceToStep. If the thread is cut off before that, the subscan is still at Init and does
    // all of it again.
    BeginTransaction();
    if (!isRealtime || HasUnfinishedSubscan(*m_db, GetEntityType()))
        UndoUnfinishedWork(*m_db, GetEntityType());

    m_subscan->Set(m_subscan->m_startTime, TimeNowMillis());
    AdvanceToStep(isRealtime ? ScanStep::ProcessRealtimeChanges : ScanStep::ResetSupersededBy);
    return true;
}

bool CIntegrityScanThread::OnCustomStep(int step)
{
    LogError("CIntegrityScanThread - unknown step number %d for %s integrity scan thread.", step,
             GetEntityType());
    // False makes RunSteps abort the subscan, rather than meet the same unknown step for ever.
    return false;
}

void CIntegrityScanThread::OnError()
{
    // Drops what the failed step had not committed. The undoing below then deals with what earlier
    // commits left, and is committed together with the last step, so that a subscan is not stored
    // as finished with its work half undone.
    RollbackTransaction();
    GetDom().DoAgentEventWrite(AgentEvent::IntegrityError, "%s scan aborted", GetEntityType());
    BeginTransaction();
    UndoUnfinishedWork(*m_db, GetEntityType());
    // A subscan at the last step that has never started is one stored as finished, which is closed
    // without being scanned. One that failed before its first step must not pass for that.
    if (m_subscan->m_startTime == 0)
        m_subscan->Set(m_subscan->m_startTime, TimeNowMillis());
    AdvanceToStep(ScanStep::Finished);
}

void CIntegrityScanThread::RecordEndTime()
{
    BeginTransaction();
    // Changing the record is enough, since the commit stores m_subscan.
    m_subscan->Set(m_subscan->m_endTime, TimeNowMillis());
    CommitTransaction();
}

void CIntegrityScanThread::OnExit()
{
    KIV_TRACE(GetTraceMask(), "CIntegrityScanThread::OnExit() %s", GetCPUTimeStr());
    // Raised for a stopped or failed scan too; m_scanFinished tells whether the last step was
    // reached.
    GetDom().ConditionRaise(Condition::kScanFinishedPrefix + ToUtf8(GetEntityType()));
    CloseSystemIntegrityDb();
    // Set after the database is closed, so a thread that sees true need not reckon with this
    // scanner's connection. After a stop during MatchEntities, for example, it stays false.
    m_scanFinished = m_subscan->m_scanStep == ScanStep::Finished;
}

} // namespace KivPluginIm
