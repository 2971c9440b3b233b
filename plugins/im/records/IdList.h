#pragma once

#include "core/base/Text.h"

namespace KivCore {

class CSqliteDatabase;
class Cursor;

// The members of a set in its own order: "(12,15)". Safe to put into SQL for a set of ids.
template <class Set>
wxString toList(const Set& members, wchar_t separator = L',', bool inParentheses = true)
{
    wxString list;
    bool first = true;
    for (const auto& member : members) {
        if (!std::exchange(first, false))
            list += separator;
        list << member;
    }
    return inParentheses ? L'(' + list + L')' : list;
}

// Reads "(12,15)", or "(12,15,)" as a writer that ends each id with a separator gives it. The empty
// text is the empty set; any other text, "()" included, is no list.
std::optional<Int64Set> fromList(const wxString& list);

// The first column of a query.
Int64Set QueryIds(CSqliteDatabase& db, const wxString& sql);
Int64Set QueryIds(Cursor&& rows);

} // namespace KivCore
