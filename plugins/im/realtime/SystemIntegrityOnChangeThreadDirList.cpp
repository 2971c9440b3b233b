#include "core/base/Log.h"
#include "core/lua/Stack.h"
#include "plugins/im/realtime/SystemIntegrityOnChangeThread.h"

#include <wx/filename.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr const char* kCallbackTrace = "kix.im.cb";
constexpr const char* kPatternTrace = "kix.im.pattern";

constexpr int kDirectoryTable = 2;
constexpr int kExtensionTable = 3;

bool IsRoot(const wxFileName& path)
{
    return path.GetDirCount() == 0 && !path.HasName() && !path.HasExt();
}

void Append(lua_State* L, int table, const wxString& entry)
{
    Lua::Push(L, entry);
    lua_rawseti(L, table, static_cast<int>(lua_rawlen(L, table)) + 1);
}

// The fixed path that the set's expression begins with, unless that is the root.
std::optional<wxString> RegExPrefix(const CSqlDirectoryEntitySet& set)
{
    if (set.m_directoryRegEx.empty())
        return std::nullopt;
    const wxString prefix = set.m_directoryRegEx.BeforeFirst(L'(').AfterFirst(L'^');
    const wxFileName path(prefix);
    KIV_TRACE(kCallbackTrace, "regExPrefix is %s full prefix %s", prefix, path.GetFullPath());
    return IsRoot(path) ? std::nullopt : std::optional(path.GetFullPath());
}

void WarnOfWhatIsNotListed(const CSqlDirectoryEntitySet& set)
{
    // A prefix is no cover for a set in the root either: that of "/lib*" leaves out /lib64.
    if (IsRoot(set.m_directorySearchBase)) {
        LogWarning("rule %d: the root directory is never watched as a whole, so it takes a scan to "
                   "find the changes in the %s with the base \"%s\"",
                   set.m_integrityRuleId, set.GetElementName(), set.m_directory);
    } else if (set.m_followLinks) {
        LogWarning("rule %d: what links lead to is not watched, so it takes a scan to find the "
                   "changes behind those in the %s with the base \"%s\"",
                   set.m_integrityRuleId, set.GetElementName(), set.m_directory);
    }
}

void AddSearchBaseToTable(lua_State* L, int table, const CEntityTypeInfo& type)
{
    for (const CEntitySetInfo& info : type.m_EntitySetInfo) {
        const auto& set = static_cast<const CSqlDirectoryEntitySet&>(info.m_entitySet);
        KIV_TRACE(kCallbackTrace, "searchBase %s, rawDirectory %s, regExDirectory %s",
                  set.m_directorySearchBase, set.m_directory, set.m_directoryRegEx);
        WarnOfWhatIsNotListed(set);
        if (!IsRoot(set.m_directorySearchBase)) {
            Append(L, table, set.m_directorySearchBase + L'/');
        } else if (const auto prefix = RegExPrefix(set)) {
            KIV_TRACE(kCallbackTrace, "using regex prefix as search base %s", *prefix);
            Append(L, table, *prefix);
        } else {
            KIV_TRACE(kPatternTrace, "Excluding root directory %s", set.m_directorySearchBase);
        }
    }
}

void AddRootExtensionsToTable(lua_State* L, int table, const CEntityTypeInfo& type)
{
    for (const CEntitySetInfo& info : type.m_EntitySetInfo) {
        const wxFileName base(info.m_entitySet.GetSearchBase());
        if (!IsRoot(base))
            continue;
        KIV_TRACE(kPatternTrace, "FullPath %s", base.GetFullPath());
        for (const CSqlIncludeExcludePattern& row : info.m_includeExcludePatterns) {
            const wxFileName pattern(row.m_pattern);
            KIV_TRACE(kPatternTrace, "Pattern %s", pattern.GetName());
            if (!pattern.GetExt().empty())
                Append(L, table, pattern.GetExt());
            else if (pattern.GetName().StartsWith(L"."))
                Append(L, table, pattern.GetName().Mid(1));
        }
    }
}

} // namespace

int CSystemIntegrityOnChangeThread::GetDirList(lua_State* L)
{
    lua_settop(L, kExtensionTable);
    for (const int table : {kDirectoryTable, kExtensionTable}) {
        if (!lua_istable(L, table)) {
            lua_newtable(L);
            lua_replace(L, table);
        }
    }

    const std::lock_guard lock(m_lock);
    AddSearchBaseToTable(L, kDirectoryTable, m_sets.Directories());
    AddSearchBaseToTable(L, kDirectoryTable, m_sets.Files());
    AddRootExtensionsToTable(L, kDirectoryTable, m_sets.Directories());
    AddRootExtensionsToTable(L, kExtensionTable, m_sets.Files());
    return 2;
}

} // namespace KivPluginIm
