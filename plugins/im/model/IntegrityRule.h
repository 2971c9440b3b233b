#pragma once

#include "plugins/im/model/EntitySetTypes.h"

namespace KivPluginIm {

// One rule of the agent configuration. Whether it reads the Windows-only sets is decided when it is
// constructed.
class CIntegrityRule : public KivCore::CIdNameObject
{
public:
    KIV_ELEMENT_NAME("IntegrityRule")
    CIntegrityRule();

    void SetToDefaults() override;

    CDirSets m_dirSets;
    CFileSets m_fileSets;
    CGroupSets m_groupSets;
    CInstalledSoftwareSets m_installedSoftwareSets;
    CPortSets m_portSets;
    CProcessSets m_processSets;
    CRegistryKeySets m_registryKeySets;
    CRegistryValueSets m_registryValueSets;
    CServiceSets m_serviceSets;
    CUserSets m_userSets;
    CWqlSets m_wqlSets;

    bool m_allowOnChange = false;
    bool m_confidential = false;
    wxString m_hash;
    wxString m_identifier;
    int m_severity = 0;
    int m_type = 0;

    WxStringSet m_unknownElements;
    WxStringSet m_unsupportedEntitySets;

private:
    void OnUnhandledChildElement(const wxString& name) override;
};
using CIntegrityRules = KivCore::ListOf<CIntegrityRule>;

} // namespace KivPluginIm
