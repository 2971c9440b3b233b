#pragma once

#include "core/base/Format.h"

#include <atomic>
#include <cerrno>

// Errors, warnings and traces. They go to the active wxLog target, one at a time and at once,
// from whichever thread writes them; traces arrive there as wxLOG_Info.

namespace KivCore {

enum class LogLevel
{
    Error,
    Warning,
    Trace
};

void Log(LogLevel level, const wxString& text);

template <class... Arguments>
void LogError(std::string_view format, const Arguments&... arguments)
{
    Log(LogLevel::Error, Format(format, arguments...));
}

template <class... Arguments>
void LogWarning(std::string_view format, const Arguments&... arguments)
{
    Log(LogLevel::Warning, Format(format, arguments...));
}

// The description of an errno value.
wxString SystemErrorText(int error);

// Logs an error followed by the number and the description of the current errno.
template <class... Arguments>
void LogSysError(std::string_view format, const Arguments&... arguments)
{
    const int error = errno;
    LogError("%s (error %d: %s)", Format(format, arguments...), error, SystemErrorText(error));
}

// Runs a library call that reports only through the log, and returns its last message in place of
// logging it. `call` must not use the functions above.
wxString InterceptLibraryLog(const std::function<void()>& call);

// Enables a channel and the channels below it: "kix.im" covers "kix.im.stats".
void EnableTrace(std::string_view channel);
void DisableAllTraces();

namespace Detail {
extern std::atomic<bool> anyTraceEnabled;
bool IsChannelEnabled(std::string_view channel);
} // namespace Detail

inline bool LogTraceIsEnabled(const char* channel)
{
    return Detail::anyTraceEnabled.load(std::memory_order_relaxed) &&
           Detail::IsChannelEnabled(channel);
}

void LogTrace(const char* channel, const char* file, int line, const char* function,
              const wxString& text);

} // namespace KivCore

// KIV_TRACE(channel, format, arguments...). While the channel is off no argument is evaluated.
#define KIV_TRACE(channel, ...) KIV_TRACE_AS(__func__, channel, __VA_ARGS__)

// The same under the name of an operation, in place of that of the enclosing function.
#define KIV_TRACE_AS(operation, channel, ...)                                                      \
    do {                                                                                           \
        if (::KivCore::LogTraceIsEnabled(channel)) [[unlikely]]                                    \
            ::KivCore::LogTrace(channel, __FILE__, __LINE__, operation,                            \
                                ::KivCore::Format(__VA_ARGS__));                                   \
    } while (false)
