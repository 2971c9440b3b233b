/*
 * Prepares the SQL that scanning runs and keeps it for reuse. Statements of fixed text are
 * prepared in the constructor from shared fragments; those for many rows differ in text by the
 * number of rows, so Get prepares each on the first call for its number. The selects read the
 * successor column as a state: null for a current version, 0 for an unseen one, above 0 for the id
 * of another row.
 */
#include "plugins/im/engine/ScannerStatements.h"

#include "plugins/im/records/IntegrityEvent.h"
#include "plugins/im/records/Scan.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// "(?,?,?)" for three.
wxString Parameters(size_t count)
{
    wxString list = "(?";
    for (size_t i = 1; i < count; ++i)
        list << ",?";
    return list + ')';
}

} // namespace

ScannerStatements::ScannerStatements(CSqliteDatabase& db)
    : m_db(db),
      m_insertAttributes{
          [](size_t rows) { return CSqlAttribute().GetSQLInsertStatement({}, rows); }},
      m_insertEntities{[](size_t rows) { return CSqlEntity().GetSQLInsertStatement({}, rows); }},
      m_deleteEntities{[](size_t rows) {
          return Sql("DELETE FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityId, " IN ",
                     Parameters(rows));
      }},
      m_makeCurrent{[](size_t rows) {
          return Sql("UPDATE ", Table<CSqlEntity>, " SET ", &CSqlEntity::m_supercededBy,
                     "=NULL WHERE ", &CSqlEntity::m_entityId, " IN ", Parameters(rows));
      }}
{
    const auto prepare = [&](const auto&... pieces) {
        return db.PreparePersistentStatement(Sql(pieces...));
    };
    const wxString id = Sql(&CSqlEntity::m_entityId);
    const wxString type = Sql(&CSqlEntity::m_entityType);
    const wxString key = Sql(&CSqlEntity::m_keyCanonical);
    const wxString successor = Sql(&CSqlEntity::m_supercededBy);
    const wxString name = Sql(&CSqlAttribute::m_name);
    const wxString value = Sql(&CSqlAttribute::m_value);
    const wxString entities = Sql("SELECT * FROM ", Table<CSqlEntity>, " WHERE ");
    const wxString ofEntity = Sql(" FROM ", Table<CSqlAttribute>, " WHERE ", id, "=?1");
    const wxString update = Sql("UPDATE ", Table<CSqlEntity>, " SET ");

    // A unary plus keeps the planner from choosing an index for that term.
    selectScanEntitiesAfterCheckpoint = prepare(entities, "+", id, ">?1 AND ", key, ">?2 AND ",
                                                type, "=?3 ORDER BY ", key, ",", id);
    // Finds the older rows of a key in one set under one rule, be they current, unseen or
    // superseded: null counts as 0 here, and a negative successor shuts a row out.
    selectPreviousVersions =
        prepare(entities, id, "<?1 AND ", key, "=?2 AND ifnull(", successor, ",0)>=0 AND ", type,
                "=?3 AND ", &CSqlEntity::m_entitySetId, "=?4 AND ", &CSqlEntity::m_integrityRuleId,
                "=?5 ORDER BY ", id);
    // The test for above 0 keeps a ?2 of 0 or less from matching rows whose successor is a mark
    // and not an id.
    selectRenameCandidates =
        prepare(entities, id, ">?1 AND ", successor, "=?2 AND ", successor, ">0 ORDER BY ", id);
    // Unlike the select after a checkpoint, this one takes in the key ?2 itself.
    selectUnseenVersions = prepare(entities, "+", id, "<?1 AND ", key, ">=?2 AND ", type,
                                   "=?3 AND ", successor, "=0 ORDER BY ", key, ",", id);
    // The pluses leave the range of ids to lead the search, so that only rows newer than ?1 need
    // be looked at.
    selectLeftoverCandidates =
        prepare(entities, id, ">?1 AND +", type, "=?2 AND +", successor, ">0 ORDER BY ", id);

    // The first terms are those of the index of digests, which holds only their beginnings. The
    // newest rows come first, as the older ones are mostly superseded.
    const wxString isDigest = Sql("(", name, "='md5' OR ", name, "='sha1' OR ", name, "='sha256')");
    // CROSS JOIN makes SQLite go through the attributes first. The first eight characters only
    // narrow the search, and the whole value decides: for 'a1b2c3d4ff' the value 'a1b2c3d4ee' is
    // found by its beginning and then refused. The last test lets in both current and unseen
    // versions.
    selectContentHashMatch =
        prepare("SELECT a.", id, " FROM ", Table<CSqlAttribute>, " a CROSS JOIN ",
                Table<CSqlEntity>, " e USING (", id, ") WHERE ", isDigest, " AND substr(", value,
                ",1,8)=substr(?4,1,8) AND a.", id, "<?1 AND +", type, "=?2 AND +", name,
                "=?3 AND +", value, "=?4 AND ifnull(", successor, ",0)=0 ORDER BY a.", id, " DESC");

    selectEntityAttributes = prepare("SELECT ", name, ",", value, ",",
                                     &CSqlAttribute::m_friendlyValue, ofEntity, " ORDER BY ", name);
    selectAttributeByName = prepare("SELECT *", ofEntity, " AND ", name, "=?2");
    updateAttributeHash = prepare(update, &CSqlEntity::m_attributeHash, "=?1,",
                                  &CSqlEntity::m_whenScanned, "=?2 WHERE ", id, "=?3");
    updateSupercededBy = prepare(update, successor, "=?1 WHERE ", id, "=?2");

    const CSqlEntity entity;
    insertEntity = prepare(entity.GetSQLInsertStatement());
    updateEntity = prepare(entity.GetSQLUpdateStatement());
    deleteEntity = prepare(entity.GetSQLDeleteStatement());
    insertIntegrityEvent = prepare(CSqlIntegrityEvent().GetSQLInsertStatement());
    updateSubscan = prepare(CSqlSubscan().GetSQLUpdateStatement());
}

Statement& ScannerStatements::InsertAttributes(size_t rows)
{
    return Get(m_insertAttributes, rows);
}

Statement& ScannerStatements::InsertEntities(size_t rows)
{
    return Get(m_insertEntities, rows);
}

Statement& ScannerStatements::DeleteEntities(size_t rows)
{
    return Get(m_deleteEntities, rows);
}

Statement& ScannerStatements::MakeCurrent(size_t rows)
{
    return Get(m_makeCurrent, rows);
}

// Slot rows - 1 holds the statement for that many rows, so rows must be at least 1. A first call
// with 3 makes three slots and prepares just the last; the others wait for a call of their own.
Statement& ScannerStatements::Get(OfRows& statements, size_t rows)
{
    if (statements.statements.size() < rows)
        statements.statements.resize(rows);
    Statement& statement = statements.statements[rows - 1];
    if (!statement)
        statement = m_db.PreparePersistentStatement(statements.sql(rows));
    return statement;
}

// False when the entity has no such attribute, and then the record is left as it was.
bool ScannerStatements::GetAttribute(long long entityId, const wxString& name,
                                     CSqlAttribute& attribute)
{
    Cursor row = selectAttributeByName.Query(entityId, name);
    return row.NextRow() && attribute.SQLLoad(row);
}

// The id set in the record picks the row to load.
bool GetIntegrityRule(CSqliteDatabase& db, long long ruleId, CSqlIntegrityRule& rule)
{
    rule.Set(rule.m_id, static_cast<int>(ruleId));
    return rule.SQLLoad(db);
}

} // namespace KivPluginIm
