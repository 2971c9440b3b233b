#include "plugins/im/engine/RealtimeStep.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// The keys of the type's current versions and their sets, each key's together.
wxString SelectCurrentKeys()
{
    return Sql("SELECT ", &CSqlEntity::m_keyCanonical, ",", &CSqlEntity::m_entitySetId, " FROM ",
               Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityType, "=?1 AND ",
               &CSqlEntity::m_supercededBy, " ISNULL ORDER BY ", &CSqlEntity::m_keyCanonical);
}

} // namespace

// A change made through one name of a file is a change of all its names. Each other name that the
// sets hold is read as though the same hand had updated it, and so is each where the key has gone
// or has lost its other names, through which it may have been changed just before. Where no file
// with other names has been noted, this costs the common file a look at an optional, and else a
// look-up of its key.
RealtimeStep::GatherResult RealtimeStep::TellOtherNames(const Record& record,
                                                        const RealtimeRecords::Loaded& loaded)
{
    std::optional<FileLinks::Read> read = std::exchange(m_scanner.m_linkedRead, std::nullopt);
    if (!m_scanner.m_fileLinks || (!read && !m_mayHaveFileLinks))
        return GatherResult::Gathered;
    m_mayHaveFileLinks = true;

    const long long settledUntil = SettledUntil(record.key, loaded);
    const Detail* last = nullptr;
    bool hasArrived = false;
    for (const Detail& detail : loaded.details) {
        if (!IsOperation(detail.m_change) || IsSettled(detail, loaded, settledUntil))
            continue;
        last = &detail;
        hasArrived |=
            detail.m_change == ChangeCode::Create || detail.m_change == ChangeCode::Rename;
    }
    if (!last)
        return GatherResult::Gathered;

    const bool isRead = read && read->key == record.key;
    const std::optional<FileLinks::Identity> identity =
        isRead ? read->identity : NotedFileOf(record.key, loaded.details);
    if (!identity)
        return GatherResult::Gathered;

    std::vector<wxString> names = OtherNamesOnDisk(*identity, record.key);
    // A name that the file had before it got this one was read with no other.
    if (isRead && hasArrived && names.size() + 1 < read->links &&
        m_searchedFiles.insert(*identity).second) {
        FindOtherNames(*identity, record.key);
        names = OtherNamesOnDisk(*identity, record.key);
    }
    // The file that the key had before it was replaced may have been changed through it first.
    if (isRead && read->replaced)
        std::ranges::move(OtherNamesOnDisk(*read->replaced, record.key), std::back_inserter(names));

    Detail update = *last;
    update.m_change = ChangeCode::Update;
    update.m_keyCanonicalOld.clear();
    for (const wxString& name : names) {
        if (const GatherResult result = TellLinkedChange(name, record.id, update);
            result != GatherResult::Gathered)
            return result;
    }
    m_scanner.m_linkedRead.reset();
    return GatherResult::Gathered;
}

// The file that the key had when it was last read with other names, or else the name that it was
// renamed from. The key is noted where it still has that file, so that a rename that follows finds
// it, and forgotten where it does not.
std::optional<FileLinks::Identity>
RealtimeStep::NotedFileOf(const wxString& key, const CSqlRealtimeChangeDetails& details)
{
    FileLinks& links = *m_scanner.m_fileLinks;
    std::optional<FileLinks::Identity> identity = links.Of(key);
    for (const Detail& detail : details) {
        if (!identity && detail.m_change == ChangeCode::Rename && !detail.m_keyCanonicalOld.empty())
            identity = links.Of(detail.m_keyCanonicalOld);
    }
    if (identity && m_scanner.IdentityOnDisk(key) == identity)
        links.Note(key, *identity);
    else if (identity)
        links.Forget(key);
    return identity;
}

// The names noted for the file that are still its own. Only the records of a name change what is
// noted of it: one on its way may need to know the file that the name had.
std::vector<wxString> RealtimeStep::OtherNamesOnDisk(const FileLinks::Identity& identity,
                                                     const wxString& key)
{
    std::vector<wxString> names = m_scanner.m_fileLinks->OtherNames(identity, key);
    std::erase_if(names,
                  [&](const wxString& name) { return m_scanner.IdentityOnDisk(name) != identity; });
    return names;
}

// Looks at each name that the real-time sets hold, once for each file that needs it in a step. A
// name noted with another file has a record on its way, which reads it.
void RealtimeStep::FindOtherNames(const FileLinks::Identity& identity, const wxString& key)
{
    if (!m_selectCurrentKeys)
        m_selectCurrentKeys = m_db.PreparePersistentStatement(SelectCurrentKeys());
    std::vector<wxString> found;
    std::optional<wxString> previous;
    for (Cursor row = m_selectCurrentKeys.Query(m_entityType); row.NextRow();) {
        wxString name = row.GetString(0);
        if (name == previous || !m_sets.Contains(row.GetInt64(1)))
            continue;
        if (name != key && m_scanner.IdentityOnDisk(name) == identity)
            found.push_back(name);
        previous = std::move(name);
    }
    KIV_TRACE(m_trace, "Found %u other names of %s", found.size(), key);
    for (const wxString& name : found)
        m_scanner.m_fileLinks->NoteUnknown(name, identity);
}

// Only a name that has versions in the sets is told of: what has none is new, and its own record
// is on the way. So is a name with a record still to be processed, which reads it.
RealtimeStep::GatherResult RealtimeStep::TellLinkedChange(const wxString& key, long long recordId,
                                                          const Detail& update)
{
    if (m_records.IsPending(m_entityType, key) || LoadCurrentVersions(m_entityType, key).empty())
        return GatherResult::Gathered;
    KIV_TRACE(m_trace, "Processing the change of %s %s through another name", m_entityType, key);
    // What cannot be read for now takes back only its own versions.
    m_db.ExecuteUpdate("SAVEPOINT linked");
    ChangedKey linked{key, m_sets.Examine(key), recordId};
    GatherResult result = ProcessArrival(linked, update, true);
    if (result == GatherResult::Gathered)
        result = Reconcile(linked, update);
    if (result == GatherResult::GivenUp) {
        m_db.ExecuteUpdate("ROLLBACK TO linked");
        RequestRescan(m_entityType, {linked.sets.wanted.begin(), linked.sets.wanted.end()});
        result = GatherResult::Gathered;
    }
    // Otherwise the whole transaction is taken back, or has been.
    if (result == GatherResult::Gathered)
        m_db.ExecuteUpdate("RELEASE linked");
    return result;
}

} // namespace KivPluginIm
