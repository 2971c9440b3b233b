#pragma once

#include "plugins/im/realtime/SystemIntegrityOnChangeThread.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

namespace KivTest {

// An entity set to be stored. Each criterion is an element of its own: "+pattern" includes,
// "-pattern" excludes, and "+name=value" or "-name=value" do so by a feature.
struct StoredSet
{
    const char* base;
    std::vector<std::string> criteria = {};
    const char* baseExpression = "";
    bool onChange = true;
};

// A host with entity sets, and a Lua-driven receiver that moves its records at the first chance.
class ReceiverFixture : public testing::Test
{
protected:
    using ChangeCode = KivPluginIm::ChangeCode;
    using Receiver = KivPluginIm::CSystemIntegrityOnChangeThread;
    using Strings = std::vector<std::string>;

    ReceiverFixture();

    // Each returns the id of the set.
    long long AddFileSet(const StoredSet& set);
    long long AddDirectorySet(const StoredSet& set);
    long long AddProcessSet(const std::vector<std::string>& criteria = {});
    void DeleteSets();

    // A path that ends in "/" is a directory's.
    static KivCore::CHostMetaData Entity(const std::string& path, const std::string& oldKey = {});
    void Notify(const std::string& path, ChangeCode change = ChangeCode::Update,
                const std::string& oldKey = {});

    // The details that wait in the integrity database, in their order, as these columns.
    Strings Waiting(const char* columns = "keyCanonical");
    // The same after the receiver has been updated; they are then deleted, as a scan would.
    Strings TakeMoved(const char* columns = "keyCanonical");

    uint64_t ScanRequests() const;
    static int MetricValue(std::string_view name);

    TestHost host;
    Receiver receiver{host.dom, 0, 0};

private:
    long long AddPathSet(KivPluginIm::CSqlDirectoryEntitySet&& row, const StoredSet& set);
    long long AddSet(KivPluginIm::CSqlEntitySet& row, const std::vector<std::string>& criteria);
};

} // namespace KivTest
