#pragma once

#include "core/database/SqliteDatabase.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/IntegrityRule.h"

namespace KivPluginIm {

// What a scanner runs for every entity, prepared once. Each is served by an index. "Marker" is the
// highest entity id at the start of the run.
struct ScannerStatements
{
    explicit ScannerStatements(KivCore::CSqliteDatabase& db);

    // Marker, checkpoint key, type: the run's rows after that key, by key.
    KivCore::Statement selectScanEntitiesAfterCheckpoint;
    // Marker, key, type, set id, rule id: the old rows that are not gone, oldest first.
    KivCore::Statement selectPreviousVersions;
    // Marker, type, digest name, its text: the ids of the current old rows with that content.
    KivCore::Statement selectContentHashMatch;
    // Marker, id of an old row: the run's rows that may be that entity under another key.
    KivCore::Statement selectRenameCandidates;
    // Marker, key, type: the old rows from that key on which the run has not seen, by key.
    KivCore::Statement selectUnseenVersions;
    // Entity id, type: the unresolved rename candidates after that row.
    KivCore::Statement selectLeftoverCandidates;
    // Entity id: name, value and friendly value of its attributes, by name.
    KivCore::Statement selectEntityAttributes;
    // Entity id, name.
    KivCore::Statement selectAttributeByName;

    // Hash, time, entity id.
    KivCore::Statement updateAttributeHash;
    // Value, entity id. Unlike updateEntity it leaves the index of keys alone.
    KivCore::Statement updateSupercededBy;

    // The records' own statements.
    KivCore::Statement insertEntity;
    KivCore::Statement updateEntity;
    KivCore::Statement deleteEntity;
    KivCore::Statement insertIntegrityEvent;
    KivCore::Statement updateSubscan;

    // The records' own inserts of that many rows at once: one statement costs less than as many
    // rows one at a time.
    KivCore::Statement& InsertAttributes(size_t rows);
    KivCore::Statement& InsertEntities(size_t rows);

    // False when the entity has no attribute of that name.
    bool GetAttribute(long long entityId, const wxString& name, CSqlAttribute& attribute);

private:
    // By the number of rows, less one; each made when first wanted.
    using Inserts = std::vector<KivCore::Statement>;
    KivCore::Statement& Insert(Inserts& inserts, const KivCore::XMLObject& record, size_t rows);

    KivCore::CSqliteDatabase& m_db;
    Inserts m_insertAttributes;
    Inserts m_insertEntities;
};

// False when there is no such rule; the record then holds only the id.
bool GetIntegrityRule(KivCore::CSqliteDatabase& db, long long ruleId, CSqlIntegrityRule& rule);

} // namespace KivPluginIm
