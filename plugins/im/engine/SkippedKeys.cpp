#include "plugins/im/engine/SkippedKeys.h"

#include "plugins/im/records/Entity.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

using Skipped = CSqlSkippedKey;

wxString OfKey(const char* verb)
{
    return Sql(verb, " FROM ", Table<Skipped>, " WHERE ", &Skipped::m_entityType, "=?1 AND ",
               &Skipped::m_keyCanonical, "=?2");
}

} // namespace

SkippedKeys::SkippedKeys(CSqliteDatabase& db, const wxString& entityType)
    : m_entityType(entityType),
      m_insert(db.PreparePersistentStatement(Sql("INSERT OR IGNORE INTO ", Table<Skipped>, " (",
                                                 &Skipped::m_entityType, ",",
                                                 &Skipped::m_keyCanonical, ") VALUES (?1,?2)"))),
      m_delete(db.PreparePersistentStatement(OfKey("DELETE"))),
      m_select(db.PreparePersistentStatement(OfKey("SELECT 1"))),
      m_mayHaveAny(db.ExecuteQuery(Sql("SELECT 1 FROM ", Table<Skipped>, " WHERE ",
                                       &Skipped::m_entityType, "=?1 LIMIT 1"),
                                   entityType)
                       .NextRow())
{
}

void SkippedKeys::Note(const wxString& key)
{
    m_insert.Execute(m_entityType, key);
    m_mayHaveAny = true;
}

void SkippedKeys::Forget(const wxString& key)
{
    if (m_mayHaveAny)
        m_delete.Execute(m_entityType, key);
}

bool SkippedKeys::Contains(const wxString& key)
{
    return m_select.Query(m_entityType, key).NextRow();
}

} // namespace KivPluginIm
