#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "plugins/im/model/Reports.h"
#include "plugins/im/records/Entity.h"

namespace KivPluginIm {

// Reads entity versions in the form in which the server gets them.
class EntityReader
{
public:
    // `operation` names the query in traces.
    EntityReader(const KivCore::CDom& dom, KivCore::CSqliteDatabase& db, const char* operation);

    // Loads the cursor's next version that has a key, a rule and an attribute hash; null at the
    // end. The result is valid until the next call.
    const CSqlEntity* Next(KivCore::Cursor& rows);
    // Appends the attributes of that version in name order, with timestamps in milliseconds.
    void LoadAttributes(CEntityAttributes& attributes);

    int RowsRead() const { return m_rowsRead; }
    int RowsSkipped() const { return m_rowsSkipped; }

private:
    const char* m_operation;
    long long (*m_toMilliseconds)(long long timestamp);
    KivCore::Statement m_selectAttributes;
    CSqlEntity m_entity;
    int m_rowsRead = 0;
    int m_rowsSkipped = 0;
};

} // namespace KivPluginIm
