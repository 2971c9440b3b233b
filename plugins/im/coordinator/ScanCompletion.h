#pragma once

#include "plugins/im/coordinator/ScanRecords.h"

// The ends of a scan. No scanner may be running.

namespace KivPluginIm {

// True when the scanner of a subscan has ended before it reached the last step.
bool HasUnfinishedSubscans(KivCore::CSqliteDatabase& db, const CSqlScan& scan);
// True when a subscan has not succeeded, whether it was cut off or has ended in an error.
bool HasFailedSubscans(KivCore::CSqliteDatabase& db, const CSqlScan& scan);

// Ends the scan and settles the outstanding work that it has done, in the caller's transaction. A
// rule stays owed the baseline of each entity type whose subscan has failed.
void CloseScan(KivCore::CSqliteDatabase& db, CSqlScan& scan);

// Tell the host of a closed scan: of one that had subscans, and of one that had none.
void GenerateScanCompletedEvent(KivCore::CDom& dom, KivCore::CSqliteDatabase& db,
                                const CSqlScan& scan);
void GenerateEmptyScanEvent(KivCore::CDom& dom, KivCore::CSqliteDatabase& db, const CSqlScan& scan);

} // namespace KivPluginIm
