#pragma once

#include "plugins/im/model/EntitySet.h"

// The entity-set elements of each type. They differ mostly in the names they allow.

namespace KivPluginIm {

// A set whose keys are paths below a base.
class CHierarchicalEntitySet : public CEntitySet
{
public:
    CHierarchicalEntitySet() { AddAttribute("base", m_base); }

    wxString GetAllowedFeatures() const override { return "whereBaseInOtherSet,"; }

    wxString m_base;
};

class CFileOrDirSet : public CHierarchicalEntitySet
{
public:
    CFileOrDirSet();

    bool m_followLinks = false;
    bool m_includeRemovable = false;

protected:
    static wxString GetCommonStandardAttributes();
    static wxString GetCommonOtherAttributes();
};

class CDirSet : public CFileOrDirSet
{
public:
    KIV_ELEMENT_NAME("DirectorySet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
};

class CFileSet : public CFileOrDirSet
{
public:
    KIV_ELEMENT_NAME("FileSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;

private:
    static constexpr const char* s_OurStandardAttributes = "contents,size,symLinkPath,";
    static constexpr const char* s_OurOtherAttributes =
        "blocksAllocated,growing,md5,sha1,sha256,shrinking,";
};

class CGroupSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("GroupSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
};

class CInstalledSoftwareSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("InstalledSoftwareSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
};

class CPortSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("PortSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
};

class CProcessSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("ProcessSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
};

class CUserSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("UserSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
};

// The sets below are parsed only for Windows, and never stored or scanned.

class CRegistryKeySet : public CHierarchicalEntitySet
{
public:
    KIV_ELEMENT_NAME("RegistryKeySet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
};

class CRegistryValueSet : public CHierarchicalEntitySet
{
public:
    KIV_ELEMENT_NAME("RegistryValueSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
};

class CServiceSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("ServiceSet")
    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;
    wxString GetAllowedFeatures() const override;
};

class CWqlSet : public CEntitySet
{
public:
    KIV_ELEMENT_NAME("WQLSet")
    CWqlSet();

    wxString GetStandardAttributes() const override;
    wxString GetAllowedAttributes() const override;

    wxString m_namespace;
    wxString m_wql;
    wxString m_provider;
    int m_timeout = 0;
};

// The sets of one type, which stand directly in their rule's element.
template <class Set>
class EntitySetList : public KivCore::ListOf<Set>
{
public:
    EntitySetList() : KivCore::ListOf<Set>(KivCore::XMLObjectList::Layout::Inline) {}
};

class CDirSets : public EntitySetList<CDirSet>
{
public:
    KIV_ELEMENT_NAME("DirSets")
};

class CWqlSets : public EntitySetList<CWqlSet>
{
public:
    KIV_ELEMENT_NAME("WqlSets")
};

using CFileSets = EntitySetList<CFileSet>;
using CGroupSets = EntitySetList<CGroupSet>;
using CInstalledSoftwareSets = EntitySetList<CInstalledSoftwareSet>;
using CPortSets = EntitySetList<CPortSet>;
using CProcessSets = EntitySetList<CProcessSet>;
using CUserSets = EntitySetList<CUserSet>;
using CRegistryKeySets = EntitySetList<CRegistryKeySet>;
using CRegistryValueSets = EntitySetList<CRegistryValueSet>;
using CServiceSets = EntitySetList<CServiceSet>;

} // namespace KivPluginIm
