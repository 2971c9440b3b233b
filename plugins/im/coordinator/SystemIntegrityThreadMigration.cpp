/*
 * Delays a guest host's start while its machine is being moved, as told by marker files and a
 * property. A saving marker takes precedence: unfinished scan data is deleted and the thread waits
 * for a stop or a timeout. Otherwise a moved machine waits until its restore marker is gone and a
 * new configuration has arrived.
 */
#include "core/base/Log.h"
#include "plugins/im/coordinator/Cleanup.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"

#include <unistd.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr uint32_t kSaveTimeoutMs = 180000;
constexpr uint32_t kRestorePollMs = 2000;

bool Exists(const wxString& path)
{
    return access(ToBytes(path).c_str(), F_OK) == 0;
}

// Returns whether the thread is to stop; it may also return early for a wake-up.
bool WaitForStop(const CDom& dom, uint32_t waitMs)
{
    return dom.ShouldExit(waitMs) || dom.IsStopRequested();
}

bool WaitWholeTimeForStop(const CDom& dom, uint32_t timeoutMs)
{
    const Stopwatch stopwatch;
    // A wake-up without a stop does not end the wait, which goes on for the remainder. Woken after
    // 50000 of 180000 ms, it waits up to 130000 more.
    for (uint32_t elapsedMs = 0; elapsedMs < timeoutMs; elapsedMs = stopwatch.ElapsedMs())
        if (WaitForStop(dom, timeoutMs - elapsedMs))
            return true;
    return false;
}

} // namespace

void CSystemIntegrityThread::HandleVmotionStartup()
{
    if (!m_bVmsafeGuest)
        return;
    const wxString directory = m_dom.GetPluginWorkdirWx("vmotion");
    if (const wxString saving = directory + "/saving"; Exists(saving))
        AwaitSaveOfMachine(saving);
    else if (m_dom.GET<bool>(Property::kVmotioned))
        AwaitRestoreOfMachine(directory + "/restoring");
}

void CSystemIntegrityThread::AwaitSaveOfMachine(const wxString& marker)
{
    KIV_TRACE(s_Trace,
              "vmotion saving mode - deleting any entities and events from in-progress scans");
    if (OpenSystemIntegrityDb())
        DeleteIncompleteScanData(m_dom, m_db);

    if (WaitWholeTimeForStop(m_dom, kSaveTimeoutMs))
        KIV_TRACE(s_Trace, "vmotion saving mode - got signal to destroy dom");
    else
        LogWarning("vmotion saving mode - timeout. vmotion probably failed so continue work");
    // The marker goes after a stop as well as after a timeout, so that it does not make the next
    // start wait again.
    unlink(ToBytes(marker).c_str());
}

void CSystemIntegrityThread::AwaitRestoreOfMachine(const wxString& marker)
{
    m_dom.ConditionRegister(Condition::kConfigUpdated);
    // The count must be read before the reload is raised further down. Read afterwards, it might
    // already include the update, and the last loop would wait for another one.
    const uint64_t configCount = m_dom.ConditionQuery(Condition::kConfigUpdated);

    m_dom.Set(Property::kVmotionProcessing, true);
    while (Exists(marker)) {
        KIV_TRACE(s_Trace, "vmotion restore mode - waiting for restore to finish...");
        if (WaitForStop(m_dom, kRestorePollMs))
            return;
    }
    m_dom.SetNil(Property::kVmotionProcessing);

    m_dom.ConditionRaise(Condition::kConfigReload);
    while (m_dom.ConditionQuery(Condition::kConfigUpdated) == configCount) {
        KIV_TRACE(s_Trace, "vmotion restore mode - waiting for config to update...");
        if (WaitForStop(m_dom, kRestorePollMs))
            return;
    }
    KIV_TRACE(s_Trace, "vmotion restore mode - finished");
}

} // namespace KivPluginIm
