#include "plugins/im/records/IdList.h"

#include "core/database/SqliteDatabase.h"

#include <cerrno>
#include <cwchar>

namespace KivCore {

std::optional<Int64Set> fromList(const wxString& list)
{
    Int64Set ids;
    if (list.empty())
        return ids;
    const std::wstring_view text = AsWide(list);
    if (text.size() <= 2 || !text.starts_with(L'(') || !text.ends_with(L')'))
        return std::nullopt;

    // A final separator ends the list; it does not open an empty id.
    std::wstring_view inner = text.substr(1, text.size() - 2);
    if (inner.ends_with(L','))
        inner.remove_suffix(1);
    if (inner.empty())
        return std::nullopt;
    // Each id ends at a separator or at the parenthesis, where the number ends as well.
    for (size_t begin = 0; begin <= inner.size();) {
        const size_t end = std::min(inner.find(L',', begin), inner.size());
        const wchar_t* const first = inner.data() + begin;
        wchar_t* last = nullptr;
        errno = 0;
        const long long id = std::wcstoll(first, &last, 10);
        if (errno != 0 || last == first || last != inner.data() + end)
            return std::nullopt;
        ids.insert(id);
        begin = end + 1;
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
