#pragma once

#include "core/host/Runnable.h"
#include "plugins/im/engine/EventReporter.h"
#include "plugins/im/engine/FileLinks.h"
#include "plugins/im/engine/GatheredAttributes.h"
#include "plugins/im/engine/ScanEntities.h"
#include "plugins/im/engine/ScannerStatements.h"
#include "plugins/im/engine/SkippedKeys.h"
#include "plugins/im/engine/StatsTimer.h"
#include "plugins/im/records/Scan.h"

#include <wx/filename.h>

#include <atomic>

namespace KivPluginIm {

class CEntitySetInfo;
class CSystemIntegrityKeyMatch;

// The thread that runs one subscan: it records a new version of every entity of its type, compares
// that with the previous version and reports the differences. A subclass for each entity type finds
// the entities and reads their attributes.
//
// A subscan may be cut off anywhere. Every change is accepted in the transaction that reports it,
// and the next scanner of the type first undoes whatever was left half done.
//
// Other threads may use the public members; everything else belongs to the scanner's own thread.
// Database failures throw and end the thread with the subscan unfinished.
class CIntegrityScanThread : public KivCore::CRunnable
{
public:
    static constexpr const char* s_TraceStats = Channel::kStats;
    static constexpr uint32_t s_StatsMinMsec = StatsTimer::kMinMs;

    // The scanner for the subscan's entity type, not yet started; null, with an error logged, for a
    // type that this host does not scan. `parent` may be null.
    static std::unique_ptr<CIntegrityScanThread>
    CreateIntegrityScanThread(const KivCore::CDom& dom, KivCore::CRunnable* parent,
                              std::unique_ptr<CSqlSubscan> subscan);

    static wxPathFormat GetPathFormat(const KivCore::CDom& dom);
    // The agent's own files lie there: nothing at or below it is scanned or heard of.
    static wxString GetWorkDirectory(const KivCore::CDom& dom);
    // "monitorLastModified" gives "lastModified"; a name without that prefix stays as it is.
    static wxString TrimAttributeName(const wxString& name);

    // Call before the start. Rows with a smaller id are the old ones, all others this run's.
    void SetHighestEntityIdAtStartOfScan(long long id) { m_highestEntityIdAtStartOfScan = id; }
    // Neither ever changes.
    long long GetScanId() const { return m_subscan->m_scanId; }
    const wxString& GetEntityType() const { return m_subscan->m_entityType; }

    // Set when the thread ends: the subscan has reached its last step, by success or by failure.
    std::atomic<bool> m_scanFinished = false;
    // Baseline until the thread has read its scan.
    std::atomic<ScanKind> m_scanKind = ScanKind::Baseline;

protected:
    using ScanStep = CSqlSubscan::ScanStep;

    CIntegrityScanThread(const KivCore::CDom& dom, std::unique_ptr<CSqlSubscan> subscan);

    // What every entity type supplies.

    virtual const char* GetTraceMask() const = 0;
    virtual const CSystemIntegrityKeyMatch& GetKeyMatcher() const = 0;
    virtual std::unique_ptr<KivCore::XMLObjectList> CreateEntitySetCollection() const = 0;
    // Calls RecordMatchedEntity for each entity of the set. True also when it ends early for a stop
    // request; false aborts the subscan.
    virtual bool MatchSet(const CEntitySetInfo& set, const CSqlIntegrityRule& rule) = 0;
    // Reads the entity once for all of its rows and calls GatherAttributesOfEntity. It may return
    // at any point once ShouldShutdown is true: nothing of the key is used then.
    virtual void GatherAttributes(const wxString& key, EntityInfoList& rows) = 0;
    // Calls WriteAttribute for the monitor flag `name`, if the entity has that attribute.
    virtual void RecordAttribute(const wxString& key, const wxString& name,
                                 const Int64Set& entityIds) = 0;

    // What an entity type may refine.

    // False aborts the subscan.
    virtual bool GatherAttributesWithResult(const wxString& key, EntityInfoList& rows);
    virtual void ClearEntityAttributeData();
    // Told, in order, of the rows of the keys that gathering is coming to, so that the entities may
    // be read ahead; and, where gathering goes back to its checkpoint, that those are dropped.
    virtual void OnRowsAhead(EntityInfoList::const_iterator first,
                             EntityInfoList::const_iterator end);
    virtual void OnRowsAheadDropped();
    virtual void OnEntityUnchanged(const CSqlEntity& newEntity, const CSqlEntity& previousEntity);
    // Calls WriteAttribute for one attribute of an external entity. False skips those after it.
    virtual bool ProcessExternalEntityAttribute(const CSqlEntity& entity, const Int64Set& entityIds,
                                                const CSqlAttribute& attribute);
    // Runs with the database open. False aborts the subscan.
    virtual bool OnThreadStartup();
    // Closes the database: an override releases its own statements first.
    void OnExit() override;

    // The steps. One that is done calls AdvanceToStep; false aborts the subscan through OnError.

