#include "plugins/im/realtime/SystemIntegrityOnChangeThread.h"

#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/MissCache.h"

#include <algorithm>
#include <set>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr uint32_t kMinPollIntervalMs = 60000;

// The property holds a bare pointer, which is followed only while it is among these.
std::shared_mutex s_registrationLock;
std::set<const void*> s_liveReceivers;

} // namespace

CSystemIntegrityOnChangeThread::Registered::Registered(const CDom& dom) : m_hold(s_registrationLock)
{
    void* const receiver = dom.GET<void*>(Property::kOnChangeEngine);
    if (s_liveReceivers.contains(receiver))
        m_receiver = static_cast<CSystemIntegrityOnChangeThread*>(receiver);
}

CSystemIntegrityOnChangeThread::CSystemIntegrityOnChangeThread(const CDom& dom, int backoffMinMs,
                                                               int backoffMaxMs)
    : CChangeReceiver(dom, {.minMs = backoffMinMs, .maxMs = backoffMaxMs})
{
}

CSystemIntegrityOnChangeThread::~CSystemIntegrityOnChangeThread()
{
    {
        const std::lock_guard registrationLock(s_registrationLock);
        s_liveReceivers.erase(this);
        // Lua may collect a receiver long after its successor was registered.
        if (m_dom.GET<void*>(Property::kOnChangeEngine) == this)
            m_dom.SetNil(Property::kOnChangeEngine);
    }
    try {
        const std::lock_guard lock(m_lock);
        CloseDb();
    } catch (...) {
        LogError("Error closing the onChange database: %s", DescribeCurrentException());
    }
}

void CSystemIntegrityOnChangeThread::Register(CDom& dom)
{
    const std::lock_guard registrationLock(s_registrationLock);
    s_liveReceivers.insert(this);
    dom.Set(Property::kOnChangeEngine, static_cast<void*>(this));
}

void CSystemIntegrityOnChangeThread::Open()
{
    const std::lock_guard lock(m_lock);
    // Misses under the old rules went on being recorded after the coordinator cleared them.
    ClearRTIMMisses();
    OpenDb();
}

int CSystemIntegrityOnChangeThread::Update()
{
    const std::lock_guard lock(m_lock);
    try {
        if (m_store)
            RunPeriodicWork(std::max(m_settings.pollIntervalMs, kMinPollIntervalMs));
    } catch (const wxSQLite3Exception& error) {
        LogError("Unhandled exception in the onChange thread: %s", error.GetMessage());
    }
    return static_cast<int>(m_settings.UpdateIntervalMs());
}

void CSystemIntegrityOnChangeThread::Close()
{
    const std::lock_guard lock(m_lock);
    m_dom.SetNil(Property::kOnChangeEngine);
    CloseDb();
}

void CSystemIntegrityOnChangeThread::PruneCachedRecords()
{
    KIV_TRACE(s_Trace, "Prunning Cached Records");
    CChangeReceiver::PruneCachedRecords();
}

} // namespace KivPluginIm
