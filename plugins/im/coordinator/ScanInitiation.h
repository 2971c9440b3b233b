#pragma once

#include "plugins/im/coordinator/ScanRecords.h"
#include "plugins/im/coordinator/ScanRequests.h"

namespace KivPluginIm {

struct NewScan
{
    // Whether a baseline leaves nothing for the incremental scan to do.
    bool Covers(const ScanRequest& incremental) const;

    std::unique_ptr<CSqlScan> row;
    Int64Set ruleIds;      // empty for all rules
    Int64Set wholeRuleIds; // those of ruleIds whose every type a baseline records
    int subscanCount = 0;
};

// Records the scan that a request asks for, with its scope and its subscans, in one transaction.
// What a rule is owed a baseline of has nothing to compare with, and is left out of the scans that
// compare; the coordinator's own baseline records only that. In load-test mode the subscans are
// stored as finished.
NewScan RecordScan(KivCore::CSqliteDatabase& db, const ScanRequest& request, bool loadTest);

} // namespace KivPluginIm
