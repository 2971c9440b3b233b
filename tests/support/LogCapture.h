#pragma once

#include "core/base/Text.h"

#include <wx/log.h>

#include <mutex>

namespace KivTest {

// Collects what any thread logs or traces while it lives. Stop those threads before it goes.
class LogCapture : private wxLog
{
public:
    LogCapture() : m_previous(SetActiveTarget(this)) {}
    ~LogCapture() override { SetActiveTarget(m_previous); }

    // A line for each message.
    std::string Text() const
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        const std::lock_guard lock(m_mutex);
        m_text += KivCore::ToBytes(message) + '\n';
    }

    mutable std::mutex m_mutex;
    std::string m_text;
    wxLog* m_previous;
};

} // namespace KivTest
