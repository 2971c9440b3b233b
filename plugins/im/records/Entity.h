#pragma once

#include "core/object/XMLObjectList.h"

namespace KivPluginIm {

// One attribute value of one entity version.
class CSqlAttribute : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Attribute")
    CSqlAttribute();

    long long m_attributeId = 0;
    long long m_entityId = 0;
    wxString m_name;
    wxString m_value;
    wxString m_friendlyValue;
    wxString m_internalValue; // kept for the scanner; not part of the attribute hash
};
using CSqlAttributes = KivCore::ListOf<CSqlAttribute>;

// One observed version of an entity in one entity set. Ids only ever grow.
class CSqlEntity : public KivCore::XMLObject
{
public:
    // supercededBy is NULL for the current version, the id of the newer version for one that was
    // replaced, or one of these. On a row of a running scan it may also hold the id of an older row
    // with the same content, which makes the row a rename candidate.
    static constexpr long long kUnseen = 0; // current, and not yet seen by the running scan
    static constexpr long long kGone = -1;  // deleted or retired

    KIV_ELEMENT_NAME("Entity")
    CSqlEntity();

    void AppendAttribute(std::unique_ptr<CSqlAttribute> attribute);

    long long m_entityId = 0;
    wxString m_entityType;
    long long m_entitySetId = 0;
    long long m_integrityRuleId = 0;
    int m_integrityRuleSeverity = 0;
    wxString m_keyCanonical;
    wxString m_key;
    long long m_whenScanned = 0;
    wxMemoryBuffer m_attributeHash{20}; // NULL until the attributes have been gathered
    long long m_supercededBy = 0;
    long long m_eventDropped = 0;

    // Not a column: filled only from the document of an external entity.
    CSqlAttributes m_attributes;
};
using CSqlEntitys = KivCore::ListOf<CSqlEntity>;

// An attribute joined with its entity version.
class CSqlEntityAttribute : public CSqlEntity
{
public:
    KIV_ELEMENT_NAME("EntityAttribute")
    CSqlEntityAttribute();

    long long m_attributeId = 0;
    wxString m_name;
    wxString m_value;
    wxString m_friendlyValue;
    wxString m_internalValue;
};
using CSqlEntityAttributes = KivCore::ListOf<CSqlEntityAttribute>;

// A name of a file that had more than one when it was last read.
class CSqlFileLink : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("FileLink")
    CSqlFileLink();

    wxString m_keyCanonical;
    long long m_device = 0;
    long long m_inode = 0;
};

// A key that the last scan to read it gave up on, and left as it was.
class CSqlSkippedKey : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("SkippedKey")
    CSqlSkippedKey();

    wxString m_entityType;
    wxString m_keyCanonical;
};

// A directory of a set that the scan could not list, which left what the set held below it as it
// was.
class CSqlSkippedTree : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("SkippedTree")
    CSqlSkippedTree();

    wxString m_entityType;
    wxString m_directory;
    long long m_entitySetId = 0;
    long long m_scanId = 0;
};

// True for an attribute whose value is a file timestamp.
bool IsTimestampAttribute(const wxString& name);

} // namespace KivPluginIm
