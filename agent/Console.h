#pragma once

#include <wx/log.h>

#include <string>

namespace KivAgent {

// Text as one line that is safe to show, in UTF-8. A backslash is doubled; a control character or
// a byte that is not UTF-8 becomes \xNN; a character that steers the layout becomes \uNNNN.
std::string Printable(const wxString& text);

// Shows the errors, warnings and traces of the process on standard error while it lives.
class ConsoleLog : private wxLog
{
public:
    ConsoleLog() : m_previous(SetActiveTarget(this)) {}
    ~ConsoleLog() override { SetActiveTarget(m_previous); }

private:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override;

    wxLog* m_previous;
};

} // namespace KivAgent