    virtual bool OnInit();
    virtual bool OnResetSupersededBy();
    virtual bool OnMatchEntities();
    virtual bool OnProcessRealtimeChanges();
    virtual bool OnGatherAttributeValues();
    virtual bool OnProcessExternalEntities();
    virtual bool OnScanPostProcessing();
    virtual bool OnCustomStep(int step);
    virtual void OnError();

    bool ShouldShutdown() { return TestDestroy(); }
    // Stores the step, without a checkpoint, and commits the open transaction with it.
    void AdvanceToStep(ScanStep step);

    // The scanner's one write transaction; each of these does nothing where it is so already. The
    // progress in m_subscan is stored by a commit and taken back by a rollback.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // For a catch block: rolls back and writes the agent event.
    void RollbackAfterDatabaseError();
    // For long work such as reading a large file: commits what was done before, when that is due,
    // so that other writers need not wait. Not in a real-time scan, which commits only between
    // keys and between the entries below a directory.
    void CommitIfDue();

    // For matching.

    // Inserts a new version, as yet without attributes, and commits when that is due. The rows are
    // inserted some at a time, and all before a commit.
    void RecordMatchedEntity(const CSqlEntitySet& set, const CSqlIntegrityRule& rule,
                             const wxString& key, const wxString& keyCanonical);
    // Notes that the set is matched up to and including `key`, and commits when that is due.
    void SetMatchCheckpoint(const CSqlEntitySet& set, const wxString& key);
    // For a directory that cannot be listed for now: what the set holds below it keeps its previous
    // versions, and an agent event gives the reason. A scan that compares notes the directory, so
    // that the changes recorded below it are not taken as told.
    void GiveUpBelow(const CSqlEntitySet& set, const wxString& directory, const wxString& reason);
    // Negative when the checkpoint lies before the entity, positive when the entity was passed.
    int CompareCheckpointInfoToEntity(ScanStep step, const CSqlEntitySet& set,
                                      const wxString& key) const;

    // For gathering.

    enum class GatherResult
    {
        Gathered,
        Stopped,  // cut short by a stop request
        GivenUp,  // see GiveUpOnKey
        Vanished, // see NoteVanishedKey
        Failed    // the transaction has been rolled back
    };
    // Has the entity type gather one key. Only after Gathered may the rows be hashed or compared.
    GatherResult GatherKey(const wxString& key, EntityInfoList& rows);
    // For GatherAttributes, when the entity cannot be read for now: it keeps its previous version,
    // and an agent event gives the reason.
    void GiveUpOnKey(const wxString& reason) { m_reasonToGiveUp = reason; }
    // For GatherAttributes, when the entity has gone since it was matched: it counts as not seen.
    void NoteVanishedKey() { m_hasVanished = true; }
    // For GatherAttributes, when the entity is a file that has other names: see FileLinks. Others
    // are not noted.
    void NoteLinkedFile(const wxString& key, const FileLinks::Identity& identity,
                        unsigned long long links);
    // The file that has the name now, for a type whose entities may have several names.
    virtual std::optional<FileLinks::Identity> IdentityOnDisk(const wxString&) const
    {
        return std::nullopt;
    }
    // Begins the transaction and calls RecordAttribute for each entry.
    void GatherAttributesOfEntity(const wxString& key, const MapStringToInt64Set& attributes);
    // Holds the attribute in memory until SetAttributeHash or DoPerEntityIncrementalScanProcessing
    // stores it, or until the next key begins. `name` may be that of the monitor flag.
    void WriteAttribute(const wxString& name, const wxString& value, const wxString& friendlyValue,
                        const Int64Set& entityIds, const wxString& internalValue = {});
    // Stores the attributes that were written for the entity, their hash and the time.
    void SetAttributeHash(CSqlEntity& entity);
    // In place of SetAttributeHash, for a row that a scan has recorded: also compares it with its
    // previous version and reports the difference. An unchanged row is deleted instead of stored.
    void DoPerEntityIncrementalScanProcessing(CSqlEntity& entity);

    // See EventReporter. The caller holds the transaction, whose commit sends what it reports.
    void ReportIntegrityEvent(const EntityChange& change);
    // Writes that one column, in the record and in its row; without a value it becomes NULL.
    void SetSupercededBy(CSqlEntity& entity, std::optional<long long> successor);

    const std::unique_ptr<CSqlSubscan> m_subscan;
    long long m_highestEntityIdAtStartOfScan = 0;
    // From the start of the thread to its end.
    std::optional<KivCore::CSqliteDatabase> m_db;
    std::optional<ScannerStatements> m_statements;
    // Opened by the scanner of a type whose entities may have several names.
    std::optional<FileLinks> m_fileLinks;
    std::optional<SkippedKeys> m_skippedKeys;

    // The content of the entity being gathered, by which a renamed one is recognised. The digests
    // are raw, and empty unless they were computed.
    long long m_contentSize = 0;
    std::string m_md5;
    std::string m_sha1;
    std::string m_sha256;

private:
    friend class RealtimeStep;

