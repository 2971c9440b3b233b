#pragma once

#include "core/host/Dom.h"
#include "plugins/im/records/Scan.h"

#include <map>

namespace KivPluginIm {

struct ScanRequest
{
    ScanKind kind;
    // The coordinator's own requests ask only for what the database says is outstanding: a baseline
    // for the rules that are owed one, an incremental scan for the sets that wait for one.
    bool isOwn = false;
    Int64Set ruleIds; // what a script has limited an incremental scan to; empty for all rules
    uint64_t revision = 0;
};

// The requests for scans. Each kind is a host property that the scripts and the coordinator both
// set; the property's revision tells whose request it holds and whether that has been renewed. A
// script's request always takes the place of the coordinator's.
class ScanRequests
{
public:
    explicit ScanRequests(KivCore::CDom& dom) : m_dom(dom) {}

    void RequestOwn(ScanKind kind);
    void WithdrawOwn(ScanKind kind);
    // For the end of the loop: a later coordinator would take them for a script's, and a script's
    // baseline accepts the changes under every rule.
    void WithdrawAllOwn();

    // Adds the rules that the scripts now name to the pending incremental request, so that a later,
    // narrower request does not replace an earlier one. Call it whenever they may have changed.
    void NoteIncrementalScope();

    std::optional<ScanRequest> Pending(ScanKind kind);
    // The pending request with the highest preference.
    std::optional<ScanRequest> Next();
    // Clears the request, unless it has been renewed since it was read.
    void MarkServed(const ScanRequest& request);
    // Clears all but the request for a real-time scan.
    void Drop();

private:
    bool IsOwn(ScanKind kind, uint64_t revision) const;

    KivCore::CDom& m_dom;
    std::map<ScanKind, uint64_t> m_ownRevisions;
    std::optional<Int64Set> m_incrementalScope; // as in ScanRequest; none while no script asks
};

} // namespace KivPluginIm
