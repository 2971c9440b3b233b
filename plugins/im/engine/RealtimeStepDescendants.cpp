#include "core/base/File.h"
#include "plugins/im/engine/RealtimeStep.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

struct KeyRange
{
    wxString first;
    wxString beyond;
};

// The keys below a directory: from the first that begins with it and the separator, up to but not
// including the first that begins with it and the next character.
KeyRange RangeBelow(const CSystemIntegrityKeyMatch& matcher, const wxString& directory)
{
    const wchar_t separator = *matcher.GetEntityKeySeparator();
    return {directory + separator, directory + static_cast<wchar_t>(separator + 1)};
}

} // namespace

// Carries what was in a renamed directory over to the new name, where its set still wants it. What
// is not there now has moved on since, or gone, and a later record tells which, but for what only a
// scan found, which is told gone where no record tells of it, whatever holds its new name in the
// records: an entry that was there before the rename is another, and its own records tell where it
// has gone. Of an exchange, versions above `exchangedUpToId` have been carried here from the other
// directory already, and one whose new name is taken is left to its own record: the other
// directory's entry there is too, as is one that has come from its new name by a change no earlier
// than this one, which its own record has exchanged already. So is one whose new name has a record
// still to be processed that tells of an earlier change: the entry's own record, which comes after
// it, brings the entry there. An entry that is not carried, and whose rename that the directory
// owes is still to be processed, is left to that.
void RealtimeStep::HandleRenamedEntity(const wxString& newKey, const Detail& detail,
                                       long long recordId, std::optional<long long> exchangedUpToId)
{
    const wxString& oldKey = detail.m_keyCanonicalOld;
    const long long upToId = exchangedUpToId.value_or(std::numeric_limits<long long>::max());
    // What an exchange owes is not carried ahead of its own records.
    const bool isExchange = exchangedUpToId || detail.m_exchange != ExchangeHalf::None;
    const wxString movedTo = isExchange ? wxString() : newKey;
    ForEachDepartedDescendant(oldKey, movedTo, detail, upToId, [&](CSqlEntity& descendant) {
        const wxString key = newKey + descendant.m_keyCanonical.Mid(oldKey.length());
        if (exchangedUpToId && HasComeFrom(descendant, key, detail))
            return;
        const long long setId = descendant.m_entitySetId;
        const bool isWanted = SetsOf(descendant.m_entityType).Examine(key).wanted.contains(setId);
        if (isWanted && HasGoneUnseen(descendant, key, detail, recordId)) {
            RecordDeletion(descendant, detail);
            return;
        }
        if (isWanted && m_records.IsPendingBefore(descendant.m_entityType, key,
                                                  detail.m_whenChangedFirst, recordId))
            return;
        const bool isTaken = LoadCurrentVersions(descendant.m_entityType, key).contains(setId);
        // A version without values that the entry's own record renames is left to that, which
        // reads the entry where it has gone and tells the move with what it found.
        if (isWanted && !isTaken && !HasAttributes(descendant) &&
            m_records.IsRenamePendingTo(descendant.m_entityType, descendant.m_keyCanonical, key))
            return;
        if (isWanted && !isTaken) {
            CSqlEntity copy;
            InsertCopy(copy, descendant, key, detail);
            RecordArrival({.renamed = &descendant}, copy, detail);
        } else if (m_records.IsPending(descendant.m_entityType, descendant.m_keyCanonical)) {
            return;
        } else if (!isTaken || !exchangedUpToId) {
            RecordDeletion(descendant, detail);
        }
    });
}

// A directory that was moved out of sight takes its contents along.
void RealtimeStep::HandleDeletedEntity(const wxString& key, const Detail& detail)
{
    ForEachDepartedDescendant(key, {}, detail, std::numeric_limits<long long>::max(),
                              [&](CSqlEntity& descendant) { RecordDeletion(descendant, detail); });
}

// A directory made at the key, or renamed there, holds nothing that a scan recorded below it before
// but what the rename has carried there. What is not there now, and has no record of its own, went
// unseen: the scan found it in the directory a moment after it was made or came, and it had gone
// by the time the change engine listed the directory, or the records of where it went name it by
// the path that the change engine knew it by. Where the directory, or one above, has moved on
// since, the rename takes along what it holds.
void RealtimeStep::HandleMadeDirectory(const wxString& key, const Detail& detail)
{
    if (!m_leafSets || GetFileKind(key) != FileKind::Directory)
        return;
    for (wxString above = key; !above.empty(); above = above.BeforeLast(L'/')) {
        if (m_records.IsRenamePending(m_entityType, above))
            return;
    }
    ForEachDepartedDescendant(key, {}, detail, std::numeric_limits<long long>::max(),
                              [&](CSqlEntity& descendant) {
                                  if (m_selectMadeByAScan.Query(descendant.m_entityId).NextRow())
                                      RecordDeletion(descendant, detail);
                              });
}

// Whether what a scan found below a renamed directory, which is not where the rename took it, went
// unseen: the change engine, which tells the rename of each entry that it knows in the directory,
// tells none of it, and no record of the rename's time or later tells where it has gone. An entry
// of the other type at the new name is another.
bool RealtimeStep::HasGoneUnseen(const CSqlEntity& descendant, const wxString& newKey,
                                 const Detail& detail, long long recordId)
{
    return m_selectMadeByAScan.Query(descendant.m_entityId).NextRow() &&
           !SetsOf(descendant.m_entityType).Exists(newKey) &&
           !m_records.IsRenamePendingTo(descendant.m_entityType, descendant.m_keyCanonical,
                                        newKey) &&
           !m_records.IsPendingSince(descendant.m_entityType, newKey, detail.m_whenChangedFirst,
                                     recordId);
}

