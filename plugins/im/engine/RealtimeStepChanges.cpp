#include "core/base/Clock.h"
#include "core/base/File.h"
#include "plugins/im/engine/RealtimeStep.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/stats/Statistics.h"

#include <charconv>

namespace KivPluginIm {

using namespace KivCore;

namespace {

CSqlEntity* FindVersion(std::map<long long, CSqlEntity>& versions, long long setId)
{
    const auto found = versions.find(setId);
    return found == versions.end() ? nullptr : &found->second;
}

} // namespace

RealtimeStep::GatherResult
RealtimeStep::ProcessRealtimeChange(ChangedKey& changed, const Detail& detail, bool isLastDetail)
{
    KIV_TRACE(m_trace, "Processing %s %s %s", ChangeName(detail.m_change), m_entityType,
              changed.key);
    switch (detail.m_change) {
    case ChangeCode::Create:
        HandleMadeDirectory(changed.key, detail);
        return ProcessArrival(changed, detail, isLastDetail);
    case ChangeCode::Update:
        return ProcessArrival(changed, detail, isLastDetail);
    case ChangeCode::Rename:
        return ProcessRename(changed, detail, isLastDetail);
    case ChangeCode::Delete:
        HandleDeletedEntity(changed.key, detail);
        ProcessDeletion(changed, detail);
        return GatherResult::Gathered;
    default:
        return GatherResult::Gathered;
    }
}

// The first half of an exchange sends the entity that it has displaced to the old key and brings
// the one from there, each with what its directory held, so that the two renames are told together
// and ahead of what has changed since; the second half finds that done. It is made a second half
// itself once it has, so that another attempt after a part has been committed does not exchange the
// versions back.
RealtimeStep::GatherResult RealtimeStep::ProcessRename(ChangedKey& changed, const Detail& detail,
                                                       bool isLastDetail)
{
    const bool isFirstHalf = detail.m_exchange == ExchangeHalf::First;
    Versions renamed = LoadRenamedVersions(changed.key, detail);
    // What the rename of the first directory carries below the key gets greater ids, and the
    // rename of the second passes over it.
    const std::optional<long long> exchangedUpToId =
        isFirstHalf && m_leafSets
            ? std::optional(m_db.ExecuteScalar(Sql("SELECT ifnull(max(", &CSqlEntity::m_entityId,
                                                   "),0) FROM ", Table<CSqlEntity>)))
            : std::nullopt;
    if (isFirstHalf) {
        for (auto& [setId, version] : LoadDisplacedVersions(changed.key, detail)) {
            // A version with the values of the one that the exchange brings, born with it, read the
            // key after the exchange, as the record of a directory made a moment before does: it
            // says nothing of what was displaced, which is read where it has gone. Two files made
            // in one tick of the clock are born together. Where the exchange brings no version, one
            // born as what the key holds now, and not as what the old key holds, was read so.
            const auto brought = renamed.find(setId);
            CSqlEntity copy;
            if (brought != renamed.end() ? IsBornWith(version, brought->second) &&
                                               HaveEqualAttributes(version, brought->second)
                                         : IsBornAsWhatIsAt(version, changed.key) &&
                                               !IsBornAsWhatIsAt(version, detail.m_keyCanonicalOld))
                InsertVersionWithoutAttributes(copy, setId, detail.m_keyCanonicalOld, detail);
            else
                InsertCopy(copy, version, detail.m_keyCanonicalOld, detail);
            RecordArrival({.renamed = &version}, copy, detail);
        }
        m_records.SettleExchange(changed.recordId);
    }
    const GatherResult result = ProcessArrival(changed, detail, isLastDetail, std::move(renamed));
    if (result != GatherResult::Gathered)
        return result;
    if (detail.m_exchange != ExchangeHalf::Second)
        HandleRenamedEntity(changed.key, detail, changed.recordId, exchangedUpToId);
    if (isFirstHalf) {
        Detail back = detail;
        back.m_keyCanonicalOld = changed.key;
        HandleRenamedEntity(detail.m_keyCanonicalOld, back, changed.recordId, exchangedUpToId);
    }
    if (detail.m_exchange == ExchangeHalf::None)
        HandleMadeDirectory(changed.key, detail);
    return result;
}

// Of what is at the key, the versions that go on to the old key: those of the sets that want it
// there. What would leave a set is replaced instead.
RealtimeStep::Versions RealtimeStep::LoadDisplacedVersions(const wxString& key,
                                                           const Detail& detail)
{
    const std::set<long long> wanted = m_sets.Examine(detail.m_keyCanonicalOld).wanted;
    Versions displaced = LoadCurrentVersions(m_entityType, key);
    std::erase_if(displaced, [&](const auto& version) { return !wanted.contains(version.first); });
    return displaced;
}

// Only the state after the last change can be read, and only while the entity is there. Any other
// gets a stand-in: a copy where a rename carries attributes along, else a version without any.
RealtimeStep::GatherResult RealtimeStep::ProcessArrival(ChangedKey& changed, const Detail& detail,
                                                        bool isLastDetail, Versions renamed)
{
    Versions replaced = LoadCurrentVersions(m_entityType, changed.key);
    Versions entities;
    if (isLastDetail) {
        const GatherResult result = CreateNewEntitiesForRealtimeChange(changed, entities);
        if (result != GatherResult::Gathered)
            return result;
    }

    for (const long long setId : changed.sets.wanted) {
        const Predecessors before{FindVersion(renamed, setId), FindVersion(replaced, setId)};
        bool isTakenByRenameOnto = false;
        if (const auto read = entities.find(setId);
            read != entities.end() && !IsReadOfChanged(changed, before, detail, read->second)) {
            m_scanner.DeleteEntity(read->second);
            entities.erase(read);
            isTakenByRenameOnto =
                m_records.IsRenameOntoPending(m_entityType, changed.key, changed.recordId);
        }
        if (!entities.contains(setId)) {
            // A change of unknown attributes is worth an event only for naming who made it, and
            // only where a scan would look. What a rename brought without a version of its own has
            // been carried on by its directory, and waits for the record that tells where. What a
            // rename onto the key, still to be processed, has replaced before it was read is that
            // rename's to tell, with what it brought.
            const bool isArrival =
                !before.replaced && detail.m_change == ChangeCode::Create && !isTakenByRenameOnto;
            const bool isTold = isArrival || (!isLastDetail && !detail.IsAnonymous());
            if (before.renamed)
                InsertCopy(entities[setId], *before.renamed, changed.key, detail);
            else if (IsReadWhereItWent(isLastDetail)) {
                SettleByRenameAway(before, detail);
                continue;
            } else if (isTold && changed.sets.reached.contains(setId))
                InsertVersionWithoutAttributes(entities[setId], setId, changed.key, detail);
            else
                continue;
        }
        CSqlEntity& entity = entities[setId];
        if (isLastDetail && IsHeldStandIn(setId, before, detail) && HasAttributes(entity))
            FillStandIn(*before.replaced, entity);
        else {
            if (!isLastDetail)
                HoldStandIn(setId, entity);
            RecordArrival(before, entity, detail);
        }
        renamed.erase(setId);
    }

    for (auto& [setId, leaving] : renamed)
        RecordDeletion(leaving, detail);
    return GatherResult::Gathered;
}

// Where the key has been renamed away since, no detail of the record reads it: the record of the
// rename reads the entity where it went, and tells what became of it there.
bool RealtimeStep::IsReadWhereItWent(bool isLastDetail) const
{
    return !isLastDetail && !m_isReadAhead;
}

// The entity that a rename brought to the key without a version of its own has moved on, and its
// next rename tells it as a creation where it went: nothing is told of it here. What it displaced
// is gone, unless the rename of a directory above has carried the entity itself to the key. The
// versions that the other changes found stay for that rename to carry along.
void RealtimeStep::SettleByRenameAway(Predecessors before, const Detail& detail)
{
    if (before.replaced && detail.m_change == ChangeCode::Rename &&
        detail.m_exchange == ExchangeHalf::None &&
        !HasComeByRenameFrom(*before.replaced, detail.m_keyCanonicalOld))
        RecordDeletion(*before.replaced, detail);
}

// What is read now may have come to the key after the change: the entity of a rename onto the key
// whose record is still to be processed (`echo >> n; mv b n`, or the second of two renames onto one
// name, `mv a n; mv b n`), which reads the key again. The read is the later rename's, unless the
// time of birth says that the entity has come back (`mv a n; mv n x; mv x n`). Else the read is the
// disk's word where the time of birth is not known or is the same. Where it differs from that of a
// directory that a rename moved, another has taken the key since, as the other of an exchange does
// (`mv d n; exchange n x`), by changes whose records the receiver may still hold: those read the
// key again, and the read is theirs. A rename whose directory the rename of the one above has
// carried to the key already finds it there.
bool RealtimeStep::IsReadOfChanged(const ChangedKey& changed, Predecessors before,
                                   const Detail& detail, const CSqlEntity& read)
{
    const CSqlEntity* was = nullptr;
    if (detail.m_change == ChangeCode::Update)
        was = before.replaced;
    else if (detail.m_change == ChangeCode::Rename)
        was = before.renamed ? before.renamed : before.replaced;
    if (!was)
        return !IsBornAfter(read, detail);
    const bool isRenameOntoPending =
        m_records.IsRenameOntoPending(m_entityType, changed.key, changed.recordId);
    // A file's rename keeps the disk's word unless another rename onto the key is still to be
    // processed, or the file there was born after the rename, which it cannot have moved.
    if (detail.m_change == ChangeCode::Rename && !m_leafSets) {
        if (IsBornAfter(read, detail))
            return false;
        if (!before.renamed || !isRenameOntoPending)
            return true;
    } else if (detail.m_change == ChangeCode::Rename) {
        // What a directory's rename moved, found as it was, is itself. A version that a scan read,
        // while records waited, may be of what came to the old key after their changes, and says
        // nothing of what the rename moved.
        if (!isRenameOntoPending &&
            (HaveEqualAttributes(*was, read) || WasSeenAfter(*was, detail) || WasReadByAScan(*was)))
            return true;
        // What it replaced is no entity that it moved.
        if (!before.renamed && !HasComeByRenameFrom(*was, detail.m_keyCanonicalOld))
            return true;
    }
    const auto [wasBorn, isBorn] = std::pair(BirthTime(*was), BirthTime(read));
    if (isRenameOntoPending)
        return !wasBorn.empty() && wasBorn == isBorn;
    return wasBorn.empty() || isBorn.empty() || wasBorn == isBorn;
}

// What was born after the change is no entity that the change made: another has taken the key
// since, as the other of an exchange does (`mkdir n; exchange n x`), by changes whose records the
// receiver may still hold, and those read the key again.
bool RealtimeStep::IsBornAfter(const CSqlEntity& read, const Detail& detail)
{
    const std::string born = BirthTime(read);
    long long bornAt = 0;
    return !born.empty() &&
           std::from_chars(born.data(), born.data() + born.size(), bornAt).ec == std::errc() &&
           FileTimestampToJTime(bornAt) > detail.m_whenChangedLast;
}

// One that an incremental scan read, as watch asks for while records wait. The real-time scan does
// not run meanwhile, and a rename gives what it copies on the time of its change only where that is
// later than the read: a version with the time of such a scan is that scan's read.
bool RealtimeStep::WasReadByAScan(const CSqlEntity& version)
{
    return m_selectComparingScanAt.Query(version.m_whenScanned).NextRow();
}

// Whether the two have one known time of birth, as the versions of one entity have.
bool RealtimeStep::IsBornWith(const CSqlEntity& version, const CSqlEntity& other)
{
    const std::string born = BirthTime(version);
    return !born.empty() && born == BirthTime(other);
}

// Whether the disk holds at the key what was born when the version was.
bool RealtimeStep::IsBornAsWhatIsAt(const CSqlEntity& version, const wxString& key)
{
    const std::string born = BirthTime(version);
    long long created = 0;
    return !born.empty() && GetFileTimestamps(key, nullptr, nullptr, &created, nullptr, nullptr) &&
           created != 0 && born == std::to_string(created);
}

// Empty where it is not known.
std::string RealtimeStep::BirthTime(const CSqlEntity& entity)
{
    Cursor row = m_selectBirthTime.Query(entity.m_entityId);
    const std::string time = row.NextRow() ? std::string(row.GetBytes(0)) : std::string();
    return time == "0" ? std::string() : time;
}

void RealtimeStep::ProcessDeletion(const ChangedKey& changed, const Detail& detail)
{
    for (auto& [setId, version] : LoadCurrentVersions(m_entityType, changed.key)) {
        const bool isNewcomer = m_sets.AreOnDisk() && changed.sets.present.contains(setId) &&
                                WasSeenAfter(version, detail);
        if (!isNewcomer)
            RecordDeletion(version, detail);
    }
}

// The versions at the old key. A newcomer there has a record of its own, which comes after this
// one. The first half of an exchange has brought those of its second.
RealtimeStep::Versions RealtimeStep::LoadRenamedVersions(const wxString& key, const Detail& detail)
{
    const wxString& oldKey = detail.m_keyCanonicalOld;
    if (detail.m_change != ChangeCode::Rename || oldKey.empty() || oldKey == key ||
        detail.m_exchange == ExchangeHalf::Second)
        return {};
    return LoadCurrentVersions(m_entityType, oldKey);
}

// A rename tells where the entity went, and an update what changed on the way, so that each change
// is told once: a copy of the renamed version stands for the entity as it was when it moved.
void RealtimeStep::RecordArrival(Predecessors before, CSqlEntity& entity, const Detail& detail)
{
    const auto [renamed, replaced] = before;
    if (!renamed) {
        if (replaced)
            RecordUpdate(*replaced, entity, detail);
        else if (!IsFiltered(ChangeCode::Create, entity)) {
            CountRuleHit(entity);
            Report(ChangeCode::Create, nullptr, &entity, detail);
        }
        return;
    }

    // Where either is without values, nothing is known to have changed.
    const bool hasChanged =
        HasAttributes(*renamed) && HasAttributes(entity) && !HaveEqualAttributes(*renamed, entity);
    CSqlEntity moved;
    if (hasChanged) {
        InsertCopy(moved, *renamed, entity.m_keyCanonical, detail);
        // A version's successor has a greater id.
        CSqlEntity changed;
        InsertCopy(changed, entity, entity.m_keyCanonical, detail);
        m_scanner.DeleteEntity(entity);
        entity.CopyFrom(changed);
    }
    CSqlEntity& arrived = hasChanged ? moved : entity;
    Supersede(*renamed, arrived.m_entityId);
    if (!IsFiltered(ChangeCode::Rename, arrived))
        Report(ChangeCode::Rename, renamed, &arrived, detail);

    if (replaced) {
        KIV_TRACE(m_trace, "Processing existing target for rename event with entity key '%s'",
                  entity.m_key);
        KIV_TRACE(m_trace,
                  "Updating existing target entity id %d with new identity id %d on key '%s'",
                  replaced->m_entityId, arrived.m_entityId, replaced->m_keyCanonical);
        Supersede(*replaced, arrived.m_entityId);
        Report(ChangeCode::Update, replaced, &arrived, detail);
    }
    if (hasChanged)
        RecordUpdate(moved, entity, detail);
}

void RealtimeStep::RecordUpdate(CSqlEntity& previous, CSqlEntity& entity, const Detail& detail)
{
    // A process that has ended cannot be read, but has not changed; its deletion is still to come.
    const bool hasEnded = !m_sets.AreOnDisk() && !HasAttributes(entity);
    if (hasEnded || HaveEqualAttributes(previous, entity)) {
        m_scanner.OnEntityUnchanged(entity, previous);
        KIV_TRACE(m_trace,
                  "%s '%s' %d was reported to be modified, but none of its monitored attributes "
                  "changed value",
                  m_entityType, entity.m_key, entity.m_entityId);
        m_scanner.DeleteEntity(entity);
        KIV_TRACE(m_trace,
                  "[Deleted] %s '%s' With Entity id %d  was reported to be modified, but none of "
                  "its monitored attributes changed value . this entity Deleted ",
                  m_entityType, entity.m_key, entity.m_entityId);
        return;
    }

    Supersede(previous, entity.m_entityId);
    if (!IsFiltered(ChangeCode::Update, entity))
        Report(ChangeCode::Update, &previous, &entity, detail);
    KIV_TRACE(m_trace,
              "[Saved] %s '%s' With Entity id  %d was reported to be modified,  its monitored "
              "attributes changed value . this entity Saved ",
              m_entityType, entity.m_key, entity.m_entityId);
}

void RealtimeStep::RecordDeletion(CSqlEntity& entity, const Detail& detail)
{
    Supersede(entity, CSqlEntity::kGone);
    if (!IsFiltered(ChangeCode::Delete, entity))
        Report(ChangeCode::Delete, &entity, nullptr, detail);
}

void RealtimeStep::Supersede(CSqlEntity& previous, long long successor)
{
    m_scanner.SetSupercededBy(previous, successor);
    KIV_TRACE(m_trace,
              "Existing %s entity with entityId %lld superceded by entityId %lld. Key is '%s'",
              previous.m_entityType, previous.m_entityId, successor, previous.m_key);
    CountRuleHit(previous);
    if (successor != CSqlEntity::kGone)
        IncEntitiesSupercededCount();
}

// A version without attributes that a detail makes stands for what the read that follows finds,
// where no other entity comes to the key in between: its events wait for that.
void RealtimeStep::HoldStandIn(long long setId, const CSqlEntity& entity)
{
    if (m_isReadAhead && !HasAttributes(entity))
        m_standIns[setId] = entity.m_entityId;
    else
        m_standIns.erase(setId);
}

// Only an update reads the entity that came by the details before it.
bool RealtimeStep::IsHeldStandIn(long long setId, Predecessors before, const Detail& detail) const
{
    const auto held = m_standIns.find(setId);
    return held != m_standIns.end() && detail.m_change == ChangeCode::Update && !before.renamed &&
           before.replaced && before.replaced->m_entityId == held->second;
}

// The stand-in takes the values of the read, and the events that it has waited with tell them.
void RealtimeStep::FillStandIn(CSqlEntity& standIn, CSqlEntity& read)
{
    m_copyAttributes.Execute(standIn.m_entityId, read.m_entityId);
    m_scanner.m_reporter->RememberCopy(standIn.m_entityId, read.m_entityId);
    m_scanner.m_statements->updateAttributeHash.Execute(read.m_attributeHash, read.m_whenScanned,
                                                        standIn.m_entityId);
    for (const HeldReport& held : m_heldReports) {
        for (CSqlEntity* version : {held.was.get(), held.is.get()}) {
            if (version && version->m_entityId == standIn.m_entityId) {
                version->m_attributeHash = read.m_attributeHash;
                version->m_whenScanned = read.m_whenScanned;
            }
        }
    }
    m_scanner.DeleteEntity(read);
    m_standIns.erase(standIn.m_entitySetId);
}

void RealtimeStep::TellHeldReports()
{
    m_standIns.clear();
    for (HeldReport& held : std::exchange(m_heldReports, {}))
        Report(held.code, held.was.get(), held.is.get(), held.detail);
}

void RealtimeStep::Report(ChangeCode code, const CSqlEntity* was, CSqlEntity* is,
                          const Detail& detail)
{
    if (!m_standIns.empty() || !m_heldReports.empty()) {
        const auto copy = [](const CSqlEntity* version) {
            auto held = version ? std::make_unique<CSqlEntity>() : nullptr;
            if (held)
                held->CopyFrom(*version);
            return held;
        };
        m_heldReports.push_back({code, copy(was), copy(is), detail});
        return;
    }
    m_scanner.ReportIntegrityEvent({.was = was,
                                    .is = is,
                                    .integrityRuleId = (is ? is : was)->m_integrityRuleId,
                                    .code = code,
                                    .recorded = detail.m_whenChangedFirst,
                                    .user = detail.m_user,
                                    .process = detail.m_process});
}

bool RealtimeStep::IsFiltered(ChangeCode code, const CSqlEntity& entity) const
{
    return SetsOf(entity.m_entityType).CheckOperationFilter(code, entity, m_trace);
}

} // namespace KivPluginIm
