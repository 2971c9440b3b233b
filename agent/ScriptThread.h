#pragma once

#include "core/host/Runnable.h"

#include <vector>

namespace KivAgent {

// Runs a Lua file on a thread and in a Lua state of its own, with the globals `dom` and `arg` and
// the namespace SLB.agent. The end of a script awakens the one that started it; the end of the
// first script, which none started, stops the host.
class ScriptThread final : public KivCore::CRunnable
{
public:
    ScriptThread(const KivCore::CDom& dom, const wxString& file, std::vector<wxString> arguments);
    // Waits for the script.
    ~ScriptThread() override { join(); }

    const char* GetThreadName() const override { return "kiv.script"; }

    // Waits for the script and gives its exit status: the integer that it returned, else 0. A
    // script that failed has had its error logged, and gives 2.
    int Join();

private:
    void OnRun() override;
    void OnExit() override;

    const wxString m_file;
    const std::vector<wxString> m_arguments;
    const bool m_isFirst = CRunnable::This() == nullptr;
    int m_status;
};

} // namespace KivAgent
