#pragma once

#include "core/object/XMLObjectList.h"

namespace KivPluginIm {

enum class ScanKind : int
{
    Baseline,
    Incremental,
    Realtime,
    PseudoRealtime
};

// A scan is open while its end time is NULL or 0. The entity rows it recorded lie strictly between
// its two highest entity ids.
class CSqlScan : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("Scan")
    CSqlScan();

    long long m_scanId = 0;
    long long m_startTime = 0;
    long long m_endTime = 0;
    long long m_startingHighestExistingEntityId = 0;
    long long m_endingHighestExistingEntityId = 0;
    ScanKind m_incrementalScan = ScanKind::Baseline;
};
using CSqlScans = KivCore::ListOf<CSqlScan>;

// The share of a scan that covers one entity type.
class CSqlSubscan : public KivCore::XMLObject
{
public:
    enum class ScanStep : int
    {
        Init = 0,
        ResetSupersededBy = 100000,
        MatchEntities = 200000,
        ProcessRealtimeChanges = 250000,
        GatherAttributeValues = 300000,
        ProcessExternalEntities = 350000,
        PostProcessing = 400000,
        Finished = 999999999
    };

    KIV_ELEMENT_NAME("Subscan")
    CSqlSubscan();

    long long m_subscanId = 0;
    long long m_scanId = 0;
    long long m_startTime = 0;
    long long m_endTime = 0;
    wxString m_entityType;
    long long m_numEntitiesDeleted = 0;
    ScanStep m_scanStep = ScanStep::Init; // the next one to run
    wxString m_checkpointInfo;            // how far that step has come
};
using CSqlSubscans = KivCore::ListOf<CSqlSubscan>;

// An entity set that a scan is limited to. Without a scan it is a pending request to scan the set.
class CSqlScanEntitySetId : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("ScanEntitySetId")
    CSqlScanEntitySetId();

    long long m_scanId = 0;
    wxString m_entityType;
    long long m_entitySetId = 0;
};
using CSqlScanEntitySetIds = KivCore::ListOf<CSqlScanEntitySetId>;

// A rule that a scan is limited to.
class CSqlScanIntegrityRuleId : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("ScanIntegrityRuleId")
    CSqlScanIntegrityRuleId();

    long long m_scanId = 0;
    long long m_integrityRuleId = 0;
};
using CSqlScanIntegrityRuleIds = KivCore::ListOf<CSqlScanIntegrityRuleId>;

// A baseline that a rule is still owed, of one entity type or, without one, of all the rule's
// types. The scans that compare leave out what a rule is owed: it has nothing to compare with.
class CSqlOwedBaseline : public KivCore::XMLObject
{
public:
    KIV_ELEMENT_NAME("OwedBaseline")
    CSqlOwedBaseline();

    long long m_integrityRuleId = 0;
    wxString m_entityType;
};
using CSqlOwedBaselines = KivCore::ListOf<CSqlOwedBaseline>;

// Queries of the rules that are owed a baseline of the entity type bound to ?1, and of those that
// are owed baselines of other types only.
wxString SelectRulesOwedBaselineOf();
wxString SelectRulesOwedBaselinesOfOthersOnly();

} // namespace KivPluginIm
