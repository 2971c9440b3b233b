/*
 * Remembers, in one map under one mutex, which directories and names have been reported as
 * unwanted, and answers whether a new path falls under them. Both recording and checking split the
 * path first, so that the two agree on the directory key and on the form of the names. A check
 * also counts as a use: it raises the hit count and renews the time by which the entry to evict is
 * chosen. The helpers that touch the map or an entry take no lock themselves and rely on the
 * public functions to hold it.
 */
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

    // What the cache may record of the path under the reason without covering other paths: a
    // name that is not the path's own, such as "a" of "a." or the wildcard that a file named
    // "*.txt" would be, or a directory that a relative path lacks, would hide their changes.
    bool MayRecord(int reason) const;
    // A path whose name the cache would not record is covered by its directory alone.
    bool MayMatchByName() const { return !endsInDot; }

    wxString directory;
    wxString name;
    wxString dotExtension;
    bool endsInDot = false;
};

SplitPath::SplitPath(const wxString& fullPath)
{
    // Without a slash rfind gives npos, and npos + 1 is 0, so the loop does not run and the
    // directory stays empty. Repeated slashes are collapsed: "/var//log/a.tar.gz" gives first
    // "/var/log/", then "/var/log" once the last slash goes.
    const size_t nameStart = fullPath.rfind(L'/') + 1;
    for (size_t index = 0; index < nameStart; ++index) {
        if (fullPath[index] != L'/' || index == 0 || fullPath[index - 1] != L'/')
            directory += fullPath[index];
    }
    // A lone "/" is kept, so that a file in the root still has a directory.
    if (directory.length() > 1)
        directory.RemoveLast();

    name = fullPath.substr(nameStart);
    endsInDot = !name.empty() && name.Last() == L'.';
    // The last dot counts: "a.tar.gz" becomes "a.tar" and ".gz". In ".bashrc" the dot is at 0, so
    // the whole is a name without an extension; "a." becomes "a" with no extension.
    if (const size_t dot = name.rfind(L'.'); dot != wxString::npos && dot > 0) {
        if (dot + 1 < name.length())
            dotExtension = name.substr(dot);
        name.Truncate(dot);
    }
}

bool IsNameReason(int reason)
{
    return reason == 3 || reason == 6;
}

bool IsExtensionReason(int reason)
{
    return reason == 2 || reason == 5;
}

bool SplitPath::MayRecord(int reason) const
{
    if (directory.empty())
        return false;
    if (IsNameReason(reason))
        return !endsInDot && !name.StartsWith(L"*");
    return !IsExtensionReason(reason) || !endsInDot;
}

// Empty where the whole directory is missed.
wxString NameToRecord(const SplitPath& path, int reason)
{
    if (IsNameReason(reason))
        return path.FileName();
    if (IsExtensionReason(reason))
        return path.Wildcard();
    return {};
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
    // The count stops at the largest int, as one more step would be signed overflow.
    if (found->second < std::numeric_limits<int>::max())
        ++found->second;
    return true;
}

// True when the name is new and there was room for it.
bool RecordName(RTIM_Miss_Entry& entry, const wxString& name)
{
    // CountName has already raised the count of a known name, so a full entry still counts the
    // names it holds and only new ones are dropped.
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
    // min_element must find an entry, because erasing end() is undefined; the caller comes here
    // only with a full map. Among equal times the first directory in key order goes.
    rtim_misses.erase(std::ranges::min_element(
        rtim_misses, {}, [](const auto& miss) { return miss.second.lasttime; }));
}

RTIM_Miss_Entry* FindCoveringEntry(const wxString& fullPath)
{
    const SplitPath path(fullPath);
    auto found = rtim_misses.lower_bound(path.directory);
    if (found != rtim_misses.end() && found->first == path.directory) {
        RTIM_Miss_Entry& entry = found->second;
        const bool byName = path.MayMatchByName();
        // The order matters, because CountName changes counts: a path that matches by its full
        // name does not raise its wildcard's count as well.
        const bool covers =
            entry.names.empty() || (byName && CountName(entry, path.FileName())) ||
            (byName && !path.dotExtension.empty() && CountName(entry, path.Wildcard()));
        return covers ? &entry : nullptr;
    }

    if (found == rtim_misses.begin())
        return nullptr;
    // With "/var/log" recorded whole, "/var/log/x/y.txt" looks up "/var/log/x" and steps back to
    // it. The added slash keeps "/var/logs/a" from matching.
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
    if (!path.MayRecord(reason)) {
        KIV_TRACE(s_Trace, "%s would cover other paths under reason %d.", fullPath, reason);
        return false;
    }
    const std::lock_guard lock(RTIMMissLock);
    const bool isNewDirectory = !rtim_misses.contains(path.directory);
    // Room is made before operator[] inserts, so the map does not grow past its limit, and a
    // directory already present evicts nothing.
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
