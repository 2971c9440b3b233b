#include "plugins/im/coordinator/SystemIntegrityThread.h"

#include "core/base/Log.h"
#include "plugins/im/coordinator/Cleanup.h"
#include "plugins/im/coordinator/RuleStore.h"
#include "plugins/im/engine/Retirement.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/stats/MissCache.h"

// The coordinator object and its dealings with the configuration.

namespace KivPluginIm {

using namespace KivCore;

namespace {

const CDom& HostOfThisThread()
{
    if (!CDom::This())
        throw std::logic_error("The integrity monitor needs a thread of the host");
    return *CDom::This();
}

} // namespace

CSystemIntegrityThread::CSystemIntegrityThread()
    : m_dom(HostOfThisThread()), m_bVmsafeGuest(m_dom.GET<bool>(Property::kVmsafeGuest))
{
    KIV_TRACE(s_Trace, "CSystemIntegrityThread()");
}

bool CSystemIntegrityThread::IsTimestampAttribute(const wxString& name)
{
    return KivPluginIm::IsTimestampAttribute(name);
}

int CSystemIntegrityThread::MarkExistingEntitiesAsDeprecated(CSqliteDatabase& db,
                                                             const wxString& condition)
{
    return KivPluginIm::MarkExistingEntitiesAsDeprecated(db, condition);
}

bool CSystemIntegrityThread::OpenSystemIntegrityDb()
{
    return m_db.IsOpen() || m_db.Open(m_dom.GetWxString(Property::kDbPath));
}

void CSystemIntegrityThread::UpdateSettingsFromConfig()
{
    m_settings = AgentSettings::Read(m_dom);
    SetEventMode(m_settings.eventMode);
}

RuleContext CSystemIntegrityThread::Rules()
{
    return {m_dom, m_db, m_settings.contentShortHandMapping, m_bVmsafeGuest};
}

void CSystemIntegrityThread::OnStartupConfigCheck()
{
    KIV_TRACE(s_Trace, "OnStartupConfigCheck()");
    if (m_dom.ConfigIsEmpty())
        OnDeactivated();
    else if (StoredRulesDiffer(Rules()))
        m_dom.Set(Property::kRulesChanged, true);
}

void CSystemIntegrityThread::HandleRuleChanges()
{
    // Counted first, so that an update which arrives meanwhile is processed as well.
    const uint64_t configCount = m_dom.ConditionQuery(Condition::kConfigUpdated);
    if (!m_bProcessRules && !m_dom.GET<bool>(Property::kRulesChanged) &&
        configCount == m_lastConfigCount)
        return;

    KIV_TRACE(s_Trace,
              "The configuration changed. Stopping scanners and processing rules for changes.");
    m_supervisor.StopScannerThreads();
    OnRulesChanged();
    m_lastConfigCount = configCount;
    m_bProcessRules = false;
}

void CSystemIntegrityThread::OnRulesChanged()
{
    KIV_TRACE(s_Trace, "OnRulesChanged()");
    UpdateSettingsFromConfig();
    if (m_dom.ConfigIsEmpty()) {
        OnDeactivated();
        return;
    }

    UpdateStoredRules(Rules());
    RequestOwedBaselines();
    m_pseudoRealtimeTimer.Restart();
    GetNames(Rules());
    m_dom.SetNil(Property::kRulesChanged);
    m_dom.ConditionRaise(Condition::kConfigProcessed);
    ClearRTIMMisses();
}

void CSystemIntegrityThread::OnDeactivated()
{
    KIV_TRACE(s_Trace, "OnDeactivated()");
    m_supervisor.StopScannerThreads();
    m_supervisor.DeleteScannersWaiting();
    m_failedRetries = 0;
    m_requests.Drop();
    DeleteStoredData(m_db);
    m_dom.SetNil(Property::kRulesChanged);
    m_dom.ConditionRaise(Condition::kConfigProcessed);
}

} // namespace KivPluginIm
