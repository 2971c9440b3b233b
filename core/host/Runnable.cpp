/*
 * Runs the virtual OnRun and OnExit of an object on a thread of its own and looks after that
 * thread's name, priority, CPU limit and Lua state. The owner calls start and later StopThread;
 * requestExit only marks the waiter, and the thread ends once its own code notices, as through
 * TestDestroy. State holds what the owner and the thread share. The waiter is made with it, so a
 * stop or an awakening sent before the thread has begun is not lost.
 */
#include "core/host/Runnable.h"

#include "core/base/Log.h"
#include "core/database/SqliteDatabase.h"
#include "core/host/CpuThrottle.h"
#include "core/host/DomBinding.h"
#include "core/host/Host.h"
#include "core/lua/LuaInterpreter.h"

#include <algorithm>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace KivCore {

namespace {

thread_local CRunnable* s_threadRunnable = nullptr;

// Only lowers the calling thread: raising it would need a privilege.
void ApplyPriority(int priority)
{
    constexpr int kNicest = 19;
    constexpr int kNormal = CRunnable::kNormalPriority;
    if (priority >= kNormal)
        return;
    // Spreads the priorities from 50 down to 0 over 0 to 19 steps of niceness: 25 gives 25 * 19 /
    // 50 = 9, while 0 and anything below it give 19.
    const int increment = (kNormal - std::max(priority, 0)) * kNicest / kNormal;
    setpriority(PRIO_PROCESS, gettid(), getpriority(PRIO_PROCESS, gettid()) + increment);
}

// The system keeps 15 bytes of a name, and dotted names differ at their end.
void NameThread(std::string_view name)
{
    constexpr size_t kMaxLength = 15;
    // Of "kiv.scanner.worker1", which has 19 bytes, "scanner.worker1" is left.
    name.remove_prefix(name.size() - std::min(name.size(), kMaxLength));
    pthread_setname_np(pthread_self(), std::string(name).c_str());
}

} // namespace

struct CRunnable::State
{
    explicit State(const CDom& host) : dom(host) {}

    CDom dom;
    const std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    std::atomic<CRunnable*> parent = nullptr;
    std::atomic<bool> isRunning = false;
    CpuThrottle throttle;
    std::optional<CLuaInterpreter> lua;
    std::thread thread;
};

CRunnable::CRunnable(const CDom& dom) : m_state(std::make_unique<State>(dom)) {}

CRunnable::~CRunnable()
{
    // Destroying a std::thread that is still joinable would end the process. The derived part of
    // the object is already gone here, though, so a thread that still runs could no longer use its
    // overrides; hence the owner's duty to stop it earlier.
    requestExit();
    join();
}

CRunnable* CRunnable::This()
{
    return s_threadRunnable;
}

CDom& CRunnable::GetDom() const
{
    return m_state->dom;
}

void CRunnable::SetParent(CRunnable* parent)
{
    m_state->parent = parent;
}

void CRunnable::start(int priority)
{
    join();
    // Set before the thread exists: set afterwards, it could overwrite the false of a thread that
    // has ended quickly.
    m_state->isRunning = true;
    try {
        m_state->thread = std::thread(&CRunnable::ThreadMain, this, priority);
    } catch (...) {
        m_state->isRunning = false;
        throw;
    }
}

void CRunnable::ThreadMain(int priority)
{
    s_threadRunnable = this;
    Waiter::Adopt(m_state->waiter);
    const CDom::Scope scope(m_state->dom);
    NameThread(GetThreadName());
    ApplyPriority(priority);

    // Each step has its own try block, so that OnExit also runs after a failed OnRun and no
    // exception leaves the thread function, which would end the process.
    for (const auto step : {&CRunnable::OnRun, &CRunnable::OnExit}) {
        try {
            (this->*step)();
        } catch (...) {
            LogError("Thread %s failed: %s", GetThreadName(), DescribeCurrentException());
        }
    }

    // The Lua state is closed while the thread still counts as running. The parent is awakened
    // last, so that it finds isRunning false when it looks.
    m_state->lua.reset();
    m_state->isRunning = false;
    if (CRunnable* parent = m_state->parent)
        parent->Awaken();
}

void CRunnable::join()
{
    if (m_state->thread.joinable())
        m_state->thread.join();
}

void CRunnable::StopThread(const char* traceChannel)
{
    KIV_TRACE(traceChannel, "Stopping thread %s", GetThreadName());
    requestExit();
    join();
}

bool CRunnable::isRunning() const
{
    return m_state->isRunning;
}

void CRunnable::requestExit()
{
    m_state->waiter->RequestStop();
}

void CRunnable::Awaken()
{
    m_state->waiter->Wake(Waiter::Awakened);
}

void CRunnable::SetCPULimit(int percent)
{
    m_state->throttle.SetLimit(percent);
}

bool CRunnable::HasCPULimit() const
{
    return m_state->throttle.HasLimit();
}

bool CRunnable::TestDestroy(uint32_t waitMs)
{
    Conditions& conditions = m_state->dom.m_host->conditions;
    const auto isStopping = [&] {
        return m_state->waiter->IsStopRequested() || conditions.IsExiting();
    };
    waitMs = std::max(waitMs, m_state->throttle.ExcessMs());
    // With None the wait listens for no reason, so an Awaken stays pending for a later wait that
    // does.
    if (waitMs != 0 && !isStopping())
        conditions.Wait(Waiter::None, waitMs);
    return isStopping();
}

wxString CRunnable::GetCPUTimeStr() const
{
    return Format("%.3fs", std::chrono::duration<double>(ThreadCpuTime()).count());
}

void CRunnable::InitLua(const wxString& name)
{
    // A later call changes nothing, not even the name.
    if (!m_state->lua)
        SetGlobalDom(m_state->lua.emplace(ToUtf8(name)).L(), m_state->dom);
}

CLuaInterpreter& CRunnable::Lua()
{
    return m_state->lua.value();
}

lua_State* CRunnable::L()
{
    return Lua().L();
}

} // namespace KivCore
