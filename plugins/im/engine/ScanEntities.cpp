/*
 * Gives out recorded rows one key at a time, from a query that is run afresh for each batch,
 * starting after the last key read. Each call to GetSubscanEntitys takes back the rows it gave
 * before as spares, fills up the rows ahead when they run low, and moves one key's rows out. A
 * restart drops the rows ahead and sets the key after which the next batch begins.
 */
#include "plugins/im/engine/ScanEntities.h"

#include "plugins/im/engine/StatsTimer.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {
// Rows are read this many at a time, when fewer are left ahead, so that those ahead never run out
// while there are more.
constexpr size_t kRowsAhead = 256;
} // namespace

ScanEntities::ScanEntities(Statement& select, long long startMarker, const wxString& entityType,
                           const XMLObjectList& sets, RowsAhead onRowsAhead)
    : m_select(select),
      m_startMarker(startMarker),
      m_entityType(entityType),
      m_onRowsAhead(std::move(onRowsAhead))
{
    for (const CSqlEntitySet& set : sets.As<CSqlEntitySet>())
        m_sets.emplace(set.m_entitySetId, &set);
}

EntityInfoList& ScanEntities::GetSubscanEntitys()
{
    m_spare.splice(m_spare.begin(), m_current);
    if (m_ahead.size() < kRowsAhead && !m_isAtEnd)
        ReadAhead();

    while (!m_ahead.empty() && (m_current.empty() || m_current.front().entity.m_keyCanonical ==
                                                         m_ahead.front().entity.m_keyCanonical))
        m_current.splice(m_current.end(), m_ahead, m_ahead.begin());
    return m_current;
}

void ScanEntities::RestartAfter(const wxString& checkpoint)
{
    m_spare.splice(m_spare.begin(), m_ahead);
    m_lastKeyRead = checkpoint;
    m_isAtEnd = false;
}

// Reads whole keys only.
void ScanEntities::ReadAhead()
{
    const StatsTimer timer;
    const size_t before = m_ahead.size();
    size_t read = 0;
    m_isAtEnd = true;
    for (Cursor rows = m_select.Query(m_startMarker, m_lastKeyRead, m_entityType);
         rows.NextRow();) {
        if (m_spare.empty())
            m_spare.emplace_back();
        auto& [entity, entitySet] = m_spare.front();
        entity.SQLLoad(rows);
        // A batch ends at a change of key, not at 256 rows: if rows 255 to 258 share a key, all
        // four are taken, and row 259 is dropped here and read again by the next batch.
        if (read >= kRowsAhead && entity.m_keyCanonical != m_ahead.back().entity.m_keyCanonical) {
            m_isAtEnd = false;
            break;
        }

        // A row recorded under another rule than its set has now is passed over too.
        const auto set = m_sets.find(entity.m_entitySetId);
        if (set == m_sets.end() || set->second->m_integrityRuleId != entity.m_integrityRuleId)
            continue;
        entitySet = set->second;
        m_ahead.splice(m_ahead.end(), m_spare, m_spare.begin());
        ++read;
    }
    // If no row was kept, the query has run to its end, so the key need not move on.
    if (m_ahead.size() > before) {
        m_lastKeyRead = m_ahead.back().entity.m_keyCanonical;
        m_onRowsAhead(std::next(m_ahead.cbegin(), static_cast<long>(before)), m_ahead.cend());
    }
    KIV_TRACE_IF_SLOW(timer, "%u msec to build entity info list of size %d for %s with key '%s'",
                      m_ahead.size(), m_entityType, m_lastKeyRead);
}

} // namespace KivPluginIm
