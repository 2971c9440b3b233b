#include "core/inventory/Inventory.h"
#include "core/inventory/Source.h"

#include <cerrno>
#include <map>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace KivCore {
namespace {

using namespace Inventory;

// One paragraph of dpkg's database.
struct Package
{
    std::string Key() const { return name + ':' + architecture; }

    // A package passes through several states while it is upgraded or waits for a trigger, and
    // its files are on the host in all of them.
    bool IsPresent() const
    {
        const auto words = Words(status);
        return words.size() == 3 && words[2] != "not-installed" && words[2] != "config-files";
    }

    std::string name, architecture, status, version, maintainer, kibibytes;
};

using Packages = std::map<std::string, Package>;

constexpr std::pair<std::string_view, std::string Package::*> kFields[] = {
    {"Package", &Package::name},          {"Architecture", &Package::architecture},
    {"Status", &Package::status},         {"Version", &Package::version},
    {"Maintainer", &Package::maintainer}, {"Installed-Size", &Package::kibibytes}};

// A continuation line begins with a blank, and so names no field.
void ReadField(std::string_view line, Package& package)
{
    const size_t colon = line.find(':');
    for (const auto& [name, member] : kFields) {
        if (colon == name.size() && strncasecmp(line.data(), name.data(), colon) == 0)
            package.*member = Trim(line.substr(colon + 1));
    }
}

// A paragraph replaces any earlier one of the same package.
void ReadParagraphs(const wxString& path, Packages& packages)
{
    const std::string content = ReadSource(path) + '\n';
    Package package;
    for (const std::string_view line : Split(content, '\n')) {
        if (!line.empty()) {
            ReadField(line, package);
            continue;
        }
        if (!package.name.empty())
            packages[package.Key()] = package;
        package = {};
    }
}

// Until dpkg ends its run, and for good if it is killed, its changes are only in the journal.
Packages ReadDatabase(const wxString& directory)
{
    Packages packages;
    ReadParagraphs(directory + "/status", packages);

    const wxString journal = directory + "/updates";
    const auto entries = NumberedEntries(AT_FDCWD, ToBytes(journal).c_str());
    if (const int error = errno; !entries && error != ENOENT)
        throw SourceError{journal, error};
    for (const std::string& entry : entries.value_or(std::vector<std::string>()))
        ReadParagraphs(journal + '/' + FromBytes(entry), packages);
    return packages;
}

// dpkg records no date, but writes a package's list of files when it unpacks it.
void AppendInstalledDate(CHostMetaData& object, const wxString& directory, const Package& package)
{
    for (const std::string& stem : {package.Key(), package.name}) {
        struct stat status;
        if (stat((ToBytes(directory) + "/info/" + stem + ".list").c_str(), &status) == 0)
            return AppendTime(object, L"installedDate", status.st_mtime);
    }
}

CHostMetaDataQueryResult CollectPackages(const wxString& root)
{
    const wxString directory = root + "/var/lib/dpkg";
    CHostMetaDataQueryResult objects;
    for (const auto& [key, package] : ReadDatabase(directory)) {
        if (!package.IsPresent())
            continue;
        CHostMetaData& object = objects.emplace_back(L"InstalledSoftware", FromBytes(key));
        object.AppendAttribute(L"name", FromBytes(package.name));
        object.AppendAttribute(L"version", FromBytes(package.version));
        object.AppendAttribute(L"manufacturer", FromBytes(package.maintainer));
        if (const auto kibibytes = ToNumber<uint32_t>(package.kibibytes))
            object.AppendAttribute(L"size", toString(*kibibytes * 1024LL));
        AppendInstalledDate(object, directory, package);
    }
    return objects;
}

} // namespace

std::optional<CHostMetaDataQueryResult> GetHmdInstalledSoftware(const wxString& root)
{
    return RunQuery(CollectPackages, root);
}

} // namespace KivCore
