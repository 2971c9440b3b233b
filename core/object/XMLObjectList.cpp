#include "core/object/XMLObjectList.h"

#include "core/database/SqliteDatabase.h"
#include "core/lua/Stack.h"

#include <algorithm>

namespace KivCore {

void XMLObjectList::SetToDefaults()
{
    XMLObject::SetToDefaults();
    m_items.clear();
}

bool XMLObjectList::EnumChildObjects(const Visitor& visit) const
{
    return std::ranges::all_of(m_items, [&](const auto& item) { return visit(*item); });
}

void XMLObjectList::toLua(lua_State* L) const
{
    lua_newtable(L);
    int position = 0;
    for (const auto& item : m_items) {
        item->toLua(L);
        lua_rawseti(L, -2, ++position);
    }
}

bool XMLObjectList::SQLLoad(CSqliteDatabase& db, const wxString& table)
{
    return SQLLoad(db.ExecuteQuery("SELECT * FROM " + TableOrDefault(table)));
}

bool XMLObjectList::SQLLoad(Cursor& rows)
{
    while (rows.NextRow()) {
        std::unique_ptr<XMLObject> item = CreateListElement();
        if (!item->SQLLoad(rows))
            return false;
        m_items.push_back(std::move(item));
    }
    return true;
}

XMLObject* XMLObjectList::FindChildElement(const wxString& name)
{
    if (!name.IsSameAs(ChildElementName(), false))
        return nullptr;
    return m_items.emplace_back(CreateListElement()).get();
}

} // namespace KivCore
