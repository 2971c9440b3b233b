#include "plugins/im/engine/RealtimeSets.h"

#include "core/base/File.h"
#include "core/base/Log.h"
#include "plugins/im/engine/EntityChange.h"
#include "plugins/im/engine/ScannerStatements.h"
#include "plugins/im/matching/FileKeyMatch.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

std::unique_ptr<CSystemIntegrityKeyMatch> CreatePathMatcher(const XMLObjectList& sets,
                                                            wxPathFormat format)
{
    if (dynamic_cast<const CSqlFileEntitySets*>(&sets))
        return std::make_unique<CFileIntegrityKeyMatch>(FileIsExecutable, format);
    if (dynamic_cast<const CSqlDirectoryEntitySets*>(&sets))
        return std::make_unique<CDirectoryIntegrityKeyMatch>(format);
    return nullptr;
}

CEntityTypeInfo CreateTypeInfo(std::unique_ptr<XMLObjectList> sets, wxPathFormat format)
{
    auto matcher = CreatePathMatcher(*sets, format);
    return {std::move(sets), std::move(matcher)};
}

} // namespace

RealtimeSets::RealtimeSets(CSqliteDatabase& db, std::unique_ptr<XMLObjectList> sets,
                           wxPathFormat format)
    : m_type(CreateTypeInfo(std::move(sets), format))
{
    m_type.Init(db, true);
    for (const CEntitySetInfo& info : m_type.m_EntitySetInfo) {
        CSqlIntegrityRule rule;
        if (GetIntegrityRule(db, info.m_entitySet.m_integrityRuleId, rule))
            m_sets[info.m_entitySet.m_entitySetId] = {&info, rule.m_severity,
                                                      info.MaxKeyPathDepth()};
    }
}

RealtimeSets::Finding RealtimeSets::Look(const wxString& key) const
{
    const bool wantsFiles = !m_type.m_keyMatch->GetEntityLeafType();
    const std::optional<FileKind> kind = GetFileKind(key);
    if (!kind)
        return {.exists = IsTransientError(errno), .isOtherKind = false};
    const bool exists = (kind == FileKind::File) == wantsFiles;
    return {.exists = exists, .isOtherKind = !exists};
}

Membership RealtimeSets::Examine(const wxString& key) const
{
    Membership membership;
    if (!AreOnDisk())
        return membership;

    const auto [exists, isOtherKind] = Look(key);
    membership.isOtherKind = isOtherKind;
    for (const long long id : m_type.IsIncluded(key).entitySetIds) {
        if (!Contains(id) || !WalkReaches(m_sets.at(id), key, false))
            continue;
        membership.wanted.insert(id);
        if (!WalkReaches(m_sets.at(id), key, true))
            continue;
        membership.reached.insert(id);
        if (exists)
            membership.present.insert(id);
    }
    return membership;
}

std::set<long long> RealtimeSets::Wanting(const wxString& key) const
{
    std::set<long long> wanted;
    if (!AreOnDisk())
        return wanted;
    for (const long long id : m_type.IsIncluded(key).entitySetIds) {
        if (Contains(id) && WalkReaches(m_sets.at(id), key, false))
            wanted.insert(id);
    }
    return wanted;
}

// A path also leads through links that a scan does not follow, as after "mv a b; ln -s b a". Such
// a link has taken the place of a directory since the changes of the path were made, and what was
// there has gone on with the directory: it is not there, but the set still wants it, until the
// records that tell where it went come.
bool RealtimeSets::WalkReaches(const Set& set, const wxString& key, bool throughLinks)
{
    const auto& row = static_cast<const CSqlDirectoryEntitySet&>(set.info->m_entitySet);
    const auto nextSeparator = [&](size_t after) { return key.find(L'/', after + 1); };

    size_t end = nextSeparator(row.GetSearchBase().length());
    if (row.GetSearchRegEx() && end != wxString::npos)
        end = nextSeparator(end);
    for (size_t depth = 2; end != wxString::npos; end = nextSeparator(end), ++depth) {
        if (depth > set.maxDepth || (throughLinks && !row.m_followLinks &&
                                     GetFileKind(key.Left(end)) == FileKind::LinkToDirectory))
            return false;
    }
    return true;
}

bool RealtimeSets::CheckOperationFilter(ChangeCode code, const CSqlEntity& entity,
                                        const char* traceChannel) const
{
    KIV_TRACE(traceChannel, "Check operation filter changeType %d, entitySetId %d", code,
              entity.m_entitySetId);
    const auto* set = dynamic_cast<const CSqlDirectoryEntitySet*>(&Get(entity.m_entitySetId));
    if (!set || set->m_operations.empty())
        return false;

    KIV_TRACE(traceChannel, "matched operations %s", set->m_operations);
    const char* operation = WordsFor(code).operation;
    if (set->m_operations.Contains(operation))
        return false;
    KIV_TRACE(traceChannel, "OperationFilter changeType %s for key %s entitySetId %d", operation,
              entity.m_key, entity.m_entitySetId);
    return true;
}

} // namespace KivPluginIm
