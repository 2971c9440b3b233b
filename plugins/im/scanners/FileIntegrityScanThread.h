#pragma once

#include "plugins/im/scanners/DirectoryIntegrityScanThread.h"
#include "plugins/im/scanners/FileReadAhead.h"

namespace KivPluginIm {

// The scanner of files: of whatever the walk finds that is not a directory. It adds the attributes
// of size and content.
class CFileIntegrityScanThread : public CDirectoryIntegrityScanThread
{
public:
    static constexpr const char* s_Trace = "kix.im.scanner.file";

    CFileIntegrityScanThread(const KivCore::CDom& dom, std::unique_ptr<CSqlSubscan> subscan);

    const char* GetThreadName() const override { return "CFileIntegrityScanThread"; }

protected:
    const char* GetTraceMask() const override { return s_Trace; }
    const CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return m_fileKeyMatch; }
    std::unique_ptr<KivCore::XMLObjectList> CreateEntitySetCollection() const override;
    void GatherAttributes(const wxString& key, EntityInfoList& rows) override;
    void RecordAttribute(const wxString& key, const wxString& name,
                         const Int64Set& entityIds) override;
    void ClearEntityAttributeData() override;
    void OnRowsAhead(EntityInfoList::const_iterator first,
                     EntityInfoList::const_iterator end) override;
    void OnRowsAheadDropped() override;
    void OnEntityUnchanged(const CSqlEntity& newEntity, const CSqlEntity& previousEntity) override;
    std::optional<FileLinks::Identity> IdentityOnDisk(const wxString& key) const override;
    bool OnThreadStartup() override;
    void OnExit() override;

    // The files of a guest host are found and read by the companion module's scanner.
    bool OnMatchEntities() override;
    bool OnProcessExternalEntities() override;
    bool ProcessExternalEntityAttribute(const CSqlEntity& entity, const Int64Set& entityIds,
                                        const CSqlAttribute& attribute) override;

    bool FeaturesRequireFileOpen(const CSqlIncludeExcludeFeatures& features) const override;
    bool WantDirectories() const override { return false; }
    bool WantFiles() const override { return true; }

private:
    using FileSource = AttributeSource<CSqlFileEntitySet, CFileIntegrityScanThread>;
    static std::span<const FileSource> FileAttributes();

    static wxString PathOf(const wxString& keyCanonical);
    void GatherFile(const wxString& path, const EntityInfoList& rows);
    DigestRequest MonitoredDigests(const CSqlFileEntitySet& set) const;
    // Read ahead where it was, else now.
    FileFacts Examine(const wxString& path, const DigestRequest& request);
    // Takes the digests. False when the key has been abandoned.
    bool UseContent(const FileFacts& facts);
    // After the content ended early. False when the file is merely left without digests.
    bool AbandonKeyAfterReading(const std::optional<CFileContextInfo::ReadFailure>& failure);
    // Sets m_previousSize, from any set's version unless one is named; not so in a baseline.
    void LoadPreviousSize(const wxString& keyCanonical, long long entitySetId = 0);
    AttributeText SizeTrend(bool holds) const;
    long long CurrentSize() const { return m_externalSize.value_or(m_contentSize); }

    bool RequestExternalScan();
    bool RestartExternalScan();

    const CFileIntegrityKeyMatch m_fileKeyMatch;
    const bool m_md5Allowed = !KivCore::IsFipsModeEnabled();
    // Made when the database is open.
    std::optional<FileExaminer> m_examiner;
    // Where other processors may help, and no CPU limit forbids it.
    std::optional<FileReadAhead> m_readAhead;
    // The size when the file was last seen, where a set monitors growing or shrinking.
    std::optional<long long> m_previousSize;
    // The size that came with an external entity's growing or shrinking.
    std::optional<long long> m_externalSize;
    bool m_externalMatchingDone = false;

    KivCore::Statement m_selectPreviousSize;
    KivCore::Statement m_updateInternalValue;
};

} // namespace KivPluginIm
