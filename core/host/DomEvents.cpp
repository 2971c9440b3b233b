/*
 * Turns events into lines of the host's two event files and raises a condition for the outcome.
 * Every write ends in Store, which raises kiv.eventWritten when the file took the lines, and logs
 * and raises kiv.eventLost when it did not. A batch goes down in one Append, which keeps all of
 * its lines or none, so one result holds for the whole batch. The IoT writers share file and path
 * with the plain ones.
 */
#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "core/host/Host.h"

#include <algorithm>
#include <vector>

namespace KivCore {

namespace {

bool Store(Host& host, EventFile& file, std::span<const std::string> lines)
{
    if (!file.Append(lines)) {
        LogSysError("Cannot store an event in %s", file.Path());
        host.conditions.Raise("kiv.eventLost");
        return false;
    }
    host.conditions.Raise("kiv.eventWritten");
    return true;
}

bool Store(Host& host, EventFile& file, std::string line)
{
    return Store(host, file, std::span(&line, 1));
}

} // namespace

void CDom::StoreAgentEvent(int id, const wxString& text)
{
    // The text may hold a file name, which must not be able to begin a line of its own.
    wxString oneLine = text;
    // A text of two lines, a and b, is stored as a\x0ab, with the backslash written out.
    oneLine.Replace(L"\n", L"\\x0a");
    Store(*m_host, m_host->agentEvents, ToUtf8(Format("%lld %d %s", TimeNowMillis(), id, oneLine)));
}

bool CDom::IsEventOverHeartbeat(std::string_view plugin) const
{
    return GET<bool>("kiv.events." + std::string(plugin) + ".overHeartbeat", true);
}

bool CDom::IsEventOverIoT(std::string_view plugin) const
{
    return GET<bool>("kiv.events." + std::string(plugin) + ".overIoT");
}

bool CDom::EventWrite(std::string_view json)
{
    const std::string document(json);
    return EventWrite(std::span(&document, 1));
}

bool CDom::IoTEventWrite(std::string_view json)
{
    return EventWrite(json);
}

bool CDom::EventWrite(std::span<const std::string> jsons)
{
    // In JSON a newline can only be white space.
    std::vector<std::string> lines(jsons.begin(), jsons.end());
    // Each document must fill exactly one line: {"a":, a newline and 1} become {"a": 1}, the same
    // value.
    for (std::string& line : lines)
        std::ranges::replace(line, '\n', ' ');
    return Store(*m_host, m_host->events, lines);
}

bool CDom::IoTEventWrite(std::span<const std::string> jsons)
{
    return EventWrite(jsons);
}

} // namespace KivCore
