#include "plugins/im/engine/RealtimeStep.h"

#include "core/base/Log.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

wxString SelectCurrentEntities(const wxString& keyCondition, const wxString& order = {})
{
    return Sql("SELECT * FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityType,
               "=?1 AND ", keyCondition, " AND ", &CSqlEntity::m_supercededBy, " ISNULL", order);
}

wxString SelectCurrentEntitiesByKey()
{
    return SelectCurrentEntities(
        Sql(&CSqlEntity::m_keyCanonical, "=?2"),
        Sql(" ORDER BY ", &CSqlEntity::m_keyCanonical, ",", &CSqlEntity::m_entityId));
}

wxString KeyAsCompared(bool caseSensitive)
{
    return Sql(&CSqlEntity::m_keyCanonical, caseSensitive ? "" : " COLLATE NOCASE");
}

// A page of those with keys up to but not including ?3, after the key ?2 and the id ?4.
wxString SelectCurrentEntitiesInRange(bool caseSensitive)
{
    const wxString key = KeyAsCompared(caseSensitive);
    return SelectCurrentEntities(
        Sql("(", key, ",", &CSqlEntity::m_entityId, ")>(?2,?4) AND ", key, "<?3"),
        Sql(" ORDER BY ", key, ",", &CSqlEntity::m_entityId, " LIMIT ",
            RealtimeStep::kDescendantsPerPage));
}

// The sets of those with keys from ?2 up to but not including ?3.
wxString SelectSetsInRange(bool caseSensitive)
{
    const wxString key = KeyAsCompared(caseSensitive);
    return Sql("SELECT DISTINCT ", &CSqlEntity::m_entitySetId, " FROM (",
               SelectCurrentEntities(Sql(key, ">=?2 AND ", key, "<?3")), ")");
}

wxString CopyAttributes()
{
    const wxString columns =
        Sql(&CSqlAttribute::m_name, ",", &CSqlAttribute::m_value, ",",
            &CSqlAttribute::m_friendlyValue, ",", &CSqlAttribute::m_internalValue);
    return Sql("INSERT INTO ", Table<CSqlAttribute>, "(", &CSqlAttribute::m_entityId, ",", columns,
               ") SELECT ?1,", columns, " FROM ", Table<CSqlAttribute>, " WHERE ",
               &CSqlAttribute::m_entityId, "=?2");
}

} // namespace

bool CIntegrityScanThread::OnProcessRealtimeChanges()
{
    if (RealtimeStep(*this).Run())
        AdvanceToStep(ScanStep::PostProcessing);
    return true;
}

RealtimeStep::RealtimeStep(CIntegrityScanThread& scanner)
    : m_scanner(scanner),
      m_db(*scanner.m_db),
      m_entityType(scanner.GetEntityType()),
      m_trace(scanner.GetTraceMask()),
      m_attributeHashNull(Digest(GatheredAttributes::kHashAlgorithm).Finish()),
      m_records(m_db, m_entityType, m_trace),
      m_sets(m_db, scanner.CreateEntitySetCollection(), scanner.GetPathFormat(scanner.GetDom())),
      m_selectCurrentEntitiesByKey(m_db.PreparePersistentStatement(SelectCurrentEntitiesByKey())),
      m_copyAttributes(m_db.PreparePersistentStatement(CopyAttributes()))
{
    const CSystemIntegrityKeyMatch& matcher = scanner.GetKeyMatcher();
    if (!matcher.GetEntityLeafType())
        return;
    m_leafSets.emplace(m_db, std::make_unique<CSqlFileEntitySets>(),
                       scanner.GetPathFormat(scanner.GetDom()));
    const bool caseSensitive = matcher.EntityKeysAreCaseSensitive();
    m_selectDescendants =
        m_db.PreparePersistentStatement(SelectCurrentEntitiesInRange(caseSensitive));
    m_selectSetsBelow = m_db.PreparePersistentStatement(SelectSetsInRange(caseSensitive));
}

// The records that come in meanwhile wait for the next step.
bool RealtimeStep::Run()
{
    const long long highestId = m_records.HighestId();
    for (;;) {
        const std::vector<wxString> keys = m_records.LoadKeys(highestId);
        if (keys.empty())
            return true;
        KIV_TRACE(m_trace, "Processing change records for %u different entities.", keys.size());
        for (const wxString& key : keys) {
            if (m_scanner.ShouldShutdown() || !ProcessKey(key))
                return false;
        }
    }
}

// A key whose database work keeps failing is given up, so that it holds back no other. A failure
// that every key would meet ends the step, and the keys keep their records for the next scanner.
bool RealtimeStep::ProcessKey(const wxString& key)
{
    for (m_failures = 0;;) {
        try {
            return ProcessRealtimeChanges(key);
        } catch (const wxSQLite3Exception& error) {
            m_scanner.RollbackTransaction();
            if (m_scanner.ShouldShutdown())
                return false;
            if (m_failures >= CIntegrityScanThread::kMaxRetries &&
                CIntegrityScanThread::ConcernsEveryKey(error))
                throw;
            m_scanner.PauseAfterDatabaseError(key);
            if (++m_failures > CIntegrityScanThread::kMaxRetries)
                break;
        }
    }

    LogWarning("Giving up on %s '%s' after %d consecutive failures", m_entityType, key, m_failures);
    m_scanner.BeginTransaction();
    CSqlRealtimeChangeDetails details;
    const Int64Set recordedSetIds = m_records.LoadAllDetails(key, details);
    LeaveToRescan(key, recordedSetIds, details);
    return true;
}

