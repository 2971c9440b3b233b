/*
 * Collects attributes that may each belong to several entities, then hashes them, returns them or
 * stores them for one entity at a time. Hash, Keep and Values all go through ByName, so they see
 * the same attributes in the same order. Keep copies them into rows that wait until StoreKept
 * inserts them in batches.
 */
#include "plugins/im/engine/GatheredAttributes.h"

#include <algorithm>
#include <span>

namespace KivPluginIm {

using namespace KivCore;

void GatheredAttributes::Add(const wxString& name, const wxString& value,
                             const wxString& friendlyValue, const Int64Set& entityIds,
                             const wxString& internalValue)
{
    // The list grows only when every entry is in use. Entries from m_count on are leftovers that
    // are overwritten here field by field, so each field must be assigned.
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
    // Only the values enter the hash, not the names. Taking them in name order makes the result
    // independent of the order in which differently named attributes were added.
    for (const Entry* entry : ByName(entityId))
        m_digest.UpdateWithValue(entry->value);
    return m_digest.Finish();
}

void GatheredAttributes::Keep(long long entityId)
{
    for (const Entry* entry : ByName(entityId)) {
        if (m_keptCount == m_kept.size())
            m_kept.emplace_back();
        Row& row = m_kept[m_keptCount++];
        row.entityId = entityId;
        row.name = entry->name;
        row.value = entry->value;
        row.friendlyValue = entry->friendlyValue;
        row.internalValue = entry->internalValue;
    }
}

AttributeValues GatheredAttributes::Values(long long entityId)
{
    AttributeValues values;
    for (const Entry* entry : ByName(entityId))
        values.push_back({entry->name, entry->value, entry->friendlyValue});
    return values;
}

void GatheredAttributes::StoreKept(ScannerStatements& statements)
{
    const auto kept = std::span(m_kept).first(m_keptCount);
    for (size_t first = 0; first < kept.size();) {
        // The last batch may be smaller: if a statement took 3 rows, 7 kept ones would go in as 3,
        // 3 and 1.
        const size_t count = std::min(kept.size() - first, ScannerStatements::kRowsPerStatement);
        Cursor rows(statements.InsertAttributes(count));
        for (const Row& row : kept.subspan(first, count)) {
            // Values are bound by position, so these calls must follow the column order of the
            // insert statement, and each row must bind the same number of them, with null for an
            // empty text.
            rows.Bind(nullptr);
            rows.Bind(row.entityId);
            rows.Bind(row.name);
            rows.Bind(row.value);
            for (const std::string* text : {&row.friendlyValue, &row.internalValue}) {
                if (text->empty())
                    rows.Bind(nullptr);
                else
                    rows.Bind(*text);
            }
        }
        rows.Execute();
        first += count;
    }
    // Only the count goes back, and only after the last batch; the row objects remain for Keep to
    // overwrite.
    m_keptCount = 0;
}

// The result is one shared list of pointers into m_entries. It holds until the next call of
// ByName, or until Add makes the entries grow, so callers must use it up at once.
const std::vector<const GatheredAttributes::Entry*>& GatheredAttributes::ByName(long long entityId)
{
    m_selection.clear();
    for (const Entry& entry : std::span(m_entries).first(m_count)) {
        if (std::ranges::count(entry.entityIds, entityId) != 0) {
            // Inserts behind entries of the same name, so duplicates stay in the order of their
            // adding: c, a1, a2 becomes a1, a2, c.
            m_selection.insert(std::ranges::upper_bound(m_selection, entry.name, {}, &Entry::name),
                               &entry);
        }
    }
    return m_selection;
}

} // namespace KivPluginIm
