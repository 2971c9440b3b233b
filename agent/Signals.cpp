#include "agent/Signals.h"

#include "agent/Options.h"

#include <csignal>

#include <pthread.h>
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

} // namespace

Signals::Signals(const KivCore::CDom& dom) : m_dom(dom)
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
        } else if (signal == SIGINT || signal == SIGTERM) {
            if (m_dom.TestAndSet("app.interrupted", true))
                _exit(ExitStatus::kFailure);
            m_dom.RequestExit();
        }
    }
}

} // namespace KivAgent
