#pragma once

#include "core/object/ScanStatus.h"
#include "core/object/XMLObjectList.h"

// What the queries hand back to the host's scripts.

namespace KivPluginIm {

enum class ChangeCode : int
{
    BaseChanged = -1000000, // the base of a set has changed: a request to scan it again
    None = 0,
    Create = 1,
    Update = 2,
    Delete = 3,
    Rename = 4,
    Retired = 5 // its rule changed or was removed, or a baseline replaced it
};

class CEntityAttribute : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Attribute")
    CEntityAttribute();

    wxString m_name;
    wxString m_value;
    wxString m_friendlyValue;
};
using CEntityAttributes = KivCore::ListOf<CEntityAttribute>;

class CEntity : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Entity")
    CEntity();

    long long m_id = 0;
    wxString m_type;
    long long m_integrityRuleId = 0;
    wxString m_key;
    long long m_fingerprinted = 0; // when it was scanned
    wxString m_fastHash;           // the attribute hash, in hexadecimal
    CEntityAttributes m_attributes;
};
using CEntitys = KivCore::ListOf<CEntity>;

class CIntegrityEvent : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("IntegrityEvent")
    CIntegrityEvent();

    long long m_integrityEventId = 0;
    long long m_recorded = 0;
    int m_status = 0;
    int m_integrityRuleId = 0;
    ChangeCode m_change = ChangeCode::None;
    int m_severity = 0;
    // The versions before and after; for Retired, the first and the last id of a run.
    long long m_wasEntity = 0;
    long long m_isEntity = 0;
    wxString m_user;
    wxString m_process;
};
using CIntegrityEvents = KivCore::ListOf<CIntegrityEvent>;

class CImScanStatus : public KivCore::CScanStatus
{
public:
    // The running scan's kind plus one.
    enum class ImScanType : int
    {
        ImIdle,
        ImBaseline,
        ImIncremental,
        ImRealtime,
        ImPseudoRealtime
    };

    KIV_ELEMENT_NAME("ImScanStatus")
    CImScanStatus();

    ImScanType m_imScanType = ImScanType::ImIdle;
    int m_percentComplete = 0;
    int m_pendingScanBitmask = 0;
    long long m_highestEntityId = 0;
    int m_imCapabilityMask = 0;
    int m_eventMode = 0;
};

} // namespace KivPluginIm
