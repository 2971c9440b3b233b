#include "agent/Signals.h"

#include "agent/Options.h"
#include "core/base/Clock.h"

#include <csignal>

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KivAgent {

namespace {

sigset_t HandledSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        sigaddset(&signals, signal);
    return signals;
}

bool IsStopSignal(int signal)
{
    return signal == SIGINT || signal == SIGTERM;
}

// Ends the process at once, whatever its other threads are doing. Straight to the kernel, since
// the exit work of a sanitizer may wait for the very threads that are stuck.
[[noreturn]] void EndNow(int status)
{
    syscall(SYS_exit_group, status);
    __builtin_unreachable();
}

// Not through the log, whose stream may be the very thing that the host is stuck on.
void WriteErrorUnlessBlocked(std::string_view line)
{
    pollfd output{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    if (poll(&output, 1, 0) == 1)
        std::ignore = write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

Signals::Signals(const KivCore::CDom& dom, std::optional<int> statusWhenOverdue)
    : m_dom(dom), m_statusWhenOverdue(statusWhenOverdue)
{
    const sigset_t signals = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    m_listener = std::thread(&Signals::Listen, this);
}

Signals::~Signals()
{
    m_isClosing = true;
    pthread_kill(m_listener.native_handle(), SIGHUP);
    m_listener.join();
}

void Signals::Listen()
{
    const sigset_t signals = HandledSignals();
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && !m_isClosing) {
        if (signal == SIGHUP) {
            m_dom.ConditionRaise("app.configReload");
        } else if (IsStopSignal(signal)) {
            if (m_dom.TestAndSet("app.interrupted", true))
                EndNow(ExitStatus::kFailure);
            m_dom.RequestExit();
            if (m_statusWhenOverdue)
                return EndWhenOverdue(*m_statusWhenOverdue);
        }
    }
}

void Signals::EndWhenOverdue(int status) const
{
    const sigset_t signals = HandledSignals();
    const timespec pause{.tv_sec = 0, .tv_nsec = 20'000'000};
    for (const KivCore::Stopwatch waited; waited.ElapsedMs() < kGraceTimeMs;) {
        if (IsStopSignal(sigtimedwait(&signals, nullptr, &pause)))
            EndNow(ExitStatus::kFailure);
        if (m_isClosing)
            return;
    }
    WriteErrorUnlessBlocked("kiv-agent: interrupted; the next run takes up what is left\n");
    EndNow(status);
}

} // namespace KivAgent
