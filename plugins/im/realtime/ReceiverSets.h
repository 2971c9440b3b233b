#pragma once

#include "core/host/Dom.h"
#include "plugins/im/matching/EntityTypeInfo.h"
#include "plugins/im/realtime/Notification.h"

namespace KivPluginIm {

// The real-time entity sets of the types that receivers hear of, and what they want.
//
// Files and directories are judged by their path alone. A file that is not executable now, or is
// gone, may have been so a moment ago: that feature is left to the real-time scan.
class ReceiverSets
{
public:
    explicit ReceiverSets(const KivCore::CDom& dom);

    // Replaces the sets with those of the database.
    void Load(KivCore::CSqliteDatabase& db, const wxString& workDirectory);

    const CEntityTypeInfo& Directories() const { return m_directoryTypeInfo; }
    const CEntityTypeInfo& Files() const { return m_fileTypeInfo; }
    bool HaveProcessRules() const { return !m_processTypeInfo.m_EntitySetInfo.empty(); }

    // The sets of the entity's type that include it. Failing those, a directory is wanted by the
    // file sets that take its name and, when it is made, renamed or deleted, by those it may hold
    // files of.
    Inclusion FindWantingSets(const KivCore::CHostMetaData& entity, ChangeCode change) const;
    // The file sets that may include files below the entity, if that is a directory.
    Int64Set FindFileSetsBelow(const KivCore::CHostMetaData& entity) const;

    // The agent's work directory and what lies below it, which no set wants.
    bool IsOurFile(const wxString& key) const;

    // Each is true only where it is certain that no set wants: the directory or anything below it;
    // any file that has the directory and the extension of `file`.
    bool IsTreeUnwanted(const wxString& directory) const;
    bool IsExtensionUnwanted(const wxString& file) const;

private:
    Inclusion IsIncluded(const KivCore::CHostMetaData& entity) const;

    CEntityTypeInfo m_directoryTypeInfo;
    CEntityTypeInfo m_fileTypeInfo;
    CEntityTypeInfo m_processTypeInfo;
    wxString m_ourPrefix;
};

} // namespace KivPluginIm
