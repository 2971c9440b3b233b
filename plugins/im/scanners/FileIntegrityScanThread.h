#pragma once

#include "plugins/im/engine/ContentHasher.h"
#include "plugins/im/scanners/DirectoryIntegrityScanThread.h"
#include "plugins/im/scanners/FileContextInfo.h"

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
    void OnEntityUnchanged(const CSqlEntity& newEntity, const CSqlEntity& previousEntity) override;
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

    void GatherFile(const wxString& path, const EntityInfoList& rows);
    ContentHasher::Request MonitoredDigests(const CSqlFileEntitySet& set) const;
    // False when the key has been abandoned.
    bool HashContent(const wxString& path, ContentHasher::Request request);
    // After the content ended early. False when the file is merely left without digests.
    bool AbandonKeyAfterReading();
    // Sets m_previousSize, from any set's version unless one is named; not so in a baseline.
    void LoadPreviousSize(const wxString& keyCanonical, long long entitySetId = 0);
    AttributeText SizeTrend(bool holds) const;
    long long CurrentSize() const { return m_externalSize.value_or(m_contentSize); }

    bool RequestExternalScan();
    bool RestartExternalScan();

    const CFileIntegrityKeyMatch m_fileKeyMatch;
    const bool m_md5Allowed = !KivCore::IsFipsModeEnabled();
    CFileContextInfo m_content{*this, s_Trace};
    ContentHasher m_hasher;
    // The size when the file was last seen, where a set monitors growing or shrinking.
    std::optional<long long> m_previousSize;
    // The size that came with an external entity's growing or shrinking.
    std::optional<long long> m_externalSize;
    bool m_externalMatchingDone = false;

    KivCore::Statement m_selectPreviousSize;
    KivCore::Statement m_updateInternalValue;
};

} // namespace KivPluginIm
