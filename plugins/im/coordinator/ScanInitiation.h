#pragma once

#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/ScanRequests.h"

namespace KivPluginIm {

struct NewScan
{
    // Whether a baseline leaves nothing for the incremental scan to do.
    bool Covers(const ScanRequest& incremental) const;

    std::unique_ptr<CSqlScan> row;
    Int64Set ruleIds; // empty for all rules
    int subscanCount = 0;
};

// Records the scan that a request asks for, with its scope and its subscans, in one transaction. A
// rule that is owed a baseline has nothing to compare with, and is left out of the scans that
// compare. In load-test mode the subscans are stored as finished.
NewScan RecordScan(KivCore::CSqliteDatabase& db, const ScanRequest& request, bool loadTest);

} // namespace KivPluginIm
