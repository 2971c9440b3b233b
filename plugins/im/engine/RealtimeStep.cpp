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

// The start of the latest scan that has compared the set ?3 of the type ?1 and rule ?2 to the disk,
// and has finished: 0 where none has.
wxString SelectLastComparingScan()
{
    const auto ofScan = [](auto scanIdColumn, auto table) {
        return Sql("SELECT 1 FROM ", table, " WHERE ", scanIdColumn, "=s.", &CSqlScan::m_scanId);
    };
    const wxString rules =
        ofScan(&CSqlScanIntegrityRuleId::m_scanId, Table<CSqlScanIntegrityRuleId>);
    const wxString sets = ofScan(&CSqlScanEntitySetId::m_scanId, Table<CSqlScanEntitySetId>);
    return Sql("SELECT ifnull(max(s.", &CSqlScan::m_startTime, "),0) FROM ", Table<CSqlScan>,
               " s JOIN ", Table<CSqlSubscan>, " USING(", &CSqlScan::m_scanId, ") WHERE s.",
               &CSqlScan::m_incrementalScan, " IN (", static_cast<int>(ScanKind::Baseline), ",",
               static_cast<int>(ScanKind::Incremental), ") AND ", &CSqlSubscan::m_entityType,
               "=?1 AND ", Table<CSqlSubscan>, ".", &CSqlSubscan::m_endTime, ">0 AND (NOT EXISTS(",
               rules, ") OR EXISTS(", rules, " AND ", &CSqlScanIntegrityRuleId::m_integrityRuleId,
               "=?2)) AND (NOT EXISTS(", sets, ") OR EXISTS(", sets, " AND ",
               &CSqlScanEntitySetId::m_entityType, "=?1 AND ", &CSqlScanEntitySetId::m_entitySetId,
               "=?3))");
}

// Whether the entity of the version ?1 came to its key ?2 from the key ?3: its versions at the key
// lead back to one at the other.
wxString SelectArrivalFrom()
{
    const auto id = &CSqlEntity::m_entityId;
    const auto key = &CSqlEntity::m_keyCanonical;
    const auto successor = &CSqlEntity::m_supercededBy;
    return Sql("WITH RECURSIVE version(", id, ",", key, ") AS (SELECT ", id, ",", key, " FROM ",
               Table<CSqlEntity>, " WHERE ", id, "=?1 UNION ALL SELECT earlier.", id, ",earlier.",
               key, " FROM ", Table<CSqlEntity>, " earlier JOIN version ON earlier.", successor,
               "=version.", id, " AND earlier.", successor, ">0 WHERE version.", key,
               "=?2) SELECT 1 FROM version WHERE ", key, "=?3 LIMIT 1");
}

// Whether the version ?1 has come to its key by a rename from where the directory ?4 of the type ?3
// was before a rename to its key, at the same place below it, ?2.
wxString SelectCameWithDirectory()
{
    const auto successor = &CSqlEntity::m_supercededBy;
    const auto type = &CSqlEntity::m_entityType;
    const auto key = &CSqlEntity::m_keyCanonical;
    return Sql("SELECT 1 FROM ", Table<CSqlEntity>, " came, ", Table<CSqlEntity>, " directory, ",
               Table<CSqlEntity>, " was WHERE came.", successor, "=?1 AND came.", successor,
               ">0 AND directory.", type, "=?3 AND directory.", key, "=?4 AND was.", successor,
               "=directory.", &CSqlEntity::m_entityId, " AND was.", successor, ">0 AND was.", type,
               "=?3 AND was.", key, "||?2=came.", key);
}

