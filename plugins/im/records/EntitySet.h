#pragma once

#include "core/object/XMLObjectList.h"
#include "plugins/im/records/RegEx.h"

namespace KivPluginIm {

// One stored entity set of a rule. Each entity type has a table of its own, named like the type
// followed by "Sets", and no id stands in two of them.
class CSqlEntitySet : public KivCore::XMLObject
{
public:
    CSqlEntitySet();

    virtual const char* GetEntityType() const = 0;
    // The directory below which the keys lie, for a set with hierarchical names.
    virtual const wxString& GetSearchBase() const;
    // What the directories directly below the search base must match; null for no condition.
    virtual const RegEx* GetSearchRegEx() const { return nullptr; }
    virtual bool HasHierarchicalNames() const { return false; }

    // The names of the monitor flags that are set ("monitorSize"), in column order.
    std::vector<const char*> MonitoredColumns() const;
    // Sets the flags of the named attributes ("size") and clears all others.
    void SetMonitorFlags(const WxStringSet& lowerCaseNames);

    long long m_entitySetId = 0;
    long long m_integrityRuleId = 0;
    bool m_onChange = true; // takes part in real-time monitoring
};

class CSqlDirectoryEntitySet : public CSqlEntitySet
{
public:
    KIV_ELEMENT_NAME("DirectorySet")
    CSqlDirectoryEntitySet();

    static constexpr const char* EntityType() { return "Directory"; }
    const char* GetEntityType() const override { return EntityType(); }
    const wxString& GetSearchBase() const override { return m_directorySearchBase; }
    const RegEx* GetSearchRegEx() const override { return m_searchRegEx.get(); }
    bool HasHierarchicalNames() const override { return true; }

    void SetDirectory(const wxString& text) { Set(m_directory, text); }
    void SetDirectorySearchBase(const wxString& text) { Set(m_directorySearchBase, text); }
    void SetDirectoryRegEx(const wxString& text) { Set(m_directoryRegEx, text); }

    // Compiles m_directoryRegEx.
    bool EndElement() override;

    wxString m_directory; // the base as the rule gives it
    wxString m_directorySearchBase;
    wxString m_directoryRegEx;
    bool m_followLinks = false;
    bool m_includeRemovable = false;
    bool m_monitorPermissions = false;
    bool m_monitorCreated = false;
    bool m_monitorLastModified = false;
    bool m_monitorLastAccessed = false;
    bool m_monitorOwner = false;
    bool m_monitorGroup = false;
    bool m_monitorFlags = false;
    bool m_monitorFlagsAll = false;
    bool m_monitorSymLinkPath = false;
    bool m_monitorInodeNumber = false;
    bool m_monitorInodeGenerationNumber = false;
    bool m_monitorDeviceNumber = false;
    wxString m_operations;

private:
    std::unique_ptr<RegEx> m_searchRegEx;
};
using CSqlDirectoryEntitySets = KivCore::ListOf<CSqlDirectoryEntitySet>;

class CSqlFileEntitySet : public CSqlDirectoryEntitySet
{
public:
    KIV_ELEMENT_NAME("FileSet")
    CSqlFileEntitySet();

    static constexpr const char* EntityType() { return "File"; }
    const char* GetEntityType() const override { return EntityType(); }

    bool m_monitorSize = false;
    bool m_monitorSha1 = false;
    bool m_monitorSha256 = false;
    bool m_monitorMd5 = false;
    bool m_monitorBlocksAllocated = false;
    bool m_monitorGrowing = false;
    bool m_monitorShrinking = false;
};
using CSqlFileEntitySets = KivCore::ListOf<CSqlFileEntitySet>;

} // namespace KivPluginIm
