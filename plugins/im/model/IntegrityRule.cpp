#include "plugins/im/model/IntegrityRule.h"

#include "plugins/im/model/Platform.h"
#include "plugins/im/model/Vocabulary.h"

namespace KivPluginIm {

CIntegrityRule::CIntegrityRule()
{
    AddAttribute("allowOnChange", m_allowOnChange);
    AddAttribute("confidential", m_confidential);
    AddAttribute("hash", m_hash);
    AddAttribute("identifier", m_identifier);
    AddAttribute("severity", m_severity);
    AddAttribute("type", m_type);

    AddChild(m_dirSets);
    AddChild(m_fileSets);
    AddChild(m_groupSets);
    AddChild(m_installedSoftwareSets);
    AddChild(m_portSets);
    AddChild(m_processSets);
    AddChild(m_userSets);
    if (IsWindowsPlatform()) {
        AddChild(m_registryKeySets);
        AddChild(m_registryValueSets);
        AddChild(m_serviceSets);
        AddChild(m_wqlSets);
    }
}

void CIntegrityRule::SetToDefaults()
{
    XMLObject::SetToDefaults();
    m_unknownElements.clear();
    m_unsupportedEntitySets.clear();
}

void CIntegrityRule::OnUnhandledChildElement(const wxString& name)
{
    (IsKnownEntitySetName(name) ? m_unsupportedEntitySets : m_unknownElements).insert(name);
    XMLObject::OnUnhandledChildElement(name);
}

} // namespace KivPluginIm
