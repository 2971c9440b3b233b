#include "agent/Console.h"

#include "core/base/Format.h"

#include <cstdio>

#include <unistd.h>

namespace KivAgent {

using namespace KivCore;

namespace {

// The second set of control characters, the line separators and what changes the direction of text.
bool SteersLayout(wchar_t character)
{
    return (character >= 0x80 && character <= 0x9f) ||
           (character >= 0x2028 && character <= 0x202e) ||
           (character >= 0x2066 && character <= 0x2069);
}

const char* Prefix(wxLogLevel level)
{
    if (level <= wxLOG_Error)
        return "kiv-agent: error: ";
    return level == wxLOG_Warning ? "kiv-agent: warning: " : "";
}

} // namespace

std::string Printable(const wxString& text)
{
    wxString shown;
    shown.reserve(text.length());
    for (const wchar_t character : text) {
        if (character == L'\\')
            shown += L"\\\\";
        else if (character < 0x20 || character == 0x7f)
            shown += Format("\\x%02x", character);
        else if (character >= kEscapedByteBase && character <= kEscapedByteBase + 0xff)
            shown += Format("\\x%02x", character - kEscapedByteBase);
        else if (SteersLayout(character))
            shown += Format("\\u%04x", character);
        else
            shown += character;
    }
    return ToUtf8(shown);
}

void ConsoleLog::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&)
{
    // On a terminal the cursor may stand in the progress line.
    static const char* const eraseLine = isatty(STDERR_FILENO) ? "\r\033[K" : "";
    std::fprintf(stderr, "%s%s%s\n", eraseLine, Prefix(level), Printable(message).c_str());
}

} // namespace KivAgent
