/*
 * Turns the result of an inventory query into sorted maps of bytes, so that tests can compare
 * whole hosts or, with Has and HasKeys, parts of them.
 */
#pragma once

#include "core/inventory/Inventory.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

#include <map>

namespace KivTest {

using Attributes = std::map<std::string, std::string>;
using Objects = std::map<std::string, Attributes>;
using Query = std::optional<KivCore::CHostMetaDataQueryResult> (*)(const wxString& root);

// What a query finds, as bytes.
inline Objects Ask(Query query, const std::string& root = {})
{
    using KivCore::ToBytes;
    // Throws when the query failed, which fails the test.
    const KivCore::CHostMetaDataQueryResult result = query(KivCore::FromBytes(root)).value();
    Objects objects;
    for (const auto& object : result) {
        const auto [entry, isNew] = objects.try_emplace(ToBytes(object.m_key));
        // A second object with the same key would be merged into the first unnoticed.
        EXPECT_TRUE(isNew) << entry->first;
        for (const auto& attribute : object.Attributes())
            entry->second[ToBytes(attribute.name)] = ToBytes(attribute.Text());
    }
    return objects;
}

inline auto Has(const Attributes& attributes)
{
    return testing::IsSupersetOf(attributes);
}

inline auto HasKeys(auto... keys)
{
    // The keys must match exactly: one too many fails as well.
    return testing::UnorderedElementsAre(testing::Key(keys)...);
}

} // namespace KivTest