// Whether the version ?1 has come to its key ?2 by a rename: the version that it follows is at
// another key.
wxString SelectArrivalByRename()
{
    const auto successor = &CSqlEntity::m_supercededBy;
    return Sql("SELECT 1 FROM ", Table<CSqlEntity>, " WHERE ", successor, "=?1 AND ", successor,
               ">0 AND ", &CSqlEntity::m_keyCanonical, "<>?2 LIMIT 1");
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
      m_copyAttributes(m_db.PreparePersistentStatement(CopyAttributes())),
      m_selectBirthTime(m_db.PreparePersistentStatement(
          Sql("SELECT ", &CSqlAttribute::m_value, " FROM ", Table<CSqlAttribute>, " WHERE ",
              &CSqlAttribute::m_entityId, "=?1 AND ", &CSqlAttribute::m_name, "='created'"))),
      m_selectLastComparingScan(m_db.PreparePersistentStatement(SelectLastComparingScan())),
      m_selectComparingScanAt(m_db.PreparePersistentStatement(
          Sql("SELECT 1 FROM ", Table<CSqlScan>, " WHERE ", &CSqlScan::m_incrementalScan, "=",
              static_cast<int>(ScanKind::Incremental), " AND ", &CSqlScan::m_startTime, "<=?1 AND ",
              &CSqlScan::m_endTime, ">=?1 LIMIT 1"))),
      m_selectMadeByAScan(m_db.PreparePersistentStatement(
          Sql("SELECT 1 FROM ", Table<CSqlScan>, " WHERE ", &CSqlScan::m_incrementalScan, "=",
              static_cast<int>(ScanKind::Incremental), " AND ",
              &CSqlScan::m_startingHighestExistingEntityId, "<?1 AND ",
              &CSqlScan::m_endingHighestExistingEntityId, ">?1 LIMIT 1")))
{
    m_scanner.m_reporter->RememberVersions();
    m_mayHaveFileLinks = scanner.m_fileLinks && !scanner.m_fileLinks->IsEmpty();
    m_selectArrivalFrom = m_db.PreparePersistentStatement(SelectArrivalFrom());
    const CSystemIntegrityKeyMatch& matcher = scanner.GetKeyMatcher();
    if (!matcher.GetEntityLeafType())
        return;
    m_leafSets.emplace(m_db, std::make_unique<CSqlFileEntitySets>(),
                       scanner.GetPathFormat(scanner.GetDom()));
    const bool caseSensitive = matcher.EntityKeysAreCaseSensitive();
    m_selectDescendants =
        m_db.PreparePersistentStatement(SelectCurrentEntitiesInRange(caseSensitive));
    m_selectSetsBelow = m_db.PreparePersistentStatement(SelectSetsInRange(caseSensitive));
    m_selectCameWithDirectory = m_db.PreparePersistentStatement(SelectCameWithDirectory());
    m_selectArrivalByRename = m_db.PreparePersistentStatement(SelectArrivalByRename());
}

// The records that come in meanwhile wait for the next step.
bool RealtimeStep::Run()
{
    const long long highestId = m_records.HighestId();
    for (;;) {
        const std::vector<Record> records = m_records.LoadRecords(highestId);
        if (records.empty())
            return true;
        KIV_TRACE(m_trace, "Processing %u change records.", records.size());
        size_t readAhead = 0;
        for (size_t next = 0; next < records.size(); ++next) {
            // In parts, so that the threads are woken once for many.
            if (readAhead < next + kRecordsReadAhead / 2)
                readAhead = ReadAhead(records, readAhead, next + kRecordsReadAhead);
            if (m_scanner.ShouldShutdown() ||
                !ProcessRecord(records[next], next + 1 == records.size()))
                return false;
        }
    }
}

// Tells the entity type of the keys of the records from `from` up to but not including `end`, so
// that it may read them on threads of its own. A read that begins now is of the disk after every
// change of these records, which were all in the database before; it stands for the record's own
// read only where the file has not changed since. A move from another directory is left out: the
// rename of its directory has most often carried the entity there already, and nothing is read.
// Returns where it ended.
size_t RealtimeStep::ReadAhead(const std::vector<Record>& records, size_t from, size_t end)
{
    EntityInfoList rows;
    for (end = std::min(end, records.size()); from < end; ++from) {
        if (records[from].isMovedAcross)
            continue;
        for (const long long setId : m_sets.Wanting(records[from].key)) {
            EntityInfo& row = rows.emplace_back();
            row.entity.Set(row.entity.m_keyCanonical, records[from].key);
            row.entitySet = &m_sets.Get(setId);
        }
    }
    if (!rows.empty())
        m_scanner.OnRowsAhead(rows.begin(), rows.end());
    return from;
}

// A record whose database work keeps failing is given up, so that it holds back no other. A
// failure that every record would meet, or that giving up meets as well, ends the step, and the
// records stay for the next scanner.
bool RealtimeStep::ProcessRecord(const Record& record, bool isLast)
{
    const auto process = [&] { return ProcessRealtimeChanges(record, isLast); };
    if (const std::optional<bool> processed = Attempt(record, process, true))
        return *processed;

    LogWarning("Giving up on %s '%s' after %d consecutive failures", m_entityType, record.key,
               m_failures);
    const auto giveUp = [&] {
        m_scanner.BeginTransaction();
        RealtimeRecords::Loaded loaded;
        m_records.LoadAllDetails(record.id, loaded);
        LeaveToRescan(record, loaded);
        return true;
    };
    return *Attempt(record, giveUp, false);
}

// Runs the work again after each database failure, which it rolls back, and gives what it returns:
// false once a stop request has ended it. None when it keeps failing and may be given up; one that
// may not, or whose failure every record would meet, throws the last error.
std::optional<bool> RealtimeStep::Attempt(const Record& record, const std::function<bool()>& work,
                                          bool mayGiveUp)
{
    for (m_failures = 0;;) {
        try {
            return work();
        } catch (const wxSQLite3Exception& error) {
            if (!RollBack() || m_scanner.ShouldShutdown())
                return false;
            if (m_failures >= CIntegrityScanThread::kMaxRetries &&
                (!mayGiveUp || CIntegrityScanThread::ConcernsEveryKey(error)))
                throw;
            m_scanner.PauseAfterDatabaseError(record.key);
            if (++m_failures > CIntegrityScanThread::kMaxRetries)
                return std::nullopt;
        }
    }
}

// Rolls back the open transaction, with the work of the records before the present one, the last
// that it holds. Those are done again, each in a transaction of its own, so that what fails is the
// present record's alone. False once a stop request has ended that.
bool RealtimeStep::RollBack()
{
    m_scanner.RollbackTransaction();
    m_standIns.clear();
    m_heldReports.clear();
    std::vector<Record> before = std::exchange(m_transactionRecords, {});
    if (!before.empty())
        before.pop_back();

    const int failures = m_failures;
    const bool isDone = std::ranges::all_of(before, [&](const Record& record) {
        return !m_scanner.ShouldShutdown() && ProcessRecord(record, true);
    });
    m_failures = failures;
    return isDone;
}

// Throws on a database error, after which the record stays. Commits once the transaction holds
// enough records or has been open long enough, and after the last record that the caller has.
bool RealtimeStep::ProcessRealtimeChanges(const Record& record, bool isLast)
{
    const StatsTimer timer;
    m_scanner.BeginTransaction();
    if (m_transactionRecords.empty())
        m_transactionAge.Restart();
    m_transactionRecords.push_back(record);
    RealtimeRecords::Loaded loaded;
    m_records.LoadDetails(record.id, loaded);

    GatherResult result = ApplyDetails(record, loaded);
    if (result == GatherResult::Gathered)
        result = TellOtherNames(record, loaded);
    if (result != GatherResult::Gathered) {
        if (!RollBack() || result == GatherResult::Stopped)
            return false;
        // The entity cannot be read for now.
        m_scanner.BeginTransaction();
        LeaveToRescan(record, loaded);
        return true;
    }

    m_records.Delete(record.id);
    if (isLast || IsCommitDue())
        Commit();
    KIV_TRACE_IF_SLOW(timer, "%u msec processing %u realtime change records for %s %s",
                      loaded.details.size(), m_entityType, record.key);
    return true;
}

// Another writer that waits, the receiver moving records above all, is let in at once: the host's
// change engine may wait with it.
bool RealtimeStep::IsCommitDue() const
{
    return m_transactionRecords.size() >= kRecordsPerTransaction ||
           m_scanner.m_reporter->WaitingCount() >= kRecordsPerTransaction ||
           m_transactionAge.ElapsedMs() >= kTransactionMs || m_db.IsWriterWaiting() ||
           m_scanner.ShouldShutdown();
}

void RealtimeStep::Commit()
{
    m_scanner.CommitTransaction();
    m_transactionRecords.clear();
}

RealtimeStep::GatherResult RealtimeStep::ApplyDetails(const Record& record,
                                                      const RealtimeRecords::Loaded& records)
{
    const wxString& key = record.key;
    const CSqlRealtimeChangeDetails& details = records.details;
    ChangedKey changed{key, MembershipOf(key, records.setIds), record.id};
    const long long settledUntil = SettledUntil(key, records);
    const auto isSettled = [&](const Detail& detail) {
        return IsSettled(detail, records, settledUntil);
    };

    const Detail* last = nullptr;
    for (const Detail& detail : details)
        last = IsOperation(detail.m_change) && !isSettled(detail) ? &detail : last;
    // Where the key has been renamed away since, what is there now came later, and has a record of
    // its own: the entity that these details tell of is not read, and the rename takes it along.
    const bool isLeftSince = last && IsLeftSince(changed, *last);
    const Detail* read = isLeftSince ? nullptr : last;
    m_isReadAhead = read != nullptr;

    for (const Detail& detail : details) {
        if (isSettled(detail)) {
            KIV_TRACE(m_trace, "%s %s %s is settled by a scan", ChangeName(detail.m_change),
                      m_entityType, key);
        } else if (detail.m_change == ChangeCode::BaseChanged) {
            KIV_TRACE(m_trace, "Processing BaseChanged %s %s", m_entityType, key);
            RequestRescan(m_entityType, records.setIds);
        } else if (const GatherResult result =
                       ProcessRealtimeChange(changed, detail, &detail == read);
                   result != GatherResult::Gathered) {
            return result;
        }
        IncMetric(Metric::kRealtimeEntityProcessed, 1);
    }
    TellHeldReports();
    if (!last || !m_sets.AreOnDisk())
        return GatherResult::Gathered;
    return isLeftSince ? GatherResult::Gathered : Reconcile(changed, *last);
}

// What changed before a scan of every set that the record names is settled: the scan has told what
// it left, and where it went. An update that condensing has passed over came later than the last
// detail, and keeps that open: the scan may have read the key before it.
bool RealtimeStep::IsSettled(const Detail& detail, const RealtimeRecords::Loaded& loaded,
                             long long settledUntil)
{
    const CSqlRealtimeChangeDetails& details = loaded.details;
    const bool isLast = &detail == &details[details.size() - 1];
    return (isLast ? std::max(detail.m_whenChangedLast, loaded.lastChanged)
                   : detail.m_whenChangedLast) < settledUntil;
}

// What the records of the key tell of the time before this is settled; 0 where a scan that would
// settle some of it gave up on the key, and has told nothing of it. Few records wait through a
// scan, so the key is looked up only for those.
long long RealtimeStep::SettledUntil(const wxString& key, const RealtimeRecords::Loaded& loaded)
{
    const long long since = ScannedSince(loaded.setIds);
    const bool wouldSettle = std::ranges::any_of(
        loaded.details, [&](const Detail& detail) { return IsSettled(detail, loaded, since); });
    return wouldSettle && m_scanner.m_skippedKeys->Contains(key, loaded.setIds) ? 0 : since;
}

// Whether a record still to be processed tells what has become of the key, as IsPending finds one,
// of which a scan has not settled every change: such a record tells nothing. Another scanner may
// still have to get to it while a directory's change that came later is processed, and what the
// scan found at the key since is this one's to tell of.
bool RealtimeStep::IsPendingUnsettled(const wxString& entityType, const wxString& key,
                                      const wxString& renamedTo)
{
    if (!m_records.IsPending(entityType, key, renamedTo))
        return false;
    return std::ranges::any_of(m_records.PendingOf(entityType, key, renamedTo), [&](long long id) {
        RealtimeRecords::Loaded loaded;
        m_records.LoadAllDetails(id, loaded);
        if (loaded.details.empty())
            return false;
        const long long settledUntil = SettledUntil(loaded.details[0].m_keyCanonical, loaded);
        for (const Detail& detail : loaded.details) {
            if (!IsSettled(detail, loaded, settledUntil))
                return true;
        }
        return false;
    });
}

// Only for what is on disk. What the first half of an exchange displaced has left with the second,
// but the entity that the first half brought has not.
bool RealtimeStep::IsLeftSince(const ChangedKey& changed, const Detail& last)
{
    return m_sets.AreOnDisk() &&
           m_records.IsRenamePending(m_entityType, changed.key,
                                     last.m_exchange == ExchangeHalf::First ? last.m_keyCanonicalOld
                                                                            : wxString());
}

// The latest start of a scan that has compared a set, the earliest of those of the sets; 0 where
// one has not been compared since the records began.
long long RealtimeStep::ScannedSince(const Int64Set& setIds)
{
    std::optional<long long> since;
    for (const long long setId : setIds) {
        for (const RealtimeSets* sets : {&m_sets, m_leafSets ? &*m_leafSets : nullptr}) {
            if (!sets || !sets->Contains(setId))
                continue;
            const CSqlEntitySet& set = sets->Get(setId);
            const auto [known, isNew] =
                m_lastComparingScans.try_emplace({set.GetEntityType(), setId});
            if (isNew) {
                Cursor row = m_selectLastComparingScan.Query(set.GetEntityType(),
                                                             set.m_integrityRuleId, setId);
                known->second = row.NextRow() ? row.GetInt64(0) : 0;
            }
            since = std::min(since.value_or(known->second), known->second);
        }
    }
    return since.value_or(0);
}

// What cannot be looked up is where the records say.
Membership RealtimeStep::MembershipOf(const wxString& key, const Int64Set& recordedSetIds) const
{
    if (m_sets.AreOnDisk())
        return m_sets.Examine(key);
    Membership sets;
    std::ranges::copy_if(recordedSetIds, std::inserter(sets.wanted, sets.wanted.end()),
                         std::bind_front(&RealtimeSets::Contains, &m_sets));
    sets.reached = sets.present = sets.wanted;
    return sets;
}

// Accounts for what has happened to a path since its last recorded change. What has gone since a
// change that brought it has moved on, or gone with its directory, and a record that tells which
// comes later: the version waits for it, so that a move is not told as a deletion.
RealtimeStep::GatherResult RealtimeStep::Reconcile(ChangedKey& changed, const Detail& last)
{
    if (last.m_change == ChangeCode::Delete && !changed.sets.present.empty()) {
        // One born after the deletion has come by changes whose records are still to come, where
        // the change engine has seen it there: one that it never saw had gone before it looked.
        const long long now = TimeNowMillis();
        const GatherResult result =
            ProcessArrival(changed, {ChangeCode::Update, now, last.m_whenChangedLast}, true);
        if (result != GatherResult::Gathered)
            return result;
    }

    // Decided from the one look that the records were processed with: a name that was away then
    // and is back by now has come back by changes whose records are still to come. One that held
    // what no set takes had nothing at it that moved on. Where every set keeps the key, as most
    // often, no version is left to account for.
    const std::set<long long>& kept =
        last.m_change == ChangeCode::Delete || changed.sets.isOtherKind ? changed.sets.present
                                                                        : changed.sets.wanted;
    if (kept.size() == m_sets.Count() || IsLeftSince(changed, last))
        return GatherResult::Gathered;
    for (auto& [setId, version] : LoadCurrentVersions(m_entityType, changed.key)) {
        if (!kept.contains(setId))
            RecordDeletion(version, {ChangeCode::Delete});
    }
    return GatherResult::Gathered;
}

// For a change that reaches far. What this key has done so far stays done, and a failure leaves
// its records for another attempt. Returns whether it has committed, after which other writers
// may have changed what was read before.
bool RealtimeStep::CommitPartIfDue()
{
    if (!m_scanner.IsCommitDue())
        return false;
    TellHeldReports();
    const Record present = m_transactionRecords.back();
    Commit();
    m_transactionRecords.push_back(present);
    m_scanner.BeginTransaction();
    m_failures = 0;
    return true;
}

// Keeps what the key has as it is, and has a scan find what its records told: in the sets that
// select the key or the old key of one of its renames, and in those that hold what was below them.
// Commits the transaction, which the caller has begun.
void RealtimeStep::LeaveToRescan(const Record& record, const RealtimeRecords::Loaded& loaded)
{
    std::set<wxString> keys{record.key};
    for (const Detail& detail : loaded.details) {
        if (!detail.m_keyCanonicalOld.empty())
            keys.insert(detail.m_keyCanonicalOld);
    }

    std::map<wxString, Int64Set> sets;
    for (const wxString& changed : keys) {
        std::ranges::copy(MembershipOf(changed, loaded.setIds).wanted,
                          std::inserter(sets[m_entityType], sets[m_entityType].end()));
        for (auto& [entityType, below] : SetsBelow(changed))
            sets[entityType].merge(below);
    }
    for (const auto& [entityType, setIds] : sets)
        RequestRescan(entityType, setIds);

    m_records.Delete(record.id);
    Commit();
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
