#pragma once

#include "core/host/Dom.h"

struct lua_State;

namespace KivCore {

class CLuaInterpreter;

// A thread of the host: it runs OnRun and then OnExit, also after an exception, which is logged.
// The owner must stop or join a started thread before destroying it.
class CRunnable
{
public:
    // Priorities run from 0 to 100; a lower one yields to other work.
    static constexpr int kNormalPriority = 50;

    explicit CRunnable(const CDom& dom);
    CRunnable(const CRunnable&) = delete;
    CRunnable& operator=(const CRunnable&) = delete;
    virtual ~CRunnable();

    // The runnable of the calling thread, or null.
    static CRunnable* This();

    virtual const char* GetThreadName() const = 0;
    CDom& GetDom() const;

    // For the owner. `parent` is awakened when the thread has ended, after isRunning has turned
    // false, and must outlive it.
    void SetParent(CRunnable* parent);
    void start(int priority = kNormalPriority);
    void join();
    // Asks the thread to end and waits until it has.
    void StopThread(const char* traceChannel);

    // For any thread.
    bool isRunning() const;
    void requestExit();
    // Ends the thread's present or next wait in CDom::ShouldExit or CDom::MsgBusDequeue.
    void Awaken();
    // Percent of one processor; values outside 1 to 99 mean no limit.
    void SetCPULimit(int percent);
    bool HasCPULimit() const;

    // For the thread itself. Waits up to `waitMs`, and longer where the thread has used more than
    // its CPU limit allows. Returns true, at once, when the thread or the host is to stop. With no
    // wait and no limit it is cheap enough to call for every file.
    bool TestDestroy(uint32_t waitMs = 0);
    wxString GetCPUTimeStr() const;

    // The thread's own Lua state, with the global `dom`; `name` is its trace channel. It is made by
    // the first InitLua and closed when the thread ends.
    void InitLua(const wxString& name);
    CLuaInterpreter& Lua();
    lua_State* L();

protected:
    virtual void OnRun() = 0;
    virtual void OnExit() {}

private:
    struct State;

    void ThreadMain(int priority);

    std::unique_ptr<State> m_state;
};

} // namespace KivCore
