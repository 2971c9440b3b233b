#pragma once

#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/matching/HostMetaDataKeyMatch.h"

namespace KivPluginIm {

// The base of the scanners whose entities come from the host's inventory. It asks for the objects
// of its type once, so that all the rows and attributes of one run describe the same moment.
class CHostMetaDataIntegrityScanThread : public CIntegrityScanThread
{
public:
    using CKeyMatch = CHostMetaDataKeyMatch;

protected:
    using CIntegrityScanThread::CIntegrityScanThread;

    const CKeyMatch& GetKeyMatcher() const override = 0;
    // Runs the query of the entity type.
    virtual std::optional<KivCore::CHostMetaDataQueryResult> GetHmdResult() const = 0;

private:
    bool MatchSet(const CEntitySetInfo& set, const CSqlIntegrityRule& rule) override;
    bool OnGatherAttributeValues() override;
    bool GatherAttributesWithResult(const wxString& key, EntityInfoList& rows) override;
    void GatherAttributes(const wxString& key, EntityInfoList& rows) override;
    void RecordAttribute(const wxString& key, const wxString& name,
                         const Int64Set& entityIds) override;

    bool GetHmdResultIfNecessary();
    bool SetCurrentEntity(const wxString& key);
    static void PopulateAttributesOfInterest(const EntityInfo& row,
                                             MapStringToInt64Set& attributes);

    KivCore::CHostMetaDataQueryResult m_objects;
    // The one among them whose attributes are being gathered.
    const KivCore::CHostMetaData* m_current = nullptr;
};

} // namespace KivPluginIm
