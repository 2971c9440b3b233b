#pragma once

#include "plugins/im/records/IntegrityRule.h"
#include "plugins/im/records/InventoryEntitySet.h"
#include "plugins/im/records/RealtimeChange.h"

// SQL text whose names come from the records, so that no table or column is spelled twice:
//
//     Sql("SELECT * FROM ", Table<CSqlEntity>, " WHERE ", &CSqlEntity::m_entityId, "<?1")

namespace KivPluginIm {

template <class Record>
struct TableOf
{
};

// Stands for the table of a record class.
template <class Record>
inline constexpr TableOf<Record> Table;

namespace Detail {

// The record that knows the column names of a class: for a base that is no record, one derived
// from it.
template <class Class>
using RecordOf = std::conditional_t<
    std::is_base_of_v<Class, CSqlIntegrityRule>, CSqlIntegrityRule,
    std::conditional_t<
        std::is_same_v<Class, CSqlEntitySet>, CSqlDirectoryEntitySet,
        std::conditional_t<std::is_same_v<Class, ChangeDetailColumns>, CSqlChangeDetail, Class>>>;

template <class Class>
const RecordOf<Class>& Prototype()
{
    static const RecordOf<Class> prototype;
    return prototype;
}

} // namespace Detail

// The name that a member is registered under.
template <class Member, class Class>
const char* ColumnName(Member Class::*member)
{
    const auto& prototype = Detail::Prototype<Class>();
    return prototype.GetAttributeName(prototype.*member);
}

namespace Detail {

inline wxString SqlPiece(const wxString& text)
{
    return text;
}

wxString SqlPiece(KivCore::SqlInteger auto number)
{
    return KivCore::toString(static_cast<long long>(number));
}

template <class Record>
wxString SqlPiece(TableOf<Record>)
{
    return wxString("[") + KivCore::ListOf<Record>::ElementName() + "]";
}

template <class Member, class Class>
wxString SqlPiece(Member Class::*member)
{
    return wxString("[") + ColumnName(member) + "]";
}

} // namespace Detail

// Joins SQL text, numbers, tables and columns. Text is taken as it stands: bind values instead.
template <class... Pieces>
wxString Sql(const Pieces&... pieces)
{
    return (wxString() + ... + Detail::SqlPiece(pieces));
}

} // namespace KivPluginIm
