/*
 * Walks a cursor of entity versions, loading each row into one reused record and passing over
 * those that lack what a report needs. Next must have returned a version before LoadAttributes is
 * called, because the attribute query is bound to the id in that record. The counters run on over
 * all cursors that one reader is given.
 */
#include "plugins/im/coordinator/EntityReader.h"

#include "plugins/im/engine/StatsTimer.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr uint32_t kSlowAttributeLoadMs = 50;

} // namespace

// The timestamp conversion depends on the protected platform and is chosen once. The prepared
// statement serves every entity, with only the id bound anew.
EntityReader::EntityReader(const CDom& dom, CSqliteDatabase& db, const char* operation)
    : m_operation(operation),
      m_toMilliseconds(dom.IsProtectingWindows() ? FileTimestampToJTimeWindows
                                                 : FileTimestampToJTime),
      m_selectAttributes(db.PreparePersistentStatement(
          Sql("SELECT * FROM ", Table<CSqlAttribute>, " WHERE ", &CSqlAttribute::m_entityId,
              "=?1 ORDER BY ", &CSqlAttribute::m_name)))
{
}

const CSqlEntity* EntityReader::Next(Cursor& rows)
{
    while (rows.NextRow()) {
        ++m_rowsRead;
        m_entity.SQLLoad(rows);
        // Unusable rows do not end the loop, so null means the end of the cursor. Ten rows with
        // two skipped return eight versions and leave the counters at 10 and 2.
        if (!m_entity.m_key.empty() && m_entity.m_integrityRuleId != 0 &&
            !m_entity.m_attributeHash.IsEmpty())
            return &m_entity;
        KIV_TRACE(Channel::kImThread, "%s skipping GetKey %s IntegrityRuleId %d HashLen %d",
                  m_operation, m_entity.m_key, m_entity.m_integrityRuleId,
                  m_entity.m_attributeHash.GetDataLen());
        ++m_rowsSkipped;
    }
    return nullptr;
}

void EntityReader::LoadAttributes(CEntityAttributes& attributes)
{
    const StatsTimer timer;
    attributes.SQLLoad(m_selectAttributes.Query(m_entity.m_entityId));
    // Every timestamp in the list is converted, also one that was there before the call, so the
    // list must not hold converted ones.
    for (CEntityAttribute& attribute : attributes)
        if (IsTimestampAttribute(attribute.m_name))
            attribute.Set(attribute.m_value,
                          toString(m_toMilliseconds(LeadingInteger(attribute.m_value))));
    if (timer.ElapsedMs() >= kSlowAttributeLoadMs)
        KIV_TRACE(Channel::kStats, "%u msec loading %u attribute records for %s entity %s",
                  timer.ElapsedMs(), attributes.size(), m_entity.m_entityType, m_entity.m_key);
}

} // namespace KivPluginIm
