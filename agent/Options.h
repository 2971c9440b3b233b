#pragma once

#include "core/host/Dom.h"

#include <vector>

namespace KivAgent {

namespace ExitStatus {
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 2;
} // namespace ExitStatus

// What the command line asks for.
struct Options
{
    std::string command;
    std::vector<wxString> scriptAndArguments; // of the command "script"
    std::optional<wxString> configFile;
    std::optional<wxString> workDirectory;
    std::vector<std::pair<std::string, KivCore::CDom::Value>> properties;
    std::vector<std::string> traceChannels;
};

// Gives the exit status instead when the help or a complaint has been printed.
std::variant<Options, int> ParseCommandLine(int argc, const char* const* argv);

} // namespace KivAgent
