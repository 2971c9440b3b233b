/*
 * Sends messages to the active wxLog target under one lock and keeps the list of enabled trace
 * channels under another. InterceptLibraryLog takes the same lock as Log while it swaps the
 * target, so messages that other threads write through Log cannot land in its result. Tracing
 * first tests an atomic flag and consults the list only when that is set.
 */
#include "core/base/Log.h"

#include "core/base/Clock.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace KivCore {

namespace {

std::mutex s_LogMutex;

std::mutex s_ChannelsMutex;
std::vector<std::string> s_EnabledChannels;

wxLogLevel LibraryLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return wxLOG_Error;
    case LogLevel::Warning:
        return wxLOG_Warning;
    case LogLevel::Trace:
        break;
    }
    return wxLOG_Info;
}

// Keeps the last message.
class LastMessage : public wxLog
{
public:
    wxString m_text;

private:
    void DoLogRecord(wxLogLevel, const wxString& text, const wxLogRecordInfo&) override
    {
        m_text = text;
    }
};

// Redirects what the library logs on the calling thread.
class Redirection
{
public:
    explicit Redirection(wxLog& target) : m_previous(Exchange(&target)) {}
    ~Redirection() { Exchange(m_previous); }

private:
    static wxLog* Exchange(wxLog* target)
    {
        // The library keeps the main thread's target apart from those of other threads. Each
        // setter returns the previous target, which the destructor puts back.
        return wxThread::IsMain() ? wxLog::SetActiveTarget(target)
                                  : wxLog::SetThreadActiveTarget(target);
    }

    wxLog* m_previous;
};

} // namespace

void Log(LogLevel level, const wxString& text)
{
    // The library's own functions would hold back another thread's message until an event loop
    // runs, and there is none.
    const std::lock_guard lock(s_LogMutex);
    wxLogRecordInfo info(__FILE__, __LINE__, __func__, "kiv");
    info.timestampMS = TimeNowMillis();
    // Without a target the message is dropped.
    if (wxLog* target = wxLog::GetActiveTarget())
        target->LogRecord(LibraryLevel(level), text, info);
}

wxString InterceptLibraryLog(const std::function<void()>& call)
{
    // The mutex is not recursive, so a `call` that used Log would wait for itself.
    const std::lock_guard lock(s_LogMutex);
    LastMessage message;
    // Declared after `message`, so the old target is back before `message` is destroyed.
    const Redirection redirection(message);
    call();
    return message.m_text;
}

wxString SystemErrorText(int error)
{
    char buffer[128];
    // The returned pointer need not be `buffer`, so the result is what must be read.
    return FromBytes(strerror_r(error, buffer, sizeof buffer));
}

void EnableTrace(std::string_view channel)
{
    const std::lock_guard lock(s_ChannelsMutex);
    s_EnabledChannels.emplace_back(channel);
    // Changed under the lock, so that the flag and the list agree whenever the lock is free.
    Detail::anyTraceEnabled = true;
}

void DisableAllTraces()
{
    const std::lock_guard lock(s_ChannelsMutex);
    s_EnabledChannels.clear();
    Detail::anyTraceEnabled = false;
}

std::atomic<bool> Detail::anyTraceEnabled;

bool Detail::IsChannelEnabled(std::string_view channel)
{
    const std::lock_guard lock(s_ChannelsMutex);
    return std::ranges::any_of(s_EnabledChannels, [&](const std::string& enabled) {
        // Equality is ruled out first, so a channel with this prefix is longer and the index is in
        // range. The dot keeps "kix.im" from covering "kix.image".
        return channel == enabled ||
               (channel.starts_with(enabled) && channel[enabled.size()] == '.');
    });
}

void LogTrace(const char* channel, const char* file, int line, const char* function,
              const wxString& text)
{
    const char* const slash = std::strrchr(file, '/');
    Log(LogLevel::Trace,
        Format("[%s] %s (%s:%d %s)", channel, text, slash ? slash + 1 : file, line, function));
}

} // namespace KivCore
