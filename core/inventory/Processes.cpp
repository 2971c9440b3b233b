#include "core/inventory/Inventory.h"
#include "core/inventory/ProcessDirectory.h"
#include "core/inventory/Source.h"

#include <unistd.h>

namespace KivCore {
namespace {

using namespace Inventory;

constexpr long long kNanosecondsPerSecond = 1'000'000'000;

// Seconds since the epoch.
std::optional<long long> ReadBootTime(const wxString& root)
{
    constexpr std::string_view kLabel = "btime ";
    const std::string content = ReadSource(root + "/proc/stat");
    for (const std::string_view line : Split(content, '\n')) {
        if (line.starts_with(kLabel))
            return ToNumber(line.substr(kLabel.size()));
    }
    return std::nullopt;
}

CHostMetaData ToObject(const Process& process, std::optional<long long> bootTime)
{
    const wxString pid = toString(process.pid);
    const wxString image = process.path.empty() ? L'[' + process.name + L']' : process.path;
    CHostMetaData object(L"Process", image + L'/' + pid);
    object.AppendAttribute(L"pid", pid);
    object.AppendAttribute(L"parent", toString(process.parent));
    object.AppendAttribute(L"process", process.name);
    object.AppendAttribute(L"threads", toString(process.threads));
    object.AppendAttribute(L"userId", toString(process.user));
    object.AppendAttribute(L"user", process.UserText());
    object.AppendAttribute(L"groupId", toString(process.group));
    object.AppendAttribute(L"group", process.GroupText());
    if (!process.path.empty())
        object.AppendAttribute(L"path", process.path);
    if (bootTime) {
        const long long tick = kNanosecondsPerSecond / sysconf(_SC_CLK_TCK);
        const long long created = *bootTime * kNanosecondsPerSecond + process.startTicks * tick;
        object.AppendAttribute(L"created", toString(created));
    }
    return object;
}

CHostMetaDataQueryResult CollectProcesses(const wxString& root)
{
    const std::optional<long long> bootTime = ReadBootTime(root);
    CHostMetaDataQueryResult objects;
    ProcessDirectory::ForEach(root, [&](const ProcessDirectory& directory) {
        // Read first, so that the empty command line of an ending process is never used.
        const std::optional<wxString> commandLine = directory.CommandLine();
        const std::optional<Process> process = directory.Describe();
        if (!process)
            return;
        objects.push_back(ToObject(*process, bootTime));
        if (commandLine)
            objects.back().AppendAttribute(L"commandLine", *commandLine);
    });
    return objects;
}

} // namespace

std::optional<CHostMetaDataQueryResult> GetHmdRunningProcesses(const wxString& root)
{
    return RunQuery(CollectProcesses, root);
}

} // namespace KivCore
