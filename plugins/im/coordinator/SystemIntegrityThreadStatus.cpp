/*
 * Builds the status report from two sources: properties, which show pending requests, and the
 * database, which shows the open scan. The report starts out as idle, and DescribeScanning()
 * overwrites the fields that differ when a scan is open. It uses its own connection and shares no
 * member state with the scanning loop.
 */
#include "plugins/im/coordinator/Cleanup.h"
#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/SystemIntegrityThread.h"
#include "plugins/im/model/Reports.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr int kCapabilityMask = 3;

int PendingScanBitmask(const CDom& dom)
{
    // Changed rules turn into a baseline request, and so are read before it.
    constexpr std::pair<const char*, int> kBits[] = {{Property::kRulesChanged, 1},
                                                     {Property::kNeedRebuildBaseline, 1},
                                                     {Property::kNeedIncrementalScan, 2},
                                                     {Property::kOnChangeDataAvailable, 4},
                                                     {Property::kNeedPseudoRealtimeScan, 8}};
    int mask = 0;
    // Changed rules and a needed baseline share bit 1, so having both still gives 1. Changed rules
    // along with available change data give 1 | 4 = 5.
    for (const auto& [property, bit] : kBits)
        mask |= dom.GET<bool>(property) ? bit : 0;
    return mask;
}

long long HighestGatheredEntityId(CSqliteDatabase& db)
{
    // Rows whose attribute hash is null are passed over, so an entity without gathered attributes
    // does not raise the reported ID.
    return db.ExecuteScalar(Sql("SELECT ", &CSqlEntity::m_entityId, " FROM ", Table<CSqlEntity>,
                                " WHERE ", &CSqlEntity::m_attributeHash, " NOT NULL ORDER BY ",
                                &CSqlEntity::m_entityId, " DESC LIMIT 1"));
}

int PercentComplete(CSqliteDatabase& db, const CSqlScan& scan)
{
    Cursor row = db.ExecuteQuery(Sql("SELECT COUNT(*), COUNT(", &CSqlSubscan::m_endTime, ") FROM ",
                                     Table<CSqlSubscan>, " WHERE ", &CSqlSubscan::m_scanId, "=?1"),
                                 scan.m_scanId);
    const int subscans = row.NextRow() ? row.GetInt(0) : 0;
    // COUNT of a column leaves out nulls, so the second value is the number of subscans with an
    // end time. The sum rounds to the nearest percent in integers: 1 of 3 gives (333 + 5) / 10 =
    // 33, and 2 of 3 gives (666 + 5) / 10 = 67. No subscans count as 0 percent.
    return subscans == 0 ? 0 : (row.GetInt(1) * 1000 / subscans + 5) / 10;
}

void DescribeScanning(const CDom& dom, CSqliteDatabase& db, CImScanStatus& status)
{
    const bool guest = dom.GET<bool>(Property::kVmsafeGuest);
    // One transaction around all the reads gives them the same state of the database, so the
    // percentage belongs to the scan that was found.
    const Transaction snapshot(db, Transaction::Deferred);
    const auto scan = LoadOpenScan(db);
    if (!scan) {
        status.m_highestEntityId = guest ? 0 : HighestGatheredEntityId(db);
        return;
    }
    const ScanKind kind = scan->m_incrementalScan;
    // The reported scan types are numbered one higher than ScanKind, so the two enumerations have
    // to keep the same order.
    status.m_imScanType = static_cast<CImScanStatus::ImScanType>(static_cast<int>(kind) + 1);
    status.m_status = CScanStatus::ScanStatus::InProgress;
    status.m_onDemand = kind == ScanKind::Baseline || kind == ScanKind::Incremental;
    // While a scan is open, the ID stored with it is reported instead of the highest one now in
    // the table.
    status.m_highestEntityId = scan->m_startingHighestExistingEntityId;
    status.m_percentComplete = guest ? 0 : PercentComplete(db, *scan);
}

std::unique_ptr<CImScanStatus> IdleStatus(const CDom& dom)
{
    auto status = std::make_unique<CImScanStatus>();
    status->Set(status->m_imScanType, CImScanStatus::ImScanType::ImIdle);
    status->Set(status->m_status, CScanStatus::ScanStatus::Idle);
    status->Set(status->m_onDemand, 1);
    status->Set(status->m_pausable, false);
    status->Set(status->m_highestEntityId, 0);
    status->Set(status->m_percentComplete, 0);
    status->Set(status->m_imCapabilityMask, kCapabilityMask);
    status->Set(status->m_eventMode, static_cast<int>(GetEventMode()));
    status->Set(status->m_pendingScanBitmask, PendingScanBitmask(dom));
    return status;
}

} // namespace

std::unique_ptr<CImScanStatus> CSystemIntegrityThread::GetStatus(CDom& dom)
{
    CountDenormalizedHeartbeat();
    auto status = IdleStatus(dom);
    try {
        CSqliteDatabase db(kNoStop, s_Trace); // as the queries
        // If the database cannot be opened, the report stays idle apart from the pending requests.
        // Only an exception leads to a null result.
        if (db.Open(dom.GetWxString(Property::kDbPath), CSqliteDatabase::SyncMode::Off))
            DescribeScanning(dom, db, *status);
    } catch (const wxSQLite3Exception&) {
        ReportDatabaseError(dom, "GetStatus()");
        return nullptr;
    }
    // A request is made before the scan that causes it ends, and cleared after its own has begun.
    // Reading the requests on both sides of the database leaves no moment at which work is unseen.
    status->m_pendingScanBitmask |= PendingScanBitmask(dom);
    return status;
}

} // namespace KivPluginIm
