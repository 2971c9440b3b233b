#pragma once

#include "core/object/XMLObject.h"

#include <iterator>

namespace KivCore {

using XMLObjectPtrList = std::vector<std::unique_ptr<XMLObject>>;

// Presents the items of a list as objects of the class they are known to have.
template <class Item>
class ItemRange
{
public:
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Item>;
        using difference_type = std::ptrdiff_t;
        using pointer = Item*;
        using reference = Item&;

        Iterator() = default;
        explicit Iterator(XMLObjectPtrList::const_iterator position) : m_position(position) {}

        Item& operator*() const { return static_cast<Item&>(**m_position); }
        Item* operator->() const { return &**this; }
        Iterator& operator++()
        {
            ++m_position;
            return *this;
        }
        Iterator operator++(int) { return Iterator(m_position++); }
        bool operator==(const Iterator&) const = default;

    private:
        XMLObjectPtrList::const_iterator m_position;
    };

    explicit ItemRange(const XMLObjectPtrList& items) : m_items(&items) {}

    Iterator begin() const { return Iterator(m_items->begin()); }
    Iterator end() const { return Iterator(m_items->end()); }

private:
    const XMLObjectPtrList* m_items;
};

// An ordered list that owns its items. In Lua it is a sequence; in SQL, the table of its name.
class XMLObjectList : public XMLObject
{
public:
    enum class Layout
    {
        Wrapped, // the items stand in an element of the list's name
        Inline   // the items stand directly in the parent's element
    };

    explicit XMLObjectList(Layout layout = Layout::Wrapped) : m_layout(layout) {}

    virtual const char* ChildElementName() const = 0;
    // A new item, not yet in the list.
    virtual std::unique_ptr<XMLObject> CreateListElement() const = 0;

    XMLObjectPtrList& Children() { return m_items; }
    const XMLObjectPtrList& Children() const { return m_items; }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }

    // The items as `Item`, which must be their class or a base of it.
    template <class Item>
    ItemRange<const Item> As() const
    {
        return ItemRange<const Item>(m_items);
    }

    void SetToDefaults() override;
    bool EnumChildObjects(const Visitor& visit) const override;
    bool HasChildElements() const override { return !empty(); }
    void toLua(lua_State* L) const override;

    // Append every row of the table, or the rows that the cursor has left.
    bool SQLLoad(CSqliteDatabase& db, const wxString& table = {}) override;
    bool SQLLoad(Cursor& rows) override;
    bool SQLLoad(Cursor&& rows) { return SQLLoad(rows); }

protected:
    XMLObject* FindChildElement(const wxString& name) override;
    bool IsInline() const override { return m_layout == Layout::Inline; }
    wxString DefaultTable() const override { return GetElementName(); }

private:
    XMLObjectPtrList m_items;
    Layout m_layout;
};

// A list of `Item`, named like its item followed by "s".
template <class Item>
class ListOf : public XMLObjectList
{
public:
    using XMLObjectList::XMLObjectList;

    static const char* ElementName()
    {
        static const std::string name = std::string(Item::ElementName()) + 's';
        return name.c_str();
    }
    const char* GetElementName() const override { return ElementName(); }
    const char* ChildElementName() const override { return Item::ElementName(); }

    // A list of items that need constructor arguments overrides this.
    std::unique_ptr<XMLObject> CreateListElement() const override
    {
        if constexpr (std::is_default_constructible_v<Item>)
            return std::make_unique<Item>();
        else
            return nullptr;
    }

    // Adds a new item at the end.
    Item& Append() { return static_cast<Item&>(*Children().emplace_back(CreateListElement())); }

    Item& operator[](size_t index) { return static_cast<Item&>(*Children()[index]); }
    const Item& operator[](size_t index) const { return static_cast<Item&>(*Children()[index]); }
    auto begin() { return ItemRange<Item>(Children()).begin(); }
    auto end() { return ItemRange<Item>(Children()).end(); }
    auto begin() const { return As<Item>().begin(); }
    auto end() const { return As<Item>().end(); }
};

} // namespace KivCore

// Declares the static ElementName() and the GetElementName() of an element class.
#define KIV_ELEMENT_NAME(name)                                                                     \
    static constexpr const char* ElementName()                                                     \
    {                                                                                              \
        return name;                                                                               \
    }                                                                                              \
    const char* GetElementName() const override                                                    \
    {                                                                                              \
        return ElementName();                                                                      \
    }
