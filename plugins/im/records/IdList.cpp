#include "plugins/im/records/IdList.h"

#include "core/database/SqliteDatabase.h"

#include <wx/arrstr.h>

namespace KivCore {

std::optional<Int64Set> fromList(const wxString& list)
{
    Int64Set ids;
    if (list.empty())
        return ids;
    if (list.length() <= 2 || !list.StartsWith(L"(") || !list.EndsWith(L")"))
        return std::nullopt;

    // A final separator ends the list; it does not open an empty id.
    wxString inner = list.substr(1, list.length() - 2);
    if (inner.EndsWith(L","))
        inner.RemoveLast();
    if (inner.empty())
        return std::nullopt;
    for (const wxString& piece : wxSplit(inner, L',', L'\0')) {
        const auto id = ParseInteger(piece);
        if (!id)
            return std::nullopt;
        ids.insert(*id);
    }
    return ids;
}

Int64Set QueryIds(CSqliteDatabase& db, const wxString& sql)
{
    return QueryIds(db.ExecuteQuery(sql));
}

Int64Set QueryIds(Cursor&& rows)
{
    Int64Set ids;
    while (rows.NextRow())
        ids.insert(rows.GetInt64(0));
    return ids;
}

} // namespace KivCore
