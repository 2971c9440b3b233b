#include "plugins/im/engine/GatheredAttributes.h"

#include <algorithm>
#include <span>

namespace KivPluginIm {

using namespace KivCore;

void GatheredAttributes::Add(const wxString& name, const wxString& value,
                             const wxString& friendlyValue, const Int64Set& entityIds,
                             const wxString& internalValue)
{
    if (m_count == m_entries.size())
        m_entries.emplace_back();
    Entry& entry = m_entries[m_count++];
    AssignUtf8(entry.name, name);
    AssignUtf8(entry.value, value);
    AssignUtf8(entry.friendlyValue, friendlyValue);
    AssignUtf8(entry.internalValue, internalValue);
    entry.entityIds.assign(entityIds.begin(), entityIds.end());
}

std::string GatheredAttributes::Hash(long long entityId)
{
    for (const Entry* entry : ByName(entityId))
        m_digest.UpdateWithValue(entry->value);
    return m_digest.Finish();
}

void GatheredAttributes::Store(long long entityId, ScannerStatements& statements)
{
    const auto& entries = ByName(entityId);
    if (entries.empty())
        return;
    Cursor rows(statements.InsertAttributes(entries.size()));
    for (const Entry* entry : entries) {
        rows.Bind(nullptr);
        rows.Bind(entityId);
        rows.Bind(entry->name);
        rows.Bind(entry->value);
        for (const std::string* text : {&entry->friendlyValue, &entry->internalValue}) {
            if (text->empty())
                rows.Bind(nullptr);
            else
                rows.Bind(*text);
        }
    }
    rows.Execute();
}

const std::vector<const GatheredAttributes::Entry*>& GatheredAttributes::ByName(long long entityId)
{
    m_selection.clear();
    for (const Entry& entry : std::span(m_entries).first(m_count)) {
        if (std::ranges::count(entry.entityIds, entityId) != 0) {
            m_selection.insert(std::ranges::upper_bound(m_selection, entry.name, {}, &Entry::name),
                               &entry);
        }
    }
    return m_selection;
}

} // namespace KivPluginIm
