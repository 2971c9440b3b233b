/*
 * Keeps two tables of what scans gave up on: single keys, and directories together with the set
 * and the scan that noted them. The constructor prepares the statements once and asks whether the
 * type has a noted key, which later spares Forget a delete per key read. Contains joins both
 * tables: first the key itself, then the directories above it, of which those noted for one of the
 * given sets count.
 */
#include "plugins/im/engine/SkippedKeys.h"

#include "plugins/im/records/Entity.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Skipped = CSqlSkippedKey;
using Tree = CSqlSkippedTree;

// Shared by the delete and the lookup, so both bind the type first and the key second.
wxString OfKey(const char* verb)
{
    return Sql(verb, " FROM ", Table<Skipped>, " WHERE ", &Skipped::m_entityType, "=?1 AND ",
               &Skipped::m_keyCanonical, "=?2");
}

wxString InsertTree()
{
    // REPLACE lets a directory that is noted again carry the newer scan id, which keeps it from
    // ForgetBelowBefore of that scan.
    return Sql("INSERT OR REPLACE INTO ", Table<Tree>, " (", &Tree::m_entityType, ",",
               &Tree::m_directory, ",", &Tree::m_entitySetId, ",", &Tree::m_scanId,
               ") VALUES (?1,?2,?3,?4)");
}

wxString DeleteTreesBefore()
{
    // Strictly smaller: with scan 7, rows of scans 5 and 6 go, while what scan 7 noted itself
    // stays.
    return Sql("DELETE FROM ", Table<Tree>, " WHERE ", &Tree::m_entityType, "=?1 AND ",
               &Tree::m_entitySetId, "=?2 AND ", &Tree::m_scanId, "<?3");
}

wxString SelectTreeSets()
{
    return Sql("SELECT ", &Tree::m_entitySetId, " FROM ", Table<Tree>, " WHERE ",
               &Tree::m_entityType, "=?1 AND ", &Tree::m_directory, "=?2");
}

} // namespace

SkippedKeys::SkippedKeys(CSqliteDatabase& db, const wxString& entityType)
    : m_entityType(entityType),
      m_insert(db.PreparePersistentStatement(Sql("INSERT OR IGNORE INTO ", Table<Skipped>, " (",
                                                 &Skipped::m_entityType, ",",
                                                 &Skipped::m_keyCanonical, ") VALUES (?1,?2)"))),
      m_delete(db.PreparePersistentStatement(OfKey("DELETE"))),
      m_select(db.PreparePersistentStatement(OfKey("SELECT 1"))),
      m_insertTree(db.PreparePersistentStatement(InsertTree())),
      m_deleteTrees(db.PreparePersistentStatement(DeleteTreesBefore())),
      m_selectTreeSets(db.PreparePersistentStatement(SelectTreeSets())),
      m_mayHaveAny(db.ExecuteQuery(Sql("SELECT 1 FROM ", Table<Skipped>, " WHERE ",
                                       &Skipped::m_entityType, "=?1 LIMIT 1"),
                                   entityType)
                       .NextRow())
{
}

void SkippedKeys::Note(const wxString& key)
{
    m_insert.Execute(m_entityType, key);
    // Without this, Forget would skip the delete for a key noted in this run. It speaks of keys
    // only, not of directories.
    m_mayHaveAny = true;
}

void SkippedKeys::Forget(const wxString& key)
{
    if (m_mayHaveAny)
        m_delete.Execute(m_entityType, key);
}

void SkippedKeys::NoteBelow(long long setId, const wxString& directory, long long scanId)
{
    m_insertTree.Execute(m_entityType, directory, setId, scanId);
}

void SkippedKeys::ForgetBelowBefore(long long setId, long long scanId)
{
    m_deleteTrees.Execute(m_entityType, setId, scanId);
}

bool SkippedKeys::Contains(const wxString& key, const Int64Set& setIds)
{
    return m_select.Query(m_entityType, key).NextRow() || IsBelowSkippedTree(key, setIds);
}

// A key lies below a directory where it begins with the directory and a separator; below the
// root, where it begins with a separator.
bool SkippedKeys::IsBelowSkippedTree(const wxString& key, const Int64Set& setIds)
{
    // For "/a/b/c" this asks for "/a/b", "/a" and "/". A separator at 0 must end the loop: 0 - 1
    // wraps round to the largest size_t, and the search would start again from the end.
    for (size_t separator = key.rfind(L'/'); separator != wxString::npos;
         separator = separator == 0 ? wxString::npos : key.rfind(L'/', separator - 1)) {
        const wxString directory = separator == 0 ? wxString(L"/") : key.substr(0, separator);
        for (Cursor sets = m_selectTreeSets.Query(m_entityType, directory); sets.NextRow();) {
            if (setIds.contains(sets.GetInt64(0)))
                return true;
        }
    }
    return false;
}

} // namespace KivPluginIm
