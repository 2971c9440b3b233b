#pragma once

#include "core/base/Digest.h"
#include "plugins/im/engine/EntityChange.h"
#include "plugins/im/engine/ScannerStatements.h"

namespace KivPluginIm {

// The attributes of the key being gathered. They are hashed in memory, so that a version which
// turns out unchanged never costs an attribute row.
class GatheredAttributes
{
public:
    // The attribute hash is the SQL aggregate HASH, with this method, of the values by name.
    static constexpr const char* kHashAlgorithm = "sha1";

    void Clear() { m_count = 0; }
    void Add(const wxString& name, const wxString& value, const wxString& friendlyValue,
             const Int64Set& entityIds, const wxString& internalValue);

    // Without attributes, the digest of empty input.
    std::string Hash(long long entityId);
    // Keeps the entity's attributes, beyond the key, to be stored after those kept before it.
    void Keep(long long entityId);
    // The entity's attributes as they are stored.
    AttributeValues Values(long long entityId);
    size_t KeptCount() const { return m_keptCount; }
    // Stores what was kept, with as few statements as it takes, and forgets it. An empty friendly
    // or internal value is stored as NULL.
    void StoreKept(ScannerStatements& statements);
    void ForgetKept() { m_keptCount = 0; }

private:
    struct Entry
    {
        std::string name;
        std::string value;
        std::string friendlyValue;
        std::string internalValue;
        std::vector<long long> entityIds;
    };

    const std::vector<const Entry*>& ByName(long long entityId);

    // Only the first m_count are in use; the others keep their capacity for the next key.
    std::vector<Entry> m_entries;
    size_t m_count = 0;
    std::vector<const Entry*> m_selection;
    // Only the first m_keptCount are in use, as above.
    struct Row
    {
        long long entityId = 0;
        std::string name;
        std::string value;
        std::string friendlyValue;
        std::string internalValue;
    };
    std::vector<Row> m_kept;
    size_t m_keptCount = 0;
    KivCore::Digest m_digest{kHashAlgorithm};
};

} // namespace KivPluginIm
