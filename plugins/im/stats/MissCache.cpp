#include "plugins/im/stats/MissCache.h"

#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "plugins/im/stats/HostNames.h"

#include <algorithm>
#include <mutex>

using namespace KivCore;

namespace {

constexpr const char* s_Trace = KivPluginIm::Channel::kImThread;

std::mutex RTIMMissLock;
RTIMMisses rtim_misses;

struct SplitPath
{
    explicit SplitPath(const wxString& fullPath);

    wxString FileName() const { return name + dotExtension; }
    wxString Wildcard() const { return L'*' + dotExtension; }

    wxString directory;
    wxString name;
    wxString dotExtension;
};

SplitPath::SplitPath(const wxString& fullPath)
{
    const size_t nameStart = fullPath.rfind(L'/') + 1;
    for (size_t index = 0; index < nameStart; ++index) {
        if (fullPath[index] != L'/' || index == 0 || fullPath[index - 1] != L'/')
            directory += fullPath[index];
    }
    if (directory.length() > 1)
        directory.RemoveLast();

    name = fullPath.substr(nameStart);
    if (const size_t dot = name.rfind(L'.'); dot != wxString::npos && dot > 0) {
        if (dot + 1 < name.length())
            dotExtension = name.substr(dot);
        name.Truncate(dot);
    }
}

// Empty where the whole directory is missed.
wxString NameToRecord(const SplitPath& path, int reason)
{
    switch (reason) {
    case 3:
    case 6:
        return path.FileName();
    case 2:
    case 5:
        return path.Wildcard();
    default:
        return {};
    }
}

void CountHit(RTIM_Miss_Entry& entry)
{
    ++entry.hitcount;
    entry.lasttime = TimeNowMillis();
}

bool CountName(RTIM_Miss_Entry& entry, const wxString& name)
{
    const auto found = entry.names.find(name);
    if (found == entry.names.end())
        return false;
    if (found->second < std::numeric_limits<int>::max())
        ++found->second;
    return true;
}

// True when the name is new and there was room for it.
bool RecordName(RTIM_Miss_Entry& entry, const wxString& name)
{
    if (name.empty() || CountName(entry, name))
        return false;
    if (entry.names.size() >= kMaxRTIMMissNames) {
        ++entry.dropped;
        return false;
    }
    entry.names.emplace(name, 1);
    return true;
}

void EraseOldestRTIMMiss()
{
    rtim_misses.erase(std::ranges::min_element(
        rtim_misses, {}, [](const auto& miss) { return miss.second.lasttime; }));
}

RTIM_Miss_Entry* FindCoveringEntry(const wxString& fullPath)
{
    const SplitPath path(fullPath);
    auto found = rtim_misses.lower_bound(path.directory);
    if (found != rtim_misses.end() && found->first == path.directory) {
        RTIM_Miss_Entry& entry = found->second;
        const bool covers = entry.names.empty() || CountName(entry, path.FileName()) ||
                            (!path.dotExtension.empty() && CountName(entry, path.Wildcard()));
        return covers ? &entry : nullptr;
    }

    if (found == rtim_misses.begin())
        return nullptr;
    RTIM_Miss_Entry& above = (--found)->second;
    KIV_TRACE(s_Trace, "lower bound for %s points to %s", path.directory, above.path);
    return above.names.empty() && fullPath.StartsWith(above.path + L'/') ? &above : nullptr;
}

} // namespace

bool AddRTIMMiss(const wxString& fullPath, int reason)
{
    if (fullPath.empty()) {
        KIV_TRACE(s_Trace, "fullPath was empty.");
        return false;
    }

    const SplitPath path(fullPath);
    const std::lock_guard lock(RTIMMissLock);
    const bool isNewDirectory = !rtim_misses.contains(path.directory);
    if (isNewDirectory && rtim_misses.size() >= kMaxRTIMMissDirectories)
        EraseOldestRTIMMiss();

    RTIM_Miss_Entry& entry = rtim_misses[path.directory];
    entry.path = path.directory;
    CountHit(entry);
    const bool isNewName = RecordName(entry, NameToRecord(path, reason));
    return isNewDirectory || isNewName;
}

bool CheckRTIMMiss(const wxString& fullPath)
{
    const std::lock_guard lock(RTIMMissLock);
    RTIM_Miss_Entry* entry = FindCoveringEntry(fullPath);
    if (entry)
        CountHit(*entry);
    return entry != nullptr;
}

void ClearRTIMMisses()
{
    const std::lock_guard lock(RTIMMissLock);
    rtim_misses.clear();
}

RTIMMisses GetRTIMMisses()
{
    const std::lock_guard lock(RTIMMissLock);
    return rtim_misses;
}
