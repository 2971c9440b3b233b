#pragma once

#include "plugins/im/matching/FileKeyMatch.h"
#include "tests/plugins/im/engine/ScanFixture.h"

#include <map>

namespace KivTest {

// Scans files that exist only in memory. A set holds the keys that begin with its search base.
class MemoryScanner : public KivPluginIm::CIntegrityScanThread
{
public:
    struct World
    {
        std::multimap<std::string, std::string> files; // key and content
        // Runs on the scanner's thread before each thing it does: "match /a", "gather /a",
        // "post-process". False makes that fail.
        std::function<bool(MemoryScanner&, const std::string& action)> before;
    };

    MemoryScanner(const KivCore::CDom& dom, std::unique_ptr<KivPluginIm::CSqlSubscan> subscan,
                  const World& world);

    const char* GetThreadName() const override { return "MemoryScanner"; }

    using CIntegrityScanThread::CommitTransaction;
    using CIntegrityScanThread::CompareCheckpointInfoToEntity;
    using CIntegrityScanThread::GiveUpOnKey;
    using CIntegrityScanThread::m_db;
    using CIntegrityScanThread::SetMatchCheckpoint;

private:
    const char* GetTraceMask() const override { return "kix.im.scanner.memory"; }
    const KivPluginIm::CSystemIntegrityKeyMatch& GetKeyMatcher() const override
    {
        return m_matcher;
    }
    std::unique_ptr<KivCore::XMLObjectList> CreateEntitySetCollection() const override;
    bool MatchSet(const KivPluginIm::CEntitySetInfo& set,
                  const KivPluginIm::CSqlIntegrityRule& rule) override;
    bool GatherAttributesWithResult(const wxString& key,
                                    KivPluginIm::EntityInfoList& rows) override;
    void GatherAttributes(const wxString& key, KivPluginIm::EntityInfoList& rows) override;
    void RecordAttribute(const wxString& key, const wxString& name, const Int64Set& ids) override;
    bool OnScanPostProcessing() override;
    bool Before(const std::string& action);

    const World& m_world;
    KivPluginIm::CDirectoryIntegrityKeyMatch m_matcher{wxPATH_UNIX};
    KivCore::Digest m_digest{"sha256"};
};

// Has one set, of all keys that begin with "/", which monitors size and SHA-256.
class MemoryScanFixture : public ScanFixture, public MemoryScanner::World
{
protected:
    MemoryScanFixture() { AddFileSet("/", {"size", "sha256"}); }

    long long AddFileSet(const wxString& base, const WxStringSet& attributes, int ruleId = 1);
    // The content is padded to a size at which renames are detected.
    void Put(const std::string& key, const std::string& content);
    void Move(const std::string& from, const std::string& to);

    Texts Baseline() { return Scan(ScanKind::Baseline, "File"); }
    Texts Rescan() { return Scan(ScanKind::Incremental, "File"); }

    std::unique_ptr<KivPluginIm::CIntegrityScanThread>
    CreateScanner(std::unique_ptr<KivPluginIm::CSqlSubscan> subscan) override;
};

} // namespace KivTest
