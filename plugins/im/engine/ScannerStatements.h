#pragma once

#include "core/database/SqliteDatabase.h"
#include "plugins/im/records/Entity.h"
#include "plugins/im/records/IntegrityRule.h"

#include <functional>
#include <span>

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
    // Entity ids, as many as `rows`: deletes those rows, or makes them current versions again.
    KivCore::Statement& DeleteEntities(size_t rows);
    KivCore::Statement& MakeCurrent(size_t rows);

    // Runs one of those over the items, kRowsPerStatement at a time and the rest one by one; `bind`
    // binds the parameters of one item. Returns the number of rows changed.
    static constexpr size_t kRowsPerStatement = 64;
    template <class Item, class Bind>
    int ExecuteForEach(KivCore::Statement& (ScannerStatements::*statement)(size_t rows),
                       std::span<const Item> items, const Bind& bind);

    // False when the entity has no attribute of that name.
    bool GetAttribute(long long entityId, const wxString& name, CSqlAttribute& attribute);

private:
    // By the number of rows, less one; each made when first wanted, from the text for that number.
    struct OfRows
    {
        std::function<wxString(size_t rows)> sql;
        std::vector<KivCore::Statement> statements;
    };
    KivCore::Statement& Get(OfRows& statements, size_t rows);

    KivCore::CSqliteDatabase& m_db;
    OfRows m_insertAttributes;
    OfRows m_insertEntities;
    OfRows m_deleteEntities;
    OfRows m_makeCurrent;
};

template <class Item, class Bind>
int ScannerStatements::ExecuteForEach(KivCore::Statement& (ScannerStatements::*statement)(size_t),
                                      std::span<const Item> items, const Bind& bind)
{
    const size_t whole = items.size() - items.size() % kRowsPerStatement;
    int changed = 0;
    for (size_t first = 0; first < items.size();) {
        const size_t count = first < whole ? kRowsPerStatement : 1;
        KivCore::Cursor cursor((this->*statement)(count));
        for (const Item& item : items.subspan(first, count))
            bind(cursor, item);
        changed += cursor.Execute();
        first += count;
    }
    return changed;
}

// False when there is no such rule; the record then holds only the id.
bool GetIntegrityRule(KivCore::CSqliteDatabase& db, long long ruleId, CSqlIntegrityRule& rule);

} // namespace KivPluginIm