// Throws on a database error, after which the key keeps its records.
bool RealtimeStep::ProcessRealtimeChanges(const wxString& key)
{
    const StatsTimer timer;
    m_scanner.BeginTransaction();
    CSqlRealtimeChangeDetails details;
    const Int64Set recordedSetIds = m_records.LoadDetails(key, details);

    const GatherResult result = ApplyDetails(key, recordedSetIds, details);
    if (result != GatherResult::Gathered) {
        m_scanner.RollbackTransaction();
        if (result == GatherResult::Stopped)
            return false;
        // The entity cannot be read for now.
        m_scanner.BeginTransaction();
        LeaveToRescan(key, recordedSetIds, details);
        return true;
    }

    const int recordCount = m_records.Delete(key);
    m_scanner.CommitTransaction();
    KIV_TRACE_IF_SLOW(timer, "%u msec processing %d realtime change records for %s %s", recordCount,
                      m_entityType, key);
    return true;
}

RealtimeStep::GatherResult RealtimeStep::ApplyDetails(const wxString& key,
                                                      const Int64Set& recordedSetIds,
                                                      const CSqlRealtimeChangeDetails& details)
{
    ChangedKey changed{key, MembershipOf(key, recordedSetIds)};

    const Detail* last = nullptr;
    for (const Detail& detail : details)
        last = IsOperation(detail.m_change) ? &detail : last;

    m_vacatedKeys.clear();
    for (const Detail& detail : details) {
        if (detail.m_change == ChangeCode::BaseChanged) {
            KIV_TRACE(m_trace, "Processing BaseChanged %s %s", m_entityType, key);
            RequestRescan(m_entityType, recordedSetIds);
        } else if (const GatherResult result =
                       ProcessRealtimeChange(changed, detail, &detail == last);
                   result != GatherResult::Gathered) {
            return result;
        }
        IncMetric(Metric::kRealtimeEntityProcessed, 1);
    }
    return last && m_sets.AreOnDisk() ? Reconcile(changed, *last, details.size() == 1)
                                      : GatherResult::Gathered;
}

// What cannot be looked up is where the records say.
Membership RealtimeStep::MembershipOf(const wxString& key, const Int64Set& recordedSetIds) const
{
    if (m_sets.AreOnDisk())
        return m_sets.Examine(key);
    Membership sets;
    std::ranges::copy_if(recordedSetIds, std::inserter(sets.wanted, sets.wanted.end()),
                         std::bind_front(&RealtimeSets::Contains, &m_sets));
    sets.present = sets.wanted;
    return sets;
}

// Accounts for what has happened to a path since its last recorded change.
RealtimeStep::GatherResult RealtimeStep::Reconcile(ChangedKey& changed, const Detail& last,
                                                   bool isOnlyDetail)
{
    if (last.m_change == ChangeCode::Delete && !changed.sets.present.empty()) {
        const GatherResult result = ProcessArrival(changed, {ChangeCode::Update}, true);
        if (result != GatherResult::Gathered)
            return result;
    }

    // What vanished after a mere update waits for the record that tells whether it was renamed.
    const std::set<long long>& kept = isOnlyDetail && last.m_change == ChangeCode::Update
                                          ? changed.sets.wanted
                                          : changed.sets.present;
    for (auto& [setId, version] : LoadCurrentVersions(m_entityType, changed.key)) {
        if (!kept.contains(setId) && !m_records.IsRenamePending(m_entityType, changed.key))
            RecordDeletion(version, {ChangeCode::Delete});
    }
    return RefillVacatedKeys();
}

// The record of the newcomer at an old key may have been processed before the rename.
RealtimeStep::GatherResult RealtimeStep::RefillVacatedKeys()
{
    for (const wxString& key : std::exchange(m_vacatedKeys, {})) {
        if (m_records.HasRecord(key))
            continue;
        ChangedKey vacated{key, m_sets.Examine(key)};
        const GatherResult result = ProcessArrival(vacated, {ChangeCode::Update}, true);
        if (result != GatherResult::Gathered)
            return result;
    }
    return GatherResult::Gathered;
}

// For a change that reaches far. What this key has done so far stays done, and a failure leaves
// its records for another attempt.
void RealtimeStep::CommitPartIfDue()
{
    if (!m_scanner.IsCommitDue())
        return;
    m_scanner.CommitTransaction();
    m_scanner.BeginTransaction();
    m_failures = 0;
}

// Keeps what the key has as it is, and has a scan find what its records told: in the sets that
// select the key or the old key of one of its renames, and in those that hold what was below them.
// Commits the transaction, which the caller has begun.
void RealtimeStep::LeaveToRescan(const wxString& key, const Int64Set& recordedSetIds,
                                 const CSqlRealtimeChangeDetails& details)
{
    std::set<wxString> keys{key};
    for (const Detail& detail : details) {
        if (!detail.m_keyCanonicalOld.empty())
            keys.insert(detail.m_keyCanonicalOld);
    }

    std::map<wxString, Int64Set> sets;
    for (const wxString& changed : keys) {
        std::ranges::copy(MembershipOf(changed, recordedSetIds).wanted,
                          std::inserter(sets[m_entityType], sets[m_entityType].end()));
        for (auto& [entityType, below] : SetsBelow(changed))
            sets[entityType].merge(below);
    }
    for (const auto& [entityType, setIds] : sets)
        RequestRescan(entityType, setIds);

    m_records.Delete(key);
    m_scanner.CommitTransaction();
}

void RealtimeStep::RequestRescan(const wxString& entityType, const Int64Set& setIds)
{
    CSqlScanEntitySetId request;
    request.Set(request.m_entityType, entityType);
    for (const long long setId : setIds) {
        request.Set(request.m_entitySetId, setId);
        request.SQLInsert(m_db);
    }
}

} // namespace KivPluginIm
