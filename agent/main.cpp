#include "agent/ConfigurationFile.h"
#include "agent/Console.h"
#include "agent/Options.h"
#include "agent/ScriptThread.h"
#include "agent/Signals.h"
#include "agent/SyslogCheck.h"
#include "agent/WorkDirectory.h"
#include "core/base/Log.h"
#include "core/database/SqliteDatabase.h"
#include "core/lua/LuaInterpreter.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KivAgent;
using namespace KivCore;

namespace {

// The agent's own files are found from its executable, so that it runs from any prefix.
wxString Installed(const wxString& path)
{
    const auto prefix = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    return FromBytes(prefix.native()) + L'/' + path;
}

// A closed standard descriptor would go to the next file opened, which would then be printed to.
void OccupyStandardDescriptors()
{
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1)
            open("/dev/null", O_RDONLY);
    }
}

std::optional<wxString> ConfigurationPath(const Options& options)
{
    if (options.configFile || options.command == "script" || options.command == "dump")
        return options.configFile;
    return Installed(L"share/kiv/default.xml");
}

void SetProperties(CDom& dom, const Options& options)
{
    dom.Set("kix.im.dbPath", dom.GetWorkdir() + L"/si.db");
    dom.Set("kix.im.SystemIntegrity.ThreadsPerCpu", 1);
    if (const auto path = ConfigurationPath(options))
        dom.Set("app.configFile", *path);
    for (const auto& [name, value] : options.properties)
        dom.Set(name, value);
}

// A script of the user's own takes as long to stop as it needs.
std::optional<int> StatusWhenOverdue(std::string_view command)
{
    if (command == "script")
        return std::nullopt;
    return command == "watch" ? ExitStatus::kSuccess : ExitStatus::kFailure;
}

// Every command is a script.
int RunCommand(const CDom& dom, const Options& options)
{
    std::vector<wxString> words = options.scriptAndArguments;
    if (words.empty())
        words = {Installed(Format("share/kiv/lua/commands/%s.lua", options.command))};

    CLuaInterpreter::SetModuleDirectories(Installed(L"share/kiv/lua"), Installed(L"lib/kiv"));
    ScriptThread script(dom, words.front(), {words.begin() + 1, words.end()});
    script.start();
    return script.Join();
}

int Run(const Options& options)
{
    for (const std::string& channel : options.traceChannels)
        EnableTrace(channel);

    // Read first: a bad configuration changes nothing.
    const auto configurationPath = ConfigurationPath(options);
    auto configuration = configurationPath ? ReadConfigurationFile(*configurationPath) : nullptr;

    const WorkDirectory work(options.workDirectory ? *options.workDirectory
                                                   : WorkDirectory::DefaultPath());
    CDom dom(work.Path());
    const Signals signals(dom, StatusWhenOverdue(options.command));
    SetProperties(dom, options);
    WarnOfUnreachableSyslog(dom);
    PrepareDatabase(dom.GetWxString("kix.im.dbPath"), Installed(L"share/kiv/schema.sql"), dom);
    if (configuration)
        dom.ConfigLoad(std::move(configuration));
    return RunCommand(dom, options);
}

} // namespace

int main(int argc, char** argv)
{
    OccupyStandardDescriptors();
    umask(077);
    const ConsoleLog log;
    try {
        const auto request = ParseCommandLine(argc, argv);
        const auto* options = std::get_if<Options>(&request);
        return options ? Run(*options) : std::get<int>(request);
    } catch (...) {
        LogError("%s", DescribeCurrentException());
        return ExitStatus::kFailure;
    }
}
