/*
 * Registers the columns of the scan records and builds two queries over the table of owed
 * baselines. Both take an entity type as ?1, and the second embeds the first, so a change to the
 * first one's condition alters both results.
 */
#include "plugins/im/records/Scan.h"

#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

CSqlScan::CSqlScan()
{
    AddAttribute("scanId", m_scanId, Key);
    AddAttribute("startTime", m_startTime);
    AddAttribute("endTime", m_endTime);
    AddAttribute("startingHighestExistingEntityId", m_startingHighestExistingEntityId);
    AddAttribute("endingHighestExistingEntityId", m_endingHighestExistingEntityId);
    AddAttribute("incrementalScan", m_incrementalScan);
}

CSqlSubscan::CSqlSubscan()
{
    AddAttribute("subscanId", m_subscanId, Key);
    AddAttribute("scanId", m_scanId);
    AddAttribute("startTime", m_startTime);
    AddAttribute("endTime", m_endTime);
    AddAttribute("entityType", m_entityType);
    AddAttribute("numEntitiesDeleted", m_numEntitiesDeleted);
    AddAttribute("scanStep", m_scanStep);
    AddAttribute("checkpointInfo", m_checkpointInfo);
}

CSqlScanEntitySetId::CSqlScanEntitySetId()
{
    AddAttribute("scanId", m_scanId);
    AddAttribute("entityType", m_entityType);
    AddAttribute("entitySetId", m_entitySetId);
}

CSqlScanIntegrityRuleId::CSqlScanIntegrityRuleId()
{
    AddAttribute("scanId", m_scanId);
    AddAttribute("integrityRuleId", m_integrityRuleId);
}

CSqlOwedBaseline::CSqlOwedBaseline()
{
    AddAttribute("integrityRuleId", m_integrityRuleId);
    AddAttribute("entityType", m_entityType);
}

wxString SelectRulesOwedBaselineOf()
{
    using Row = CSqlOwedBaseline;
    // A row without a type counts for every type: with ?1 as 'File', IFNULL turns its NULL into
    // 'File' and the row matches, while a row of type 'Directory' does not.
    return Sql("SELECT ", &Row::m_integrityRuleId, " FROM ", Table<Row>, " WHERE IFNULL(",
               &Row::m_entityType, ",?1)=?1");
}

wxString SelectRulesOwedBaselinesOfOthersOnly()
{
    using Row = CSqlOwedBaseline;
    // With ?1 as 'File', a rule owed both 'File' and 'Directory' is taken out again by the right
    // side, and one owed only 'Directory' remains. EXCEPT also drops duplicates.
    return Sql("SELECT ", &Row::m_integrityRuleId, " FROM ", Table<Row>, " EXCEPT ",
               SelectRulesOwedBaselineOf());
}

} // namespace KivPluginIm
