/*
 * Creates the scanner that fits the entity type of a subscan. A table pairs each type name with a
 * function that constructs the class, and the factory method searches it without regard to case.
 * On a match the scanner takes over the subscan and gets its parent. An unknown type, or any type
 * but files on a guest host, ends in a logged error and a null pointer, which the caller has to
 * expect.
 */
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/scanners/FileIntegrityScanThread.h"
#include "plugins/im/scanners/InventoryScanners.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

struct ScannerType
{
    const char* entityType;
    std::unique_ptr<CIntegrityScanThread> (*create)(const CDom&, std::unique_ptr<CSqlSubscan>);
};

// Gives the scanner classes one common signature, so that the table can hold a plain function
// pointer for each. Scanner must derive from CIntegrityScanThread and be constructible from these
// two arguments.
template <class Scanner>
std::unique_ptr<CIntegrityScanThread> Create(const CDom& dom, std::unique_ptr<CSqlSubscan> subscan)
{
    return std::make_unique<Scanner>(dom, std::move(subscan));
}

const std::initializer_list<ScannerType> kScannerTypes = {
    {CSqlDirectoryEntitySet::EntityType(), Create<CDirectoryIntegrityScanThread>},
    {CSqlFileEntitySet::EntityType(), Create<CFileIntegrityScanThread>},
    {CSqlGroupEntitySet::EntityType(), Create<CGroupIntegrityScanThread>},
    {CSqlInstalledSoftwareEntitySet::EntityType(), Create<CInstalledSoftwareIntegrityScanThread>},
    {CSqlPortEntitySet::EntityType(), Create<CPortIntegrityScanThread>},
    {CSqlProcessEntitySet::EntityType(), Create<CProcessIntegrityScanThread>},
    {CSqlUserEntitySet::EntityType(), Create<CUserIntegrityScanThread>},
};

} // namespace

std::unique_ptr<CIntegrityScanThread>
CIntegrityScanThread::CreateIntegrityScanThread(const CDom& dom, CRunnable* parent,
                                                std::unique_ptr<CSqlSubscan> subscan)
{
    // Requires a subscan that is not null.
    const wxString entityType = subscan->m_entityType;
    const auto isType = [&](const char* name) { return entityType.CmpNoCase(name) == 0; };

    // Of a guest host only the files can be seen.
    if (isType(CSqlFileEntitySet::EntityType()) || !dom.GET<bool>(Property::kVmsafeGuest)) {
        for (const ScannerType& type : kScannerTypes) {
            if (isType(type.entityType)) {
                // The subscan is given away only here, right before returning. Where no scanner is
                // made, it is destroyed with the parameter.
                auto scanner = type.create(dom, std::move(subscan));
                scanner->SetParent(parent);
                return scanner;
            }
        }
    }
    LogError("Unknown/unsupported integrity monitoring entity type: '%s'", entityType);
    return nullptr;
}

} // namespace KivPluginIm
