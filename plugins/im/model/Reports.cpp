#include "plugins/im/model/Reports.h"

namespace KivPluginIm {

CEntityAttribute::CEntityAttribute()
{
    AddAttribute("name", m_name);
    AddAttribute("value", m_value);
    AddAttribute("friendlyValue", m_friendlyValue);
}

CEntity::CEntity()
{
    AddAttribute("id", m_id);
    AddAttribute("type", m_type);
    AddAttribute("integrityRuleId", m_integrityRuleId);
    AddAttribute("key", m_key);
    AddAttribute("fingerprinted", m_fingerprinted);
    AddAttribute("fastHash", m_fastHash);
    AddChild(m_attributes);
}

CIntegrityEvent::CIntegrityEvent()
{
    AddAttribute("integrityEventId", m_integrityEventId, Key);
    AddAttribute("recorded", m_recorded);
    AddAttribute("status", m_status);
    AddAttribute("integrityRuleId", m_integrityRuleId);
    AddAttribute("change", m_change);
    AddAttribute("severity", m_severity);
    AddAttribute("wasEntity", m_wasEntity);
    AddAttribute("isEntity", m_isEntity);
    AddAttribute("user", m_user);
    AddAttribute("process", m_process);
}

CImScanStatus::CImScanStatus()
{
    AddAttribute("imScanType", m_imScanType);
    AddAttribute("percentComplete", m_percentComplete);
    AddAttribute("pendingScanBitmask", m_pendingScanBitmask);
    AddAttribute("highestEntityId", m_highestEntityId);
    AddAttribute("imCapabilityMask", m_imCapabilityMask);
    AddAttribute("eventMode", m_eventMode);
}

} // namespace KivPluginIm
