#pragma once

#include "plugins/im/engine/RealtimeRecords.h"
#include "plugins/im/engine/RealtimeSets.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"

namespace KivPluginIm {

// The step of a real-time scan that turns change records into versions and events. A record is
// read and deleted in one transaction, which takes the records that follow as well, up to a
// thousand or a quarter of a second, unless another writer waits: a burst of changes costs a commit
// for many, and the receiver's move of new records waits for one record at most. A change that
// reaches below a directory commits in parts, so that a directory of any size takes no more memory
// than a few pages of its entries: what a part has done is durable and its events are sent, while
// the record stays until the last part, so that another attempt does the rest.
//
// A record that fails is undone with the records before it in its transaction, which are done
// again, each in a transaction of its own, so that the failure stays its own. One whose database
// work keeps failing, or whose entity cannot be read for now, leaves the previous versions as they
// are, and its key to a scan of its sets; the step goes on with the next.
//
// Records come late, and those of different keys in any order, but a record never tells of what
// happened to its key after the key, or a directory above it, was renamed away. They tell what
// happened, when and by whom; what is there now, the file system tells. So once the last record
// of a path is processed, each real-time set holds what a scan would find there, or the version of
// what has gone since the change that brought it, which waits for the record that says where it
// went. What a record tells of the time before a finished scan of its sets, that scan has settled.
// The versions in other sets are left to the scans.
class RealtimeStep
{
public:
    // How many entries below a directory are read at a time.
    static constexpr size_t kDescendantsPerPage = 256;
    // How many records, or events, a transaction takes at most, and for how long. Each commit
    // writes every page that it has changed again, the scattered ones of the indexes above all.
    static constexpr size_t kRecordsPerTransaction = 1024;
    static constexpr uint32_t kTransactionMs = 250;
    // How many records ahead of the one being processed the entity type may read their keys.
    static constexpr size_t kRecordsReadAhead = 128;

    explicit RealtimeStep(CIntegrityScanThread& scanner);

    // False when a stop request has ended it. The keys not yet done keep their records.
    bool Run();

private:
    using Detail = ChangeDetailColumns;
    using Record = RealtimeRecords::Record;
    using GatherResult = CIntegrityScanThread::GatherResult;
    // The current versions of a key by set id.
    using Versions = std::map<long long, CSqlEntity>;

    struct ChangedKey
    {
        const wxString& key;
        Membership sets;
        long long recordId; // of the record being processed
    };

    // An event held until the read that follows it in the record, with copies of its versions.
    struct HeldReport
    {
        ChangeCode code;
        std::unique_ptr<CSqlEntity> was;
        std::unique_ptr<CSqlEntity> is;
        Detail detail;
    };

    // The versions in one set that a new one follows. Either may be null.
    struct Predecessors
    {
        CSqlEntity* renamed;  // at the old key of a rename
        CSqlEntity* replaced; // at the key itself
    };

    // RealtimeStep.cpp
    size_t ReadAhead(const std::vector<Record>& records, size_t from, size_t end);
    bool ProcessRecord(const Record& record, bool isLast);
    std::optional<bool> Attempt(const Record& record, const std::function<bool()>& work,
                                bool mayGiveUp);
    bool RollBack();
    bool ProcessRealtimeChanges(const Record& record, bool isLast);
    bool IsCommitDue() const;
    void Commit();
    GatherResult ApplyDetails(const Record& record, const RealtimeRecords::Loaded& records);
    long long ScannedSince(const Int64Set& setIds);
    long long SettledUntil(const wxString& key, const RealtimeRecords::Loaded& loaded);
    static bool IsSettled(const Detail& detail, const RealtimeRecords::Loaded& loaded,
                          long long settledUntil);
    bool IsPendingUnsettled(const wxString& entityType, const wxString& key,
                            const wxString& renamedTo);
    Membership MembershipOf(const wxString& key, const Int64Set& recordedSetIds) const;
    bool IsLeftSince(const ChangedKey& changed, const Detail& last);
    GatherResult Reconcile(ChangedKey& changed, const Detail& last);
    bool CommitPartIfDue();
    void LeaveToRescan(const Record& record, const RealtimeRecords::Loaded& loaded);
    void RequestRescan(const wxString& entityType, const Int64Set& setIds);

    // RealtimeStepChanges.cpp
    GatherResult ProcessRealtimeChange(ChangedKey& changed, const Detail& detail,
                                       bool isLastDetail);
    GatherResult ProcessRename(ChangedKey& changed, const Detail& detail, bool isLastDetail);
    Versions LoadDisplacedVersions(const wxString& key, const Detail& detail);
    // `renamed` are the versions at the old key of a rename.
    GatherResult ProcessArrival(ChangedKey& changed, const Detail& detail, bool isLastDetail,
                                Versions renamed = {});
    bool IsReadWhereItWent(bool isLastDetail) const;
    void SettleByRenameAway(Predecessors before, const Detail& detail);
    void ProcessDeletion(const ChangedKey& changed, const Detail& detail);
    Versions LoadRenamedVersions(const wxString& key, const Detail& detail);
    void RecordArrival(Predecessors before, CSqlEntity& entity, const Detail& detail);
    void RecordUpdate(CSqlEntity& previous, CSqlEntity& entity, const Detail& detail);
    void RecordDeletion(CSqlEntity& entity, const Detail& detail);
    void Supersede(CSqlEntity& previous, long long successor);
    void Report(ChangeCode code, const CSqlEntity* was, CSqlEntity* is, const Detail& detail);
    bool IsFiltered(ChangeCode code, const CSqlEntity& entity) const;
    void HoldStandIn(long long setId, const CSqlEntity& entity);
    bool IsHeldStandIn(long long setId, Predecessors before, const Detail& detail) const;
    void FillStandIn(CSqlEntity& standIn, CSqlEntity& read);
    void TellHeldReports();
    bool IsReadOfChanged(const ChangedKey& changed, Predecessors before, const Detail& detail,
                         const CSqlEntity& read);
    bool IsBornAsWhatIsAt(const CSqlEntity& version, const wxString& key);
    std::string BirthTime(const CSqlEntity& entity);
    bool IsBornAfter(const CSqlEntity& read, const Detail& detail);
    bool IsBornWith(const CSqlEntity& version, const CSqlEntity& other);
    bool WasReadByAScan(const CSqlEntity& version);

