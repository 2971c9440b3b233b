/*
 * Answers the basic questions about a change: whether the versions that its code needs are there,
 * what key it goes by, and what the operation is called. The key builds on the completeness check,
 * which makes it safe to use the version pointers.
 */
#include "plugins/im/engine/EntityChange.h"

#include "core/base/Encoding.h"
#include "plugins/im/stats/Statistics.h"

#include <array>

namespace KivPluginIm {

using namespace KivCore;

bool HaveEqualAttributes(const CSqlEntity& a, const CSqlEntity& b)
{
    // Two versions without a hash are not equal, since nothing is known of their attributes. One
    // empty hash is enough for false, as its bytes then differ from the other's.
    return !a.m_attributeHash.IsEmpty() && AsBytes(a.m_attributeHash) == AsBytes(b.m_attributeHash);
}

void CountRuleHit(const CSqlEntity& entity)
{
    IncRuleCountStat(static_cast<int>(entity.m_integrityRuleId));
}

bool EntityChange::IsComplete() const
{
    switch (code) {
    case ChangeCode::Create:
        return is;
    case ChangeCode::Delete:
        return was;
    case ChangeCode::Update:
    case ChangeCode::Rename:
        return was && is;
    default:
        return false;
    }
}

std::optional<wxString> EntityChange::Key() const
{
    if (!IsComplete())
        return std::nullopt;
    // A rename from /a to /b gives "/a -> /b".
    if (code == ChangeCode::Rename)
        return was->m_key + L" -> " + is->m_key;
    const CSqlEntity* const entity = code == ChangeCode::Delete ? was : is;
    return entity ? std::optional(entity->m_key) : std::nullopt;
}

const ChangeWords& WordsFor(ChangeCode code)
{
    // Indexed by the numeric value of the code, so the rows must stay in the order of ChangeCode,
    // with the fallback at 0.
    static constexpr std::array<ChangeWords, 5> kWords{{{"unknown", "unknown", "?Unknown?"},
                                                        {"create", "created", "Created"},
                                                        {"update", "updated", "Updated"},
                                                        {"delete", "deleted", "Deleted"},
                                                        {"rename", "renamed", "Renamed"}}};
    return kWords[IsOperation(code) ? static_cast<size_t>(code) : 0];
}

} // namespace KivPluginIm
