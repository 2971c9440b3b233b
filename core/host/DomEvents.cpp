#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "core/host/Host.h"

#include <algorithm>

namespace KivCore {

namespace {

bool Store(Host& host, EventFile& file, std::string line)
{
    if (!file.Append(std::move(line))) {
        LogSysError("Cannot store an event in %s", file.Path());
        host.conditions.Raise("kiv.eventLost");
        return false;
    }
    host.conditions.Raise("kiv.eventWritten");
    return true;
}

} // namespace

void CDom::StoreAgentEvent(int id, const wxString& text)
{
    // The text may hold a file name, which must not be able to begin a line of its own.
    wxString oneLine = text;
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
    // In JSON a newline can only be white space.
    std::string line(json);
    std::ranges::replace(line, '\n', ' ');
    return Store(*m_host, m_host->events, std::move(line));
}

bool CDom::IoTEventWrite(std::string_view json)
{
    return EventWrite(json);
}

} // namespace KivCore
