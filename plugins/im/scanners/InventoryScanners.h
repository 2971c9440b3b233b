/*
 * Builds complete scanners out of small compile-time tables, by filling in the hooks that
 * CHostMetaDataIntegrityScanThread leaves open. A table supplies the names, the key matcher, the
 * entity sets and the query, while matching and gathering stay in the base class. The base calls
 * GetHmdResult() when it needs the objects and keeps the result itself, so nothing is cached here.
 */
#pragma once

#include "core/inventory/Inventory.h"
#include "plugins/im/records/InventoryEntitySet.h"
#include "plugins/im/scanners/SystemIntegrityHmdScannerThread.h"

// The five scanners of the host's inventory, each one table of what is particular to its type.

namespace KivPluginIm {

// Type must provide kThreadName, kTrace, kQuery, Sets and KeyMatch. KeyMatch has to derive from
// CHostMetaDataKeyMatch, since GetKeyMatcher() narrows the return type of the function it
// overrides.
template <class Type>
class CInventoryIntegrityScanThread final : public CHostMetaDataIntegrityScanThread
{
public:
    using CKeyMatch = typename Type::KeyMatch;
    static constexpr const char* s_Trace = Type::kTrace;

    CInventoryIntegrityScanThread(const KivCore::CDom& dom, std::unique_ptr<CSqlSubscan> subscan)
        : CHostMetaDataIntegrityScanThread(dom, std::move(subscan))
    {
    }

    const char* GetThreadName() const override { return Type::kThreadName; }

private:
    const char* GetTraceMask() const override { return s_Trace; }
    const CKeyMatch& GetKeyMatcher() const override { return m_keyMatch; }

    std::unique_ptr<KivCore::XMLObjectList> CreateEntitySetCollection() const override
    {
        return std::make_unique<typename Type::Sets>();
    }

    std::optional<KivCore::CHostMetaDataQueryResult> GetHmdResult() const override
    {
        // An empty optional means that the query failed; the base class then logs an error and
        // gives up the step.
        return Type::kQuery(GetDom().GetWxString(KivCore::kInventoryRootProperty));
    }

    // Default-constructed, which KeyMatch must allow, and alive as long as the scanner, so the
    // reference from GetKeyMatcher() stays valid.
    CKeyMatch m_keyMatch;
};

// Serves only as a template argument and needs no object. A further inventory type takes such a
// table, an alias and a row in the factory's list of scanner types.
struct GroupInventory
{
    // Matches the alias below, so that a thread goes by that name and not by the template's.
    static constexpr const char* kThreadName = "CGroupIntegrityScanThread";
    static constexpr const char* kTrace = "kix.im.scanner.group";
    // A pointer to the query function, which must accept the inventory root and return something
    // that converts to the optional of GetHmdResult().
    static constexpr auto kQuery = KivCore::GetHmdGroups;
    using Sets = CSqlGroupEntitySets;
    using KeyMatch = CGroupIntegrityKeyMatch;
};
using CGroupIntegrityScanThread = CInventoryIntegrityScanThread<GroupInventory>;

struct InstalledSoftwareInventory
{
    static constexpr const char* kThreadName = "CInstalledSoftwareIntegrityScanThread";
    static constexpr const char* kTrace = "kix.im.scanner.instSW";
    static constexpr auto kQuery = KivCore::GetHmdInstalledSoftware;
    using Sets = CSqlInstalledSoftwareEntitySets;
    using KeyMatch = CInstalledSoftwareIntegrityKeyMatch;
};
using CInstalledSoftwareIntegrityScanThread =
    CInventoryIntegrityScanThread<InstalledSoftwareInventory>;

struct PortInventory
{
    static constexpr const char* kThreadName = "CPortIntegrityScanThread";
    static constexpr const char* kTrace = "kix.im.scanner.port";
    static constexpr auto kQuery = KivCore::GetHmdListenPorts;
    using Sets = CSqlPortEntitySets;
    using KeyMatch = CPortIntegrityKeyMatch;
};
using CPortIntegrityScanThread = CInventoryIntegrityScanThread<PortInventory>;

struct ProcessInventory
{
    static constexpr const char* kThreadName = "CProcessIntegrityScanThread";
    static constexpr const char* kTrace = "kix.im.scanner.process";
    static constexpr auto kQuery = KivCore::GetHmdRunningProcesses;
    using Sets = CSqlProcessEntitySets;
    using KeyMatch = CProcessIntegrityKeyMatch;
};
using CProcessIntegrityScanThread = CInventoryIntegrityScanThread<ProcessInventory>;

struct UserInventory
{
    static constexpr const char* kThreadName = "CUserIntegrityScanThread";
    static constexpr const char* kTrace = "kix.im.scanner.user";
    static constexpr auto kQuery = KivCore::GetHmdUsers;
    using Sets = CSqlUserEntitySets;
    using KeyMatch = CUserIntegrityKeyMatch;
};
using CUserIntegrityScanThread = CInventoryIntegrityScanThread<UserInventory>;

} // namespace KivPluginIm
