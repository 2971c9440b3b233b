/*
 * Keeps a table that maps each noted name to the device and inode of its file, and looks it up in
 * both directions: from a name to its file, and from a file to its other names. The statements are
 * prepared once in the constructor, and each method runs one of them.
 */
#include "plugins/im/engine/FileLinks.h"

#include "plugins/im/records/Entity.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Row = CSqlFileLink;

// What a conflict with a noted name does: REPLACE or IGNORE.
wxString Insert(const char* onConflict)
{
    // The two forms differ only for a name that has a row already. If /a is noted with inode 5 and
    // comes again with inode 7, REPLACE leaves 7 and IGNORE leaves 5.
    return Sql("INSERT OR ", onConflict, " INTO ", Table<Row>, " (", &Row::m_keyCanonical, ",",
               &Row::m_device, ",", &Row::m_inode, ") VALUES (?1,?2,?3)");
}

} // namespace

FileLinks::FileLinks(CSqliteDatabase& db)
    : m_insert(db.PreparePersistentStatement(Insert("REPLACE"))),
      m_insertUnknown(db.PreparePersistentStatement(Insert("IGNORE"))),
      m_delete(db.PreparePersistentStatement(
          Sql("DELETE FROM ", Table<Row>, " WHERE ", &Row::m_keyCanonical, "=?1"))),
      m_selectAny(db.PreparePersistentStatement(Sql("SELECT 1 FROM ", Table<Row>, " LIMIT 1"))),
      m_selectOfKey(
          db.PreparePersistentStatement(Sql("SELECT ", &Row::m_device, ",", &Row::m_inode, " FROM ",
                                            Table<Row>, " WHERE ", &Row::m_keyCanonical, "=?1"))),
      m_selectNames(db.PreparePersistentStatement(
          Sql("SELECT ", &Row::m_keyCanonical, " FROM ", Table<Row>, " WHERE ", &Row::m_device,
              "=?1 AND ", &Row::m_inode, "=?2 AND ", &Row::m_keyCanonical, "<>?3 ORDER BY 1")))
{
}

void FileLinks::Note(const wxString& key, const Identity& identity)
{
    m_insert.Execute(key, identity.device, identity.inode);
}

void FileLinks::NoteUnknown(const wxString& key, const Identity& identity)
{
    m_insertUnknown.Execute(key, identity.device, identity.inode);
}

void FileLinks::Forget(const wxString& key)
{
    m_delete.Execute(key);
}

bool FileLinks::IsEmpty()
{
    // The statement stops at the first row, so the cost does not grow with the table.
    return !m_selectAny.Query().NextRow();
}

std::optional<FileLinks::Identity> FileLinks::Of(const wxString& key)
{
    Cursor row = m_selectOfKey.Query(key);
    if (!row.NextRow())
        return std::nullopt;
    // The columns are read by position and must stay in the order of the SELECT, device before
    // inode.
    return Identity{row.GetInt64(0), row.GetInt64(1)};
}

// Matches device and inode together, since an inode number is unique only within its device. The
// names are gathered in full, sorted by key, before they are returned, so the caller can note or
// forget names while going through them without disturbing an open query.
std::vector<wxString> FileLinks::OtherNames(const Identity& identity, const wxString& key)
{
    std::vector<wxString> names;
    for (Cursor row = m_selectNames.Query(identity.device, identity.inode, key); row.NextRow();)
        names.push_back(row.GetString(0));
    return names;
}

} // namespace KivPluginIm
