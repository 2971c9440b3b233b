// The directory walk. It keeps its own stack and no open directory, so no tree is too deep for it.

#include "plugins/im/scanners/DirectoryIntegrityScanThread.h"
#include "plugins/im/stats/ScanProgress.h"

#include <fcntl.h>

namespace KivPluginIm {

using namespace KivCore;

// What is fixed while one tree is walked.
struct CDirectoryIntegrityScanThread::Walk
{
    const CEntitySetInfo& setInfo;
    const CSqlDirectoryEntitySet& set;
    const CSqlIntegrityRule& rule;
    size_t maxDepth;
    bool openFiles;
    wxString base; // patterns are relative to it
};

// A directory that the walk is inside.
struct CDirectoryIntegrityScanThread::Level
{
    size_t pathLength = 0;
    FileIdentity identity;
    std::vector<wxString> pending; // the subdirectories still to be entered, the next one last
};

namespace {

void AppendName(wxString& directory, const wxString& name)
{
    if (!AsWide(directory).ends_with(L'/'))
        directory += L'/';
    directory += name;
}

wxString WithoutTrailingSeparator(wxString directory)
{
    while (directory.length() > 1 && directory.Last() == L'/')
        directory.RemoveLast();
    return directory;
}

bool IsLegalUtf8Path(const wxString& path)
{
    const auto isEscaped = [](wchar_t character) { return character >= kEscapedByteBase; };
    return std::ranges::none_of(AsWide(path), isEscaped) || isLegalUTF8String(ToBytes(path));
}

bool HasWildcardsInSeveralComponents(const wxString& base)
{
    const size_t separator = base.find(L'/', base.find_first_of(L"*?"));
    return base.find_first_of(L"*?", separator) != wxString::npos;
}

} // namespace

bool CDirectoryIntegrityScanThread::MatchSet(const CEntitySetInfo& setInfo,
                                             const CSqlIntegrityRule& rule)
{
    const auto& set = static_cast<const CSqlDirectoryEntitySet&>(setInfo.m_entitySet);
    KIV_TRACE(GetTraceMask(), "MatchSet(): IntegrityRule {%d:%s} %sSet {%lld:%s}", rule.m_id,
              rule.m_name, GetEntityType(), set.m_entitySetId, set.m_directory);
    if (!set.m_directoryRegEx.empty() && !set.GetSearchRegEx()) {
        GetDom().DoAgentEventWrite(AgentEvent::BadSearchExpression, "%d|%s|%s|%s", rule.m_id,
                                   ReplaceBars(rule.m_name), rule.m_identifier,
                                   ReplaceBars(set.m_directoryRegEx));
        return false;
    }

    Walk walk{.setInfo = setInfo,
              .set = set,
              .rule = rule,
              .maxDepth = setInfo.MaxKeyPathDepth(),
              .openFiles = FeaturesRequireFileOpen(setInfo.m_includeExcludeFeatures),
              .base = WithoutTrailingSeparator(set.m_directorySearchBase)};
    for (const wxString& base : SelectWalkBases(walk)) {
        walk.base = base;
        WalkTree(walk);
    }
    return true;
}

// The search base itself, or those directly below it that the set's expression selects.
std::vector<wxString> CDirectoryIntegrityScanThread::SelectWalkBases(const Walk& walk)
{
    const RegEx* expression = walk.set.GetSearchRegEx();
    if (!expression)
        return {walk.base};

    KIV_TRACE(GetTraceMask(), "Opening base directory %s", walk.base);
    const auto listing = List(walk, walk.base, 0);
    if (!listing)
        return {};

    std::vector<wxString> bases;
    for (const auto& subdirectory : listing->subdirectories) {
        wxString path = walk.base;
        AppendName(path, subdirectory.name);
        const bool selected = expression->Matches(path);
        KIV_TRACE(GetTraceMask(), "Directory '%s' did%s match regex %s", path,
                  selected ? "" : " not", walk.set.m_directoryRegEx);
        if (selected)
            bases.push_back(std::move(path));
    }
    if (bases.empty() && HasWildcardsInSeveralComponents(walk.set.m_directory)) {
        LogWarning("rule %d \"%s\": the base \"%s\" selects nothing: only the directories directly "
                   "in %s are tested, so the deeper wildcards belong in an Include",
                   walk.rule.m_id, walk.rule.m_name, walk.set.m_directory, walk.base);
    }
    GetKeyMatcher().SortKeys(bases);
    return bases;
}

void CDirectoryIntegrityScanThread::WalkTree(const Walk& walk)
{
    wxString path = walk.base;
    std::vector<Level> levels;
    levels.push_back(MatchDir(walk, path, levels));
    while (!levels.empty() && !ShouldShutdown()) {
        Level& level = levels.back();
        if (level.pending.empty()) {
            levels.pop_back();
            continue;
        }
        path.Truncate(level.pathLength);
        AppendName(path, level.pending.back());
        level.pending.pop_back();
        if (ShouldEnter(walk, path))
            levels.push_back(MatchDir(walk, path, levels));
    }
}

bool CDirectoryIntegrityScanThread::ShouldEnter(const Walk& walk, const wxString& directory) const
{
    if (!GetKeyMatcher().ShouldDescend(walk.setInfo, walk.base, directory))
        return false;
    const bool excluded = IsExcludedFileSystem(directory);
    if (excluded)
        KIV_TRACE(GetTraceMask(), "Excluded Filesystem for %s", directory);
    return !excluded;
}

bool CDirectoryIntegrityScanThread::IsOurFile(const wxString& path) const
{
    return !m_workDirectory.empty() && IsAtOrBelow(GetKeyMatcher(), m_workDirectory, path);
}

// Records the entries of one directory that the set wants, and returns what is to be walked below.
auto CDirectoryIntegrityScanThread::MatchDir(const Walk& walk, const wxString& directory,
                                             std::span<const Level> ancestors) -> Level
{
    if (ShouldShutdown())
        return {};
    const size_t depth = walk.maxDepth - ancestors.size();
    const bool skipping =
        CompareCheckpointInfoToEntity(ScanStep::MatchEntities, walk.set, directory) >= 0;
    KIV_TRACE(GetTraceMask(), "MatchDir(): Depth %d %sSet {%lld:%s} Skipping=%d Directory=%s",
              depth, GetEntityType(), walk.set.m_entitySetId, walk.set.m_directory, skipping,
              directory);

    if (IsOurFile(directory))
        return {};
    const bool followLinks = walk.set.m_followLinks;
    auto listing = List(walk, directory, followLinks || ancestors.empty() ? 0 : O_NOFOLLOW);
    if (!listing || listing->identity == m_workDirectoryIdentity)
        return {};
    if (followLinks && std::ranges::count(ancestors, listing->identity, &Level::identity) != 0)
        return {};
    if (!skipping && MatchEntries(walk, directory, *listing))
        SetMatchCheckpoint(walk.set, directory);

    Level level{.pathLength = directory.length(), .identity = listing->identity};
    for (auto& [name, isLink] : listing->subdirectories) {
        if (depth > 1 && (followLinks || !isLink))
            level.pending.push_back(std::move(name));
    }
    GetKeyMatcher().SortKeys(level.pending);
    std::ranges::reverse(level.pending);
    return level;
}

// A directory that is gone or closed to us has no entries, and one closed to us is counted. One
// that merely cannot be listed just now still has those it had.
std::optional<DirectoryListing>
CDirectoryIntegrityScanThread::List(const Walk& walk, const wxString& directory, int flags)
{
    auto listing = ListDirectory(directory, flags);
    const int error = errno;
    if (!listing && IsTransientError(error))
        GiveUpBelow(walk.set, directory, SystemErrorText(error));
    else if (!listing && IsPermissionError(error))
        AddUnlistedDirectory(directory);
    return listing;
}

// False when a stop request cut it short.
bool CDirectoryIntegrityScanThread::MatchEntries(const Walk& walk, const wxString& directory,
                                                 DirectoryListing& listing)
{
    wxString path = directory;
    const auto match = [&](const wxString& name) {
        path.Truncate(directory.length());
        AppendName(path, name);
        MatchEntry(walk, path);
        return !ShouldShutdown();
    };

    // Rows inserted in the order of their keys lie together when they are read back in that order.
    std::ranges::sort(listing.files);
    return (!WantFiles() || std::ranges::all_of(listing.files, match, FromBytes)) &&
           (!WantDirectories() || std::ranges::all_of(listing.subdirectories, match,
                                                      &DirectoryListing::Subdirectory::name));
}

void CDirectoryIntegrityScanThread::MatchEntry(const Walk& walk, const wxString& path)
{
    if (IsOurFile(path))
        return;
    // O_PATH leaves the file itself unopened: a FIFO cannot block, and closing drops no lock.
    const Descriptor file = walk.openFiles ? OpenFile(path, O_PATH) : Descriptor();
    if (!GetKeyMatcher().EntityMatches(walk.base, path, {.descriptor = file.Get()}, walk.setInfo))
        return;

    KIV_TRACE(GetTraceMask(), "Including %s", path);
    if (!IsLegalUtf8Path(path))
        LogWarning("Found illegal utf8 char in the path.");
    RecordMatchedEntity(walk.set, walk.rule, path, path);
}

} // namespace KivPluginIm
