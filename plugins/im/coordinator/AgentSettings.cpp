/*
 * Builds one settings value from the agent's configuration element, starting from the defaults and
 * overwriting a field only when its attribute is present and usable. Text is fetched in one place;
 * the numbers, the event mode and the hash mapping each apply their own test of what is usable.
 * Nothing is kept between calls, so each read starts from the defaults again.
 */
#include "plugins/im/coordinator/AgentSettings.h"

#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

std::optional<wxString> ReadText(const CDom& dom, const char* name)
{
    return dom.ConfigGetAttribute("/SecurityConfiguration/AgentConfiguration", name);
}

// A number outside the range of int is dropped rather than cut down, so 4294967301 leaves
// `setting` as it was instead of turning it into 5.
void ReadNumber(const CDom& dom, const char* name, int& setting)
{
    const auto number = ParseInteger(ReadText(dom, name).value_or(wxString()));
    if (number && std::in_range<int>(*number))
        setting = static_cast<int>(*number);
}

EventMode ReadEventMode(const CDom& dom)
{
    const auto text = ReadText(dom, "systemIntegrityEventMode");
    if (!text) {
        KIV_TRACE(Channel::kImThread,
                  "UpdateSettingsFromConfig() Could not find ScanningEventMode value, set to %d",
                  EventMode::Normalized);
        return EventMode::Normalized;
    }
    const long long number = LeadingInteger(*text);
    // Only the number of Denormalized selects that mode; any other number falls back to
    // Normalized.
    const EventMode mode = number == static_cast<int>(EventMode::Denormalized)
                               ? EventMode::Denormalized
                               : EventMode::Normalized;
    KIV_TRACE(Channel::kImThread, "UpdateSettingsFromConfig() ScanningEventMode wxVal=%s", *text);
    KIV_TRACE(Channel::kImThread, "UpdateSettingsFromConfig() ScanningEventMode lVal=%lld", number);
    KIV_TRACE(Channel::kImThread, "UpdateSettingsFromConfig() set ScanningEventMode to %d", mode);
    return mode;
}

} // namespace

AgentSettings AgentSettings::Read(const CDom& dom)
{
    AgentSettings settings;
    // An absent attribute compares unequal to the text, so the switch is on only for exactly
    // "true".
    settings.allowOnChange = ReadText(dom, "systemIntegrityAllowOnChange") == wxString("true");
    ReadNumber(dom, "systemIntegrityOnchangeBackoffMinMS", settings.onChangeBackoffMinMs);
    ReadNumber(dom, "systemIntegrityOnchangeBackoffMaxMS", settings.onChangeBackoffMaxMs);
    ReadNumber(dom, "systemIntegrityFreeMbMin", settings.freeMbMin);
    ReadNumber(dom, "systemIntegrityCPULimit", settings.cpuLimit);
    settings.eventMode = ReadEventMode(dom);
    // An empty attribute counts as missing, so the default mapping stays.
    if (const auto mapping = ReadText(dom, "contentShortHandMapping"); mapping && !mapping->empty())
        settings.contentShortHandMapping = *mapping;
    return settings;
}

} // namespace KivPluginIm
