#include "tests/plugins/im/engine/ScanFixture.h"

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

ScanFixture::ScanFixture()
{
    SetEventMode(EventMode::Normalized);
    InitializeEntityCounts();
    AddRule(1, "Rule");
}

ScanFixture::~ScanFixture()
{
    SetEventMode(EventMode::Unset);
    if (HasFailure())
        std::cerr << log.Text();
}

void ScanFixture::AddRule(int id, const wxString& name, int severity, const wxString& identifier)
{
    db.ExecuteUpdate("INSERT OR REPLACE INTO IntegrityRules (integrityRuleId, name, severity, "
                     "identifier) VALUES (?1, ?2, ?3, ?4)",
                     id, name, severity, identifier);
}

long long ScanFixture::AddSet(CSqlEntitySet& set, const WxStringSet& attributes)
{
    WxStringSet lowerCaseNames;
    for (const wxString& name : attributes)
        lowerCaseNames.insert(name.Lower());
    set.SetMonitorFlags(lowerCaseNames);
    set.Set(set.m_integrityRuleId, set.m_integrityRuleId != 0 ? set.m_integrityRuleId : 1);
    set.SetAttributeNull(set.m_onChange, false);
    set.SetAttributeNull(set.m_entitySetId, true);
    set.SQLInsert(db);
    return set.m_entitySetId;
}

long long ScanFixture::NextMarker()
{
    CSqlEntity marker;
    marker.SQLInsert(db);
    marker.SQLDelete(db);
    return marker.m_entityId;
}

long long ScanFixture::BeginScan(ScanKind kind, const wxString& entityType, const Int64Set& ruleIds)
{
    CSqlScan scan;
    scan.Set(scan.m_startTime, TimeNowMillis());
    scan.Set(scan.m_startingHighestExistingEntityId, NextMarker());
    scan.Set(scan.m_incrementalScan, kind);
    scan.SQLInsert(db);
    for (const long long ruleId : ruleIds)
        db.ExecuteUpdate("INSERT INTO ScanIntegrityRuleIds VALUES (?1, ?2)", scan.m_scanId, ruleId);

    CSqlSubscan subscan;
    subscan.Set(subscan.m_scanId, scan.m_scanId);
    subscan.Set(subscan.m_entityType, entityType);
    subscan.Set(subscan.m_scanStep, CSqlSubscan::ScanStep::Init);
    subscan.SQLInsert(db);
    return subscan.m_subscanId;
}

std::unique_ptr<CIntegrityScanThread> ScanFixture::QueueScanner(long long subscanId)
{
    auto subscan = std::make_unique<CSqlSubscan>();
    subscan->Set(subscan->m_subscanId, subscanId);
    subscan->SQLLoad(db);
    subscan->Set(subscan->m_scanStep, CSqlSubscan::ScanStep::Init);

    auto scanner = CreateScanner(std::move(subscan));
    if (!scanner)
        throw std::logic_error("there is no scanner for the subscan");
    scanner->SetHighestEntityIdAtStartOfScan(NextMarker());
    return scanner;
}

bool ScanFixture::RunSubscan(long long subscanId)
{
    const auto scanner = QueueScanner(subscanId);
    scanner->start();
    scanner->join();
    if (!scanner->m_scanFinished)
        return false;

    db.ExecuteUpdate(
        "UPDATE Scans SET endTime=?1, endingHighestExistingEntityId=?2 WHERE scanId=?3",
        TimeNowMillis(), NextMarker(), scanner->GetScanId());
    return true;
}

Texts ScanFixture::Scan(ScanKind kind, const wxString& entityType, const Int64Set& ruleIds)
{
    EXPECT_TRUE(RunSubscan(BeginScan(kind, entityType, ruleIds)));
    return TakeEvents();
}

Texts ScanFixture::TakeEvents()
{
    Texts events;
    for (Cursor row = db.ExecuteQuery("SELECT integrityEventId, change, key FROM IntegrityEvents "
                                      "WHERE integrityEventId>?1 AND change!=?2 ORDER BY 1",
                                      m_lastEventTaken, ChangeCode::Retired);
         row.NextRow();) {
        m_lastEventTaken = row.GetInt64(0);
        events.push_back(WordsFor(static_cast<ChangeCode>(row.GetInt(1))).operation +
                         (' ' + ToBytes(row.GetString(2))));
    }
    return events;
}

Texts ScanFixture::CurrentKeys()
{
    Texts keys;
    for (Cursor row =
             db.ExecuteQuery("SELECT key FROM Entitys WHERE supercededBy ISNULL ORDER BY key");
         row.NextRow();)
        keys.push_back(ToBytes(row.GetString(0)));
    return keys;
}

Texts ScanFixture::Failures() const
{
    return AgentEvents(static_cast<int>(AgentEvent::IntegrityError));
}

std::unique_ptr<CIntegrityScanThread>
ScanFixture::CreateScanner(std::unique_ptr<CSqlSubscan> subscan)
{
    return CIntegrityScanThread::CreateIntegrityScanThread(dom, nullptr, std::move(subscan));
}

} // namespace KivTest
