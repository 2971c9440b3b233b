/*
 * Runs the integrity scan engine over a map of keys and contents instead of a disk. The scanner
 * records the keys under a set's search base, then derives size and SHA-256 from the mapped
 * content, asking a test's hook before each stage. The fixture is itself the world that the
 * scanner holds by reference, so it must outlive the scanner, and what Put and Move change is
 * there for the next scan.
 */
#include "tests/plugins/im/engine/MemoryScanFixture.h"

#include "core/base/Encoding.h"

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

MemoryScanner::MemoryScanner(const CDom& dom, std::unique_ptr<CSqlSubscan> subscan,
                             const World& world)
    : CIntegrityScanThread(dom, std::move(subscan)), m_world(world)
{
}

std::unique_ptr<XMLObjectList> MemoryScanner::CreateEntitySetCollection() const
{
    return std::make_unique<CSqlFileEntitySets>();
}

bool MemoryScanner::MatchSet(const CEntitySetInfo& set, const CSqlIntegrityRule& rule)
{
    for (const auto& file : m_world.files) {
        const wxString key = FromBytes(file.first);
        if (!key.StartsWith(set.m_entitySet.GetSearchBase()))
            continue;
        // A refusal by the hook fails the match, whereas a stop request only ends the loop and
        // still returns true. The hook must not erase the entry being visited.
        if (!Before("match " + file.first))
            return false;
        if (ShouldShutdown())
            break;
        RecordMatchedEntity(set.m_entitySet, rule, key, key);
        SetMatchCheckpoint(set.m_entitySet, key);
    }
    return true;
}

bool MemoryScanner::GatherAttributesWithResult(const wxString& key, EntityInfoList& rows)
{
    return Before("gather " + ToBytes(key)) &&
           CIntegrityScanThread::GatherAttributesWithResult(key, rows);
}

void MemoryScanner::GatherAttributes(const wxString& key, EntityInfoList& rows)
{
    ClearEntityAttributeData();
    // A stop request leaves the content half read.
    const std::string content = ShouldShutdown() ? "" : m_world.files.find(ToBytes(key))->second;
    m_contentSize = std::ssize(content);
    m_digest.Update(content);
    m_sha256 = m_digest.Finish();

    // Groups entity ids by attribute: if sets with entities 4 and 7 both monitor size, its ids are
    // {4, 7}.
    MapStringToInt64Set attributes;
    for (const EntityInfo& row : rows) {
        for (const char* flag : row.entitySet->MonitoredColumns())
            attributes[flag].insert(row.entity.m_entityId);
    }
    GatherAttributesOfEntity(key, attributes);
}

void MemoryScanner::RecordAttribute(const wxString&, const wxString& name, const Int64Set& ids)
{
    if (name == L"monitorSize")
        WriteAttribute(name, toString(m_contentSize), "friendly", ids, "internal");
    else
        WriteAttribute(name, toHexString(m_sha256), {}, ids);
}

bool MemoryScanner::OnScanPostProcessing()
{
    return Before("post-process") && CIntegrityScanThread::OnScanPostProcessing();
}

bool MemoryScanner::Before(const std::string& action)
{
    return !m_world.before || m_world.before(*this, action);
}

long long MemoryScanFixture::AddFileSet(const wxString& base, const WxStringSet& attributes,
                                        int ruleId)
{
    CSqlFileEntitySet set;
    set.SetDirectorySearchBase(base);
    set.m_integrityRuleId = ruleId;
    return AddSet(set, attributes);
}

void MemoryScanFixture::Put(const std::string& key, const std::string& content)
{
    // Erasing first leaves one entry, since a multimap would keep the old content beside the new.
    files.erase(key);
    files.emplace(key, content + std::string(20, '.'));
}

void MemoryScanFixture::Move(const std::string& from, const std::string& to)
{
    // The key `from` must exist, as an empty node has no key to set. An entry already at `to`
    // stays, giving two with that key.
    auto file = files.extract(from);
    file.key() = to;
    files.insert(std::move(file));
}

std::unique_ptr<CIntegrityScanThread>
MemoryScanFixture::CreateScanner(std::unique_ptr<CSqlSubscan> subscan)
{
    return std::make_unique<MemoryScanner>(dom, std::move(subscan), *this);
}

} // namespace KivTest