    // RealtimeStepVersions.cpp
    Versions LoadCurrentVersions(const wxString& entityType, const wxString& key);
    GatherResult CreateNewEntitiesForRealtimeChange(ChangedKey& changed, Versions& entities);
    void InsertVersion(CSqlEntity& entity, long long setId, const wxString& key,
                       long long whenScanned);
    void InsertVersionWithoutAttributes(CSqlEntity& entity, long long setId, const wxString& key,
                                        const Detail& detail);
    // Of the entity that came to the key by the change.
    void InsertCopy(CSqlEntity& copy, const CSqlEntity& original, const wxString& key,
                    const Detail& detail);
    void Insert(CSqlEntity& entity);
    bool HasAttributes(const CSqlEntity& entity) const;
    bool WasSeenAfter(const CSqlEntity& entity, const Detail& detail) const;

    // RealtimeStepLinks.cpp
    GatherResult TellOtherNames(const Record& record, const RealtimeRecords::Loaded& loaded);
    std::optional<FileLinks::Identity> NotedFileOf(const wxString& key,
                                                   const CSqlRealtimeChangeDetails& details);
    std::vector<wxString> OtherNamesOnDisk(const FileLinks::Identity& identity,
                                           const wxString& key);
    void FindOtherNames(const FileLinks::Identity& identity, const wxString& key);
    GatherResult TellLinkedChange(const wxString& key, long long recordId, const Detail& update);

    // RealtimeStepDescendants.cpp
    void HandleRenamedEntity(const wxString& newKey, const Detail& detail, long long recordId,
                             std::optional<long long> exchangedUpToId = {});
    void HandleDeletedEntity(const wxString& key, const Detail& detail);
    void HandleMadeDirectory(const wxString& key, const Detail& detail);
    bool HasGoneUnseen(const CSqlEntity& descendant, const wxString& newKey, const Detail& detail,
                       long long recordId);
    void ForEachDepartedDescendant(const wxString& directory, const wxString& movedTo,
                                   const Detail& detail, long long upToId,
                                   const std::function<void(CSqlEntity&)>& visit);
    bool HasDeparted(const CSqlEntity& descendant, const wxString& directory, const Detail& detail,
                     const wxString& carriedTo);
    bool HasComeWith(const CSqlEntity& version, const wxString& directory);
    // Whether a rename brought the version to its key: it was not read there.
    bool HasComeByRename(const CSqlEntity& version);
    // Whether the entity of the version came to its key from the other key by a change no earlier
    // than this one.
    bool HasComeFrom(const CSqlEntity& version, const wxString& key, const Detail& detail);
    // Whether the version came to its key by a rename from the other key, and has stayed there.
    bool HasComeByRenameFrom(const CSqlEntity& version, const wxString& key);
    // By entity type, the real-time sets that hold a current version below the directory.
    std::map<wxString, Int64Set> SetsBelow(const wxString& directory);
    const RealtimeSets& SetsOf(const wxString& entityType) const;

    CIntegrityScanThread& m_scanner;
    KivCore::CSqliteDatabase& m_db;
    const wxString& m_entityType;
    const char* m_trace;
    const std::string m_attributeHashNull;

    RealtimeRecords m_records;
    RealtimeSets m_sets;
    // For a directory scanner, the sets of the files in its directories.
    std::optional<RealtimeSets> m_leafSets;
    KivCore::Statement m_selectCurrentEntitiesByKey;
    KivCore::Statement m_selectDescendants;
    KivCore::Statement m_selectSetsBelow;
    KivCore::Statement m_selectArrivalFrom;
    KivCore::Statement m_selectCameWithDirectory;
    KivCore::Statement m_selectArrivalByRename;
    KivCore::Statement m_copyAttributes;
    KivCore::Statement m_selectBirthTime;
    KivCore::Statement m_selectLastComparingScan;
    KivCore::Statement m_selectComparingScanAt;
    KivCore::Statement m_selectMadeByAScan; // the versions that an incremental scan made
    // By entity type and set, the start of the latest scan that has compared the set.
    std::map<std::pair<std::string_view, long long>, long long> m_lastComparingScans;

    // For a type whose entities may have several names: whether any is noted, and the files whose
    // names have all been looked for.
    bool m_mayHaveFileLinks = false;
    std::set<FileLinks::Identity> m_searchedFiles;
    KivCore::Statement m_selectCurrentKeys;

    // Whether the record reads its key after the detail being processed.
    bool m_isReadAhead = false;
    // By set, the version without attributes that a detail of the record has made, which the read
    // that follows fills in, and the events told meanwhile, which wait for that.
    std::map<long long, long long> m_standIns;
    std::vector<HeldReport> m_heldReports;

    // The failures of the present record since it began or last committed a part.
    int m_failures = 0;
    // The records whose work the open transaction holds, the present one last, and since when.
    std::vector<Record> m_transactionRecords;
    KivCore::Stopwatch m_transactionAge;
};

} // namespace KivPluginIm
