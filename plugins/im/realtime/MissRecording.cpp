#include "plugins/im/realtime/MissRecording.h"

#include "plugins/im/realtime/SetReach.h"
#include "plugins/im/stats/MissCache.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

wxString CachePath(const CHostMetaData& entity)
{
    const wxString& key = entity.m_key;
    return IsDirectory(entity) && !key.empty() && !AsWide(key).ends_with(L'/') ? key + L'/' : key;
}

// The reason under which the cache will record nothing but the truth.
std::optional<UnmatchedReason> NarrowReason(const ReceiverSets& sets, const wxString& path,
                                            UnmatchedReason reason)
{
    using enum UnmatchedReason;
    const wxString directory = DirectoryOf(path);
    if (directory.empty())
        return std::nullopt;

    const TextView name = AsWide(path).substr(path.rfind(L'/') + 1);
    const bool blamesName = reason == NameNotIncluded || reason == NameExcluded;
    const bool blamesExtension = reason == ExtensionNotIncluded || reason == ExtensionExcluded;
    if ((name.empty() || !(blamesName || blamesExtension)) && sets.IsTreeUnwanted(directory))
        return DirectoryNotIncluded;
    if (name.empty())
        return std::nullopt;
    if (!blamesName && sets.IsExtensionUnwanted(path))
        return ExtensionNotIncluded;
    return NameNotIncluded;
}

} // namespace

bool IsCachedMiss(const CHostMetaData& fileOrDirectory)
{
    return CheckRTIMMiss(CachePath(fileOrDirectory));
}

bool RecordMiss(const ReceiverSets& sets, const CHostMetaData& fileOrDirectory,
                UnmatchedReason reason)
{
    const wxString path = CachePath(fileOrDirectory);
    const auto narrowed = NarrowReason(sets, path, reason);
    return narrowed && AddRTIMMiss(path, static_cast<int>(*narrowed));
}

} // namespace KivPluginIm