    static constexpr uint32_t kCommitIntervalMs = 3000;
    // How long the write lock is kept from another thread that waits for it.
    static constexpr uint32_t kContendedCommitIntervalMs = 200;
    // How many documents and lines may wait for the commit, which sends them.
    static constexpr size_t kMaxWaitingEvents = 256;
    // How often in a row the database work of a key may fail before the key is given up.
    static constexpr int kMaxRetries = 5;

    // Giving up on a key does not get past such a failure: every other key meets it too.
    static bool ConcernsEveryKey(const wxSQLite3Exception& error);

    void OnRun() override;
    Int64Set LoadRulesLeftOut();
    void RunSteps();
    bool RunStep(ScanStep step);
    void RecordEndTime();
    bool OpenSystemIntegrityDb();
    void CloseSystemIntegrityDb();
    // For a catch block: writes the agent event and gives the database time to recover.
    void PauseAfterDatabaseError(const wxString& key);
    bool IsCommitDue() const;
    // The scan's limits as terms over the columns of an entity, each beginning with AND.
    wxString ScopeCondition() const;
    bool IsInScope(const CSqlEntitySet& set) const;
    std::unique_ptr<KivCore::XMLObjectList> LoadEntitySets();

    struct Failures
    {
        int count = 0;
        std::optional<wxString> pendingKey; // the last key that failed, until it is done
    };
    bool ProcessKey(const wxString& key, EntityInfoList& rows, Failures& failures);
    void OnDatabaseErrorInKey(const wxString& key, Failures& failures);
    void SkipKey(const wxString& key);
    // Whether the scan settles what the records of the keys that it reads tell of the time before.
    bool IsComparing() const;
    void DropRepeatedRows(EntityInfoList& rows);
    void HashAttributes(CSqlEntity& entity);
    void StoreAttributes(const CSqlEntity& entity);

    std::optional<std::string> AwaitExternalMessage(std::string_view queue);
    bool ProcessExternalEntity(CSqlEntity& entity);

    CSqlEntity* FindPreviousVersionOfEntity(const CSqlEntity& entity);
    std::optional<long long> FindRenameSource(const CSqlEntity& entity);
    std::optional<long long> FindMatchingContentHash(const CSqlEntity& entity, const char* hashName,
                                                     std::string_view digest);
    void DeleteEntity(const CSqlEntity& entity);
    bool DeleteIfArtifact(const CSqlEntity& row);
    void RecordCreation(CSqlEntity& created);
    void RecordSuccessor(CSqlEntity& previous, CSqlEntity& entity, ChangeCode code);

    bool ResolveInBatches(const std::function<KivCore::Cursor(const CSqlEntity& last)>& select,
                          const std::function<void(CSqlEntity&)>& resolve);
    bool ResolveUnseenVersions();
    void ResolveUnseenVersion(CSqlEntity& unseen);
    int LoadRenameCandidate(const CSqlEntity& unseen);
    void RecordDeletion(CSqlEntity& unseen);
    bool ResolveLeftoverCandidates();
    void RetireOlderVersions();
    void ForgetEarlierSkippedTrees();

    // The sets and rules that the scan is limited to; empty for no limit.
    Int64Set m_entitySetIds;
    Int64Set m_integrityRuleIds;
    // The rules whose sets of the type the scan passes over, whatever its limits.
    Int64Set m_rulesLeftOut;
    long long m_minContentSizeForRenameDetection = 17;

    std::optional<EventReporter> m_reporter;
    std::optional<KivCore::Transaction> m_transaction;
    KivCore::Stopwatch m_transactionAge;
    CSqlSubscan m_subscanAtBegin;

    GatheredAttributes m_attributes;
    std::optional<wxString> m_reasonToGiveUp;
    bool m_hasVanished = false;
    // Of the key gathered last, where that has other names.
    std::optional<FileLinks::Read> m_linkedRead;
    // The previous versions of the keys that were given up on, which a baseline must not retire.
    Int64Set m_keptVersions;

    void StoreMatchedEntities();
    // Deletes a new row whose entity has not changed, and makes its previous version current
    // again: for many rows at a time, and all before the commit.
    void DropUnchanged(const CSqlEntity& entity, const CSqlEntity& previous);
    void DropUnchangedEntities();

    // The matched rows not yet inserted are the first m_matchedCount; the others are kept for
    // reuse.
    std::vector<std::unique_ptr<CSqlEntity>> m_matched;
    size_t m_matchedCount = 0;
    // The ids of the new rows to drop, and of their previous versions.
    std::vector<long long> m_unchanged;
    std::vector<long long> m_unchangedPrevious;

    // Reused from one entity to the next.
    CSqlEntity m_previous;
    CSqlEntity m_surplus;
    CSqlEntity m_candidate;
};

} // namespace KivPluginIm
