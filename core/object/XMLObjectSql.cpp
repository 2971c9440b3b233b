#include "core/base/Format.h"
#include "core/database/SqliteDatabase.h"
#include "core/object/XMLObject.h"

#include <algorithm>
#include <stdexcept>

namespace KivCore {

wxString XMLObject::GetSQLInsertStatement(const wxString& table, size_t rows) const
{
    wxString columns;
    wxString row;
    for (const Attribute& attribute : m_attributes) {
        const char* const comma = columns.empty() ? "" : ",";
        columns << comma << '[' << attribute.name << ']';
        row << comma << '?';
    }
    wxString values;
    for (size_t i = 0; i < rows; ++i)
        values << (i == 0 ? "(" : ",(") << row << ')';
    return Format("INSERT INTO %s (%s) VALUES %s", TableOrDefault(table), columns, values);
}

wxString XMLObject::GetSQLUpdateStatement(const wxString& table) const
{
    wxString assignments;
    for (const Attribute& attribute : m_attributes)
        if (!attribute.isKey)
            assignments << (assignments.empty() ? "[" : ",[") << attribute.name << "]=?";
    return Format("UPDATE %s SET %s WHERE %s", TableOrDefault(table), assignments, KeyCondition());
}

wxString XMLObject::GetSQLDeleteStatement(const wxString& table) const
{
    return Format("DELETE FROM %s WHERE %s", TableOrDefault(table), KeyCondition());
}

wxString XMLObject::GetSQLLoadStatement(const wxString& table) const
{
    return Format("SELECT * FROM %s WHERE %s", TableOrDefault(table), KeyCondition());
}

void XMLObject::SQLInsert(CSqliteDatabase& db, const wxString& table)
{
    Statement insert = db.PreparePersistentStatement(GetSQLInsertStatement(table));
    SQLInsert(db, insert);
}

void XMLObject::SQLInsert(CSqliteDatabase& db, Statement& insert)
{
    Cursor cursor(insert);
    BindInsertValues(cursor);
    cursor.Execute();

    const auto key = std::ranges::find_if(m_attributes, &Attribute::isKey);
    if (key != m_attributes.end() && key->isNull) {
        key->SetNumber(db.LastInsertRowId());
        key->isNull = false;
    }
}

void XMLObject::BindInsertValues(Cursor& cursor) const
{
    for (const Attribute& attribute : m_attributes)
        attribute.BindTo(cursor);
}

int XMLObject::SQLUpdate(CSqliteDatabase& db, const wxString& table) const
{
    Statement update = db.PreparePersistentStatement(GetSQLUpdateStatement(table));
    return SQLUpdate(update);
}

int XMLObject::SQLUpdate(Statement& update) const
{
    Cursor cursor(update);
    for (const Attribute& attribute : m_attributes)
        if (!attribute.isKey)
            attribute.BindTo(cursor);
    cursor.Bind(KeyAttribute().GetNumber());
    return cursor.Execute();
}

int XMLObject::SQLDelete(CSqliteDatabase& db, const wxString& table) const
{
    return db.ExecuteUpdate(GetSQLDeleteStatement(table), KeyAttribute().GetNumber());
}

int XMLObject::SQLDelete(Statement& remove) const
{
    return remove.Execute(KeyAttribute().GetNumber());
}

bool XMLObject::SQLLoad(CSqliteDatabase& db, const wxString& table)
{
    Cursor row = db.ExecuteQuery(GetSQLLoadStatement(table), KeyAttribute().GetNumber());
    return row.NextRow() && SQLLoad(row);
}

bool XMLObject::SQLLoad(Cursor& row)
{
    std::vector<int>& columns = row.ColumnsOf(typeid(*this));
    for (size_t i = columns.size(); i < m_attributes.size(); ++i)
        columns.push_back(row.FindColumn(m_attributes[i].name));

    for (size_t i = 0; i < m_attributes.size(); ++i)
        m_attributes[i].Load(row, columns[i]);
    return EndElement();
}

wxString XMLObject::DefaultTable() const
{
    return wxString(GetElementName()) + 's';
}

wxString XMLObject::TableOrDefault(const wxString& table) const
{
    return table.empty() ? '[' + DefaultTable() + ']' : table;
}

const Attribute& XMLObject::KeyAttribute() const
{
    const auto key = std::ranges::find_if(m_attributes, &Attribute::isKey);
    if (key == m_attributes.end())
        throw std::logic_error(std::string(GetElementName()) + " has no key");
    return *key;
}

wxString XMLObject::KeyCondition() const
{
    return Format("[%s]=?", KeyAttribute().name);
}

} // namespace KivCore
