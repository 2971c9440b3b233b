#pragma once

#include "core/object/Attribute.h"

#include <functional>
#include <span>

class wxXmlNode;

namespace KivCore {

class CSqliteDatabase;

template <class Enum>
concept IntEnum = std::is_same_v<int, std::underlying_type_t<Enum>>;

// The base of every rule, report and record. A constructor registers each member once, in column
// order, and the base derives the XML, Lua and SQL forms from that.
//
// Every attribute has a NULL mark, set at first. A NULL attribute is stored as NULL and left out of
// the XML and Lua forms. Objects refer to their own members, so they are neither copied nor moved.
// SQL failures throw wxSQLite3Exception.
class XMLObject
{
public:
    XMLObject() = default;
    XMLObject(const XMLObject&) = delete;
    XMLObject& operator=(const XMLObject&) = delete;
    virtual ~XMLObject() = default;

    virtual const char* GetElementName() const = 0;

    // Assigns a registered member of this object and marks it as holding a value.
    template <class Member, class Value>
    void Set(Member& member, Value&& value)
    {
        member = std::forward<Value>(value);
        SetAttributeNull(member, false);
    }
    void SetAttributeNull(const auto& member, bool isNull) { Find(&member).isNull = isNull; }
    bool IsAttributeNull(const auto& member) const { return Find(&member).isNull; }
    // False when the last load or parse gave the member no value.
    bool AttributeWasParsed(const auto& member) const { return Find(&member).wasParsed; }
    const char* GetAttributeName(const auto& member) const { return Find(&member).name; }
    std::span<const Attribute> Attributes() const { return m_attributes; }

    // Returns the attributes to their defaults and NULL, and empties the children.
    virtual void SetToDefaults();
    // Takes the values and NULL marks of an object of the same class; children are not copied.
    void CopyFrom(const XMLObject& other);

    // Calls `visit` for each child until it returns false, and returns whether it never did.
    using Visitor = std::function<bool(const XMLObject& child)>;
    virtual bool EnumChildObjects(const Visitor& visit) const;
    virtual bool HasChildElements() const;

    // Replaces the content with that of an element. Names are matched without regard to case.
    // False when the element is of another name or, for a document, when that is malformed.
    bool FromXML(const wxXmlNode& element);
    bool FromXML(std::string_view document);
    bool ElementWasParsed() const { return m_elementWasParsed; }
    wxString toString(bool indented) const;

    // Pushes a table of the attributes by name, with the children under their element names.
    virtual void toLua(lua_State* L) const;

    // `table` is SQL text ("side.[Scans]"); without it, the element name followed by "s". An insert
    // may take the values of several rows, the columns of each in turn.
    wxString GetSQLInsertStatement(const wxString& table = {}, size_t rows = 1) const;
    wxString GetSQLUpdateStatement(const wxString& table = {}) const;
    wxString GetSQLDeleteStatement(const wxString& table = {}) const;
    wxString GetSQLLoadStatement(const wxString& table = {}) const;

    // A NULL key is assigned by the database and then held by the object; mark it NULL again
    // before inserting the same object once more. `insert` is GetSQLInsertStatement, prepared.
    void SQLInsert(CSqliteDatabase& db, const wxString& table = {});
    void SQLInsert(CSqliteDatabase& db, Statement& insert);
    // Binds the values of a row for GetSQLInsertStatement; the key is left to the database here.
    void BindInsertValues(Cursor& cursor) const;
    // These address the row by the key, and return the number of rows changed.
    int SQLUpdate(CSqliteDatabase& db, const wxString& table = {}) const;
    int SQLUpdate(Statement& update) const;
    int SQLDelete(CSqliteDatabase& db, const wxString& table = {}) const;
    int SQLDelete(Statement& remove) const;
    // Loads the row of the key; false when there is none.
    virtual bool SQLLoad(CSqliteDatabase& db, const wxString& table = {});
    // Loads the current row by column name. A NULL or missing column gives the default, and NULL.
    virtual bool SQLLoad(Cursor& row);

    // Called when the object has been parsed or loaded.
    virtual bool EndElement() { return true; }

protected:
    enum KeyFlag
    {
        NotKey,
        Key
    };

    // `name` must outlive the object. The member's present value becomes its default.
    void AddAttribute(const char* name, long long& member, KeyFlag key = NotKey);
    void AddAttribute(const char* name, int& member);
    void AddAttribute(const char* name, bool& member);
    void AddAttribute(const char* name, wxString& member);
    void AddAttribute(const char* name, wxMemoryBuffer& member);
    template <IntEnum Enum>
    void AddAttribute(const char* name, Enum& member)
    {
        Register(name, &member, Attribute::Type::Int32, static_cast<int>(member));
    }
    void ReplaceAttribute(std::string_view oldName, const char* newName, KeyFlag key);
    // `child` is a member of this object.
    void AddChild(XMLObject& child) { m_children.push_back(&child); }
    std::span<Attribute> MutableAttributes() { return m_attributes; }

    // Called while parsing for a name that nothing registered. The base only traces it.
    virtual void OnUnhandledAttribute(const wxString& name, const wxString& value);
    virtual void OnUnhandledChildElement(const wxString& name);

    // The object that a child element of that name is read into, or null.
    virtual XMLObject* FindChildElement(const wxString& name);
    // True for a list whose items stand directly in the parent's element.
    virtual bool IsInline() const { return false; }
    virtual wxString DefaultTable() const;
    wxString TableOrDefault(const wxString& table) const;

private:
    void Register(const char* name, void* member, Attribute::Type type, long long defaultNumber,
                  KeyFlag key = NotKey);
    Attribute& Find(const void* member);
    const Attribute& Find(const void* member) const;
    const Attribute& KeyAttribute() const;
    wxString KeyCondition() const;
    void Parse(const wxXmlNode& element);
    void ParseAttribute(const wxString& name, const wxString& value);
    void ToXML(wxString& xml, bool indented, size_t depth) const;

    std::vector<Attribute> m_attributes;
    std::vector<XMLObject*> m_children;
    bool m_elementWasParsed = false;
};

// An object with the attribute "id".
class CIdObject : public XMLObject
{
public:
    CIdObject() { AddAttribute("id", m_id); }

    int m_id = 0;
};

// An object with the attributes "id" and "name".
class CIdNameObject : public CIdObject
{
public:
    CIdNameObject() { AddAttribute("name", m_name); }

    wxString m_name;
};

} // namespace KivCore
