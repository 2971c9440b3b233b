#pragma once

#include "core/base/FileSecurity.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/matching/FileKeyMatch.h"
#include "plugins/im/records/Sql.h"
#include "plugins/im/scanners/FileAccess.h"

#include <algorithm>
#include <span>

namespace KivPluginIm {

// The name of the attribute that a flag monitors, as an SQL literal.
template <class Set>
wxString AttributeNameLiteral(bool Set::*flag)
{
    return "'" + CIntegrityScanThread::TrimAttributeName(ColumnName(flag)) + "'";
}

// The scanner of directories, and the base of the file scanner: it walks the tree below a set's
// search base and reads the attributes that directories and files have in common.
class CDirectoryIntegrityScanThread : public CIntegrityScanThread
{
public:
    static constexpr const char* s_Trace = "kix.im.scanner.dir";

    CDirectoryIntegrityScanThread(const KivCore::CDom& dom, std::unique_ptr<CSqlSubscan> subscan);

    const char* GetThreadName() const override { return "CDirectoryIntegrityScanThread"; }

protected:
    // An attribute of the entity being gathered. One without a value is not stored.
    struct AttributeText
    {
        wxString value;
        wxString friendlyValue;
        wxString internalValue;
    };

    // The flag that monitors an attribute, and where its value comes from.
    template <class Set, class Scanner>
    struct AttributeSource
    {
        bool Set::*flag;
        AttributeText (*read)(const Scanner& scanner); // null where the scanner records it itself
        wxString flagName = ColumnName(flag);
        wxString name = TrimAttributeName(flagName);
    };

    const char* GetTraceMask() const override { return s_Trace; }
    const CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return m_keyMatch; }
    std::unique_ptr<KivCore::XMLObjectList> CreateEntitySetCollection() const override;
    bool OnThreadStartup() override;
    void OnExit() override;
    bool MatchSet(const CEntitySetInfo& set, const CSqlIntegrityRule& rule) override;
    void GatherAttributes(const wxString& key, EntityInfoList& rows) override;
    void RecordAttribute(const wxString& key, const wxString& name,
                         const Int64Set& entityIds) override;
    void ClearEntityAttributeData() override;
    void OnEntityUnchanged(const CSqlEntity& newEntity, const CSqlEntity& previousEntity) override;

    // Whether matching is to be given a descriptor of each file.
    virtual bool FeaturesRequireFileOpen(const CSqlIncludeExcludeFeatures&) const { return false; }
    virtual bool WantDirectories() const { return true; }
    virtual bool WantFiles() const { return false; }

    // Begins a key: notes which rows monitor the common attributes, and reads those, with `file`
    // the status of the path. False when the key has been abandoned.
    bool ReadCommonAttributes(const wxString& path, const EntityInfoList& rows,
                              const FileStatus& file);
    // After a failed access to the key's path: abandons the key if that has vanished or cannot be
    // read just now. Any other error is lasting, and only costs the attributes that were wanted.
    bool AbandonKeyFor(int error);
    // Adds a row to m_monitored under each of these attributes that its set monitors.
    template <class Set, class Scanner>
    void NoteMonitored(std::span<const AttributeSource<Set, Scanner>> sources,
                       const EntityInfo& row);
    // False when none of the sources has that flag.
    template <class Set, class Scanner>
    bool RecordFrom(std::span<const AttributeSource<Set, Scanner>> sources,
                    const wxString& flagName, const Int64Set& entityIds);
    static AttributeText UnlessZero(long long number);

    // The entries outlast a key; those that it has no use for are empty.
    MapStringToInt64Set m_monitored;
    // Of the path itself. All zero where it could not be examined.
    struct stat m_status = {};

private:
    struct Walk;
    struct Level;

    std::vector<wxString> SelectWalkBases(const Walk& walk);
    void WalkTree(const Walk& walk);
    Level MatchDir(const Walk& walk, const wxString& directory, std::span<const Level> ancestors);
    std::optional<DirectoryListing> List(const Walk& walk, const wxString& directory, int flags);
    bool MatchEntries(const Walk& walk, const wxString& directory, DirectoryListing& listing);
    void MatchEntry(const Walk& walk, const wxString& path);
    bool ShouldEnter(const Walk& walk, const wxString& directory) const;
    // The agent's files change with every scan: its work directory is left out, under any name,
    // with all that it holds.
    bool IsOurFile(const wxString& path) const;

    using Source = AttributeSource<CSqlDirectoryEntitySet, CDirectoryIntegrityScanThread>;
    static std::span<const Source> DirectoryAttributes();
    // False when the key has been abandoned.
    bool GetSymlinkPath(const wxString& path);
    // A user who may not read without moving access times moves them by reading. Each version
    // keeps the time that its scan left besides the one that it saw, and a version whose entity
    // shows the time left keeps the previous value. Runs once the key has been read.
    void RecordLastAccessed(const wxString& path, const Int64Set& entityIds);

    const CDirectoryIntegrityKeyMatch m_keyMatch;
    const wxString m_workDirectory;
    std::optional<FileIdentity> m_workDirectoryIdentity;
    long long m_created = 0;
    long long m_lastAccessed = 0;
    long long m_lastModified = 0;
    KivCore::FileSecurityInfo m_security;
    wxString m_symLinkPath;
    // Of the new rows whose previous versions must learn the access time that this scan left.
    std::vector<std::pair<long long, wxString>> m_accessTimesLeft;

    KivCore::Statement m_selectPreviousAccess;
    KivCore::Statement m_updateAccessTimeLeft;
};

template <class Set, class Scanner>
void CDirectoryIntegrityScanThread::NoteMonitored(
    std::span<const AttributeSource<Set, Scanner>> sources, const EntityInfo& row)
{
    for (const auto& source : sources) {
        if (static_cast<const Set&>(*row.entitySet).*source.flag)
            m_monitored[source.flagName].insert(row.entity.m_entityId);
    }
}

template <class Set, class Scanner>
bool CDirectoryIntegrityScanThread::RecordFrom(
    std::span<const AttributeSource<Set, Scanner>> sources, const wxString& flagName,
    const Int64Set& entityIds)
{
    const auto source = std::ranges::find_if(sources, [&](const auto& other) {
        return KivCore::AsWide(other.flagName) == KivCore::AsWide(flagName);
    });
    if (source == sources.end())
        return false;
    if (entityIds.empty())
        return true;
    const AttributeText text = source->read(static_cast<const Scanner&>(*this));
    if (!text.value.empty())
        WriteAttribute(source->name, text.value, text.friendlyValue, entityIds, text.internalValue);
    return true;
}

} // namespace KivPluginIm
