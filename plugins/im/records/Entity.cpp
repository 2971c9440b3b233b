/*
 * Ties the members of the stored records to column names. Each constructor registers its columns
 * once, and code that works on records in general then reaches the values by name, so a member
 * that is not registered here stays unknown to it.
 */
#include "plugins/im/records/Entity.h"

namespace KivPluginIm {

CSqlAttribute::CSqlAttribute()
{
    AddAttribute("attributeId", m_attributeId, Key);
    AddAttribute("entityId", m_entityId);
    AddAttribute("name", m_name);
    AddAttribute("value", m_value);
    AddAttribute("friendlyValue", m_friendlyValue);
    AddAttribute("internalValue", m_internalValue);
}

CSqlEntity::CSqlEntity()
{
    AddAttribute("entityId", m_entityId, Key);
    AddAttribute("entityType", m_entityType);
    AddAttribute("entitySetId", m_entitySetId);
    AddAttribute("integrityRuleId", m_integrityRuleId);
    AddAttribute("integrityRuleSeverity", m_integrityRuleSeverity);
    AddAttribute("keyCanonical", m_keyCanonical);
    AddAttribute("key", m_key);
    AddAttribute("whenScanned", m_whenScanned);
    AddAttribute("attributeHash", m_attributeHash);
    AddAttribute("supercededBy", m_supercededBy);
    AddAttribute("eventDropped", m_eventDropped);
    // Registered as a child list, not as a column, so the attributes stay apart from the entity's
    // own values.
    AddChild(m_attributes);
}

void CSqlEntity::AppendAttribute(std::unique_ptr<CSqlAttribute> attribute)
{
    // The list takes over ownership. The attribute's m_entityId is not filled in here.
    m_attributes.Children().push_back(std::move(attribute));
}

// The base constructor has already registered the entity's columns, so these follow them, and
// entityId stays the only Key of the joined row.
CSqlEntityAttribute::CSqlEntityAttribute()
{
    AddAttribute("attributeId", m_attributeId);
    AddAttribute("name", m_name);
    AddAttribute("value", m_value);
    AddAttribute("friendlyValue", m_friendlyValue);
    AddAttribute("internalValue", m_internalValue);
}

CSqlFileLink::CSqlFileLink()
{
    AddAttribute("keyCanonical", m_keyCanonical);
    AddAttribute("device", m_device);
    AddAttribute("inode", m_inode);
}

CSqlSkippedKey::CSqlSkippedKey()
{
    AddAttribute("entityType", m_entityType);
    AddAttribute("keyCanonical", m_keyCanonical);
}

CSqlSkippedTree::CSqlSkippedTree()
{
    AddAttribute("entityType", m_entityType);
    AddAttribute("directory", m_directory);
    AddAttribute("entitySetId", m_entitySetId);
    AddAttribute("scanId", m_scanId);
}

bool IsTimestampAttribute(const wxString& name)
{
    // The comparison is exact: "created" matches, "Created" does not.
    return name == L"lastModified" || name == L"created" || name == L"lastAccessed";
}

} // namespace KivPluginIm
