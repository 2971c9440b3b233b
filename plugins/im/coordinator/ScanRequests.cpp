#include "plugins/im/coordinator/ScanRequests.h"

#include "plugins/im/model/Tokenize.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

const char* PropertyOf(ScanKind kind)
{
    constexpr std::array kProperties{Property::kNeedRebuildBaseline, Property::kNeedIncrementalScan,
                                     Property::kOnChangeDataAvailable,
                                     Property::kNeedPseudoRealtimeScan};
    return kProperties.at(static_cast<size_t>(kind));
}

Int64Set ParseRuleIds(const wxString& list)
{
    std::vector<wxString> pieces;
    Tokenize(pieces, list, ",");
    Int64Set ids;
    for (const wxString& piece : pieces)
        if (const long long id = LeadingInteger(piece); id > 0)
            ids.insert(id);
    return ids;
}

} // namespace

void ScanRequests::RequestOwn(ScanKind kind)
{
    // Should a script set the property meanwhile, the revision overshoots and the request is its.
    const uint64_t revision = m_dom.Revision(PropertyOf(kind));
    if (m_dom.GET<bool>(PropertyOf(kind)))
        return;
    m_dom.Set(PropertyOf(kind), true);
    m_ownRevisions[kind] = revision + 1;
}

void ScanRequests::WithdrawOwn(ScanKind kind)
{
    if (const auto request = Pending(kind); request && request->isOwn)
        MarkServed(*request);
}

void ScanRequests::WithdrawAllOwn()
{
    for (const auto& [kind, revision] : m_ownRevisions)
        m_dom.SetNilIfRevision(PropertyOf(kind), revision);
}

void ScanRequests::NoteIncrementalScope()
{
    if (!m_dom.GET<bool>(Property::kNeedIncrementalScan) ||
        IsOwn(ScanKind::Incremental, m_dom.Revision(Property::kNeedIncrementalScan))) {
        m_incrementalScope.reset();
        return;
    }
    Int64Set ids = ParseRuleIds(m_dom.GetWxString(Property::kIntegrityRuleIds));
    if (!m_incrementalScope || ids.empty())
        m_incrementalScope = std::move(ids);
    else if (!m_incrementalScope->empty())
        m_incrementalScope->merge(ids);
}

std::optional<ScanRequest> ScanRequests::Pending(ScanKind kind)
{
    // The value and the revision must be of one moment.
    const uint64_t revision = m_dom.Revision(PropertyOf(kind));
    if (!m_dom.GET<bool>(PropertyOf(kind)))
        return std::nullopt;
    if (m_dom.Revision(PropertyOf(kind)) != revision)
        return Pending(kind);

    ScanRequest request{.kind = kind, .isOwn = IsOwn(kind, revision), .revision = revision};
    if (kind == ScanKind::Incremental && !request.isOwn) {
        NoteIncrementalScope();
        request.ruleIds = m_incrementalScope.value_or(Int64Set());
    }
    return request;
}

std::optional<ScanRequest> ScanRequests::Next()
{
    for (const ScanKind kind :
         {ScanKind::Baseline, ScanKind::Incremental, ScanKind::PseudoRealtime, ScanKind::Realtime})
        if (auto request = Pending(kind))
            return request;
    return std::nullopt;
}

void ScanRequests::MarkServed(const ScanRequest& request)
{
    m_dom.SetNilIfRevision(PropertyOf(request.kind), request.revision);
    if (request.kind == ScanKind::Incremental)
        m_incrementalScope.reset();
}

void ScanRequests::Drop()
{
    for (const ScanKind kind :
         {ScanKind::Incremental, ScanKind::PseudoRealtime, ScanKind::Baseline})
        m_dom.SetNil(PropertyOf(kind));
    m_incrementalScope.reset();
}

bool ScanRequests::IsOwn(ScanKind kind, uint64_t revision) const
{
    const auto own = m_ownRevisions.find(kind);
    return own != m_ownRevisions.end() && own->second == revision;
}

} // namespace KivPluginIm
