#pragma once

#include "plugins/im/realtime/ChangeStore.h"
#include "plugins/im/records/Sql.h"

namespace KivPluginIm {

// Stands in SQL text for the side database's table of a record class.
template <class Record>
wxString SideTable()
{
    return Sql(ChangeStore::s_OnChangeDb, ".", Table<Record>);
}

} // namespace KivPluginIm