// Visits a page of the current versions below the directory at a time, and of them those that have
// departed, to the directory `movedTo` where it was renamed. After each it commits part of the key
// when that is due, and then reads on from there: another scanner may have taken the rest of the
// page meanwhile.
void RealtimeStep::ForEachDepartedDescendant(const wxString& directory, const wxString& movedTo,
                                             const Detail& detail, long long upToId,
                                             const std::function<void(CSqlEntity&)>& visit)
{
    if (!m_leafSets || directory.empty())
        return;

    const CSystemIntegrityKeyMatch& matcher = m_scanner.GetKeyMatcher();
    const auto [first, beyond] = RangeBelow(matcher, directory);
    for (const char* entityType : {matcher.GetEntityType(), matcher.GetEntityLeafType()}) {
        wxString afterKey = first;
        long long afterId = 0;
        for (bool isMore = true; isMore;) {
            CSqlEntitys page;
            const StatsTimer timer;
            page.SQLLoad(m_selectDescendants.Query(entityType, afterKey, beyond, afterId));
            KIV_TRACE_IF_SLOW(timer, "%u msec loading %u entity records for path rename handling",
                              page.size());
            isMore = page.size() == kDescendantsPerPage;
            for (CSqlEntity& descendant : page) {
                afterKey = descendant.m_keyCanonical;
                afterId = descendant.m_entityId;
                const wxString carriedTo =
                    movedTo.empty() ? wxString()
                                    : movedTo + descendant.m_keyCanonical.Mid(directory.length());
                if (descendant.m_entityId > upToId ||
                    !HasDeparted(descendant, directory, detail, carriedTo))
                    continue;
                visit(descendant);
                if (CommitPartIfDue()) {
                    isMore = true;
                    break;
                }
            }
        }
    }
}

// Recorded no later than the directory's change, not there any more, and without a record that
// tells what has become of it: those that came before the change are in the database by now. What
// was recorded after the change came to the name later, while the records that tell where it has
// gone since may still wait to settle. So may a version without values of the same millisecond,
// which the scanner of the other type may have made from a later record, as that of a file made
// under the old name at once and gone, and one that another rename of that millisecond brought,
// whose record was processed while the directory's waited, unless it came to its name with the
// directory. One read then was read before the rename: it was found under the old name. Where one
// that a rename brought was there first, the directory's rename owes a rename of its own for it.
// The rename onto `carriedTo` that the directory's rename owes for the descendant tells no more
// than the carry: its record finds the version there.
bool RealtimeStep::HasDeparted(const CSqlEntity& descendant, const wxString& directory,
                               const Detail& detail, const wxString& carriedTo)
{
    const RealtimeSets& sets = SetsOf(descendant.m_entityType);
    const long long changed = detail.m_whenChangedLast;
    const auto wasThereFirst = [&] {
        return HasComeByRename(descendant) ? HasComeWith(descendant, directory)
                                           : HasAttributes(descendant);
    };
    return sets.Contains(descendant.m_entitySetId) &&
           (descendant.m_whenScanned < changed ||
            (descendant.m_whenScanned == changed && wasThereFirst())) &&
           !IsPendingUnsettled(descendant.m_entityType, descendant.m_keyCanonical, carriedTo) &&
           !sets.Examine(descendant.m_keyCanonical).present.contains(descendant.m_entitySetId);
}

// Whether the version was brought to its key by the rename of a directory that brought the
// directory there as well.
bool RealtimeStep::HasComeWith(const CSqlEntity& version, const wxString& directory)
{
    const wxString relative = version.m_keyCanonical.Mid(directory.length());
    return m_selectCameWithDirectory.Query(version.m_entityId, relative, m_entityType, directory)
        .NextRow();
}

bool RealtimeStep::HasComeByRename(const CSqlEntity& version)
{
    return m_selectArrivalByRename.Query(version.m_entityId, version.m_keyCanonical).NextRow();
}

// The time of the version is that of the change that brought it, where that is later than the read.
bool RealtimeStep::HasComeFrom(const CSqlEntity& version, const wxString& key, const Detail& detail)
{
    return version.m_whenScanned >= detail.m_whenChangedLast && HasComeByRenameFrom(version, key);
}

bool RealtimeStep::HasComeByRenameFrom(const CSqlEntity& version, const wxString& key)
{
    return !key.empty() &&
           m_selectArrivalFrom.Query(version.m_entityId, version.m_keyCanonical, key).NextRow();
}

std::map<wxString, Int64Set> RealtimeStep::SetsBelow(const wxString& directory)
{
    std::map<wxString, Int64Set> sets;
    if (!m_leafSets || directory.empty())
        return sets;

    const CSystemIntegrityKeyMatch& matcher = m_scanner.GetKeyMatcher();
    const auto [first, beyond] = RangeBelow(matcher, directory);
    for (const char* entityType : {matcher.GetEntityType(), matcher.GetEntityLeafType()}) {
        for (Cursor row = m_selectSetsBelow.Query(entityType, first, beyond); row.NextRow();) {
            if (SetsOf(entityType).Contains(row.GetInt64(0)))
                sets[entityType].insert(row.GetInt64(0));
        }
    }
    return sets;
}

const RealtimeSets& RealtimeStep::SetsOf(const wxString& entityType) const
{
    return entityType == m_entityType ? m_sets : *m_leafSets;
}

} // namespace KivPluginIm
