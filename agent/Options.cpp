/*
 * Turns the command line into Options, or into an exit status when there is nothing to run.
 * ParseCommandLine declares the options and subcommands, and during the parse CLI11 runs the
 * callbacks from DefineOptions, which write into the Options object. The command and the script's
 * arguments are copied over only after the parse has succeeded.
 */
#include "agent/Options.h"

#include "core/base/Log.h"

#include <CLI/CLI.hpp>

namespace KivAgent {

using namespace KivCore;

namespace {

// Each entry becomes a subcommand without arguments of its own. The command "script" takes some,
// so ParseCommandLine adds it separately.
constexpr std::pair<const char*, const char*> kCommands[] = {
    {"scan", "Record a baseline where there is none, else report what changed"},
    {"baseline", "Accept the present state as the new baseline"},
    {"watch", "Scan, then report changes as they happen; SIGHUP reloads the configuration"},
    {"dump", "Write the baseline dump and print its path"}};

CDom::Value ParseValue(std::string_view text)
{
    // The order of the tests decides the type: "true" becomes a boolean, "42" an integer, "4x" a
    // text. Only these exact spellings are booleans, so "True" stays a text.
    if (text == "true" || text == "false")
        return text == "true";
    if (const auto number = ParseInteger(FromBytes(text)))
        return *number;
    return FromBytes(text);
}

void AddProperty(Options& options, std::string_view assignment)
{
    const size_t equals = assignment.find('=');
    // The first equals sign divides the two, so "a=b=c" sets a to "b=c". "=x" and "x" are refused,
    // while "x=" passes. The exception is a CLI::ParseError, so ParseCommandLine reports it like
    // any other complaint.
    if (equals == 0 || equals == std::string_view::npos)
        throw CLI::ValidationError("expected NAME=VALUE, not " + std::string(assignment));
    options.properties.emplace_back(assignment.substr(0, equals),
                                    ParseValue(assignment.substr(equals + 1)));
}

void DefineOptions(CLI::App& app, Options& options)
{
    // The callback runs for each value given, so --set and --trace add up, while a repeated
    // --config or --work overwrites the earlier one. The callbacks refer to options, which must
    // therefore outlive the parse.
    const auto add = [&](const char* name, const char* value, const char* help, auto take) {
        app.add_option(name)->description(help)->type_name(value)->take_all()->each(take);
    };
    add("--config", "FILE",
        "The rules and settings (default for scan, baseline and watch: the installed default.xml)",
        [&](std::string_view path) { options.configFile = FromBytes(path); });
    add("--work", "DIR",
        "Where the baseline and the events are kept (default: /var/lib/kiv-agent for root, else "
        "$XDG_STATE_HOME/kiv-agent or ~/.local/state/kiv-agent)",
        [&](std::string_view path) { options.workDirectory = FromBytes(path); });
    add("--set", "NAME=VALUE", "Set a host property to true, false, an integer or a text",
        [&](std::string_view assignment) { AddProperty(options, assignment); });
    add("--trace", "CHANNEL", "Trace a channel and those below it, such as kix.im",
        [&](std::string_view channel) { options.traceChannels.emplace_back(channel); });
}

} // namespace

std::variant<Options, int> ParseCommandLine(int argc, const char* const* argv)
{
    Options options;
    CLI::App app("Records a baseline of this host and reports what changes.", "kiv-agent");
    app.footer("Exit status: 0 nothing changed, 1 changes were reported, 2 failure.");
    app.require_subcommand(0, 1); // a missing one would hide the complaint about a mistyped one
    DefineOptions(app, options);
    // With fallthrough, "scan --work DIR" means the same as "--work DIR scan".
    for (const auto& [name, help] : kCommands)
        app.add_subcommand(name, help)->fallthrough();

    std::vector<std::string> scriptAndArguments;
    // After FILE everything is positional, so "script a.lua --work x" passes --work and x to the
    // script. The agent's own options belong before the word script.
    app.add_subcommand("script", "Run a Lua script in the host, with the globals dom and arg")
        ->positionals_at_end()
        ->add_option("FILE", scriptAndArguments, "The script, followed by its arguments")
        ->required();

    try {
        app.parse(argc, argv);
        if (app.get_subcommands().empty())
            throw CLI::RequiredError("A command such as scan");
    } catch (const CLI::Success& help) {
        // CLI::Success is itself a ParseError, so its handler has to come first. exit prints the
        // help and gives 0.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        LogError("%s (see kiv-agent --help)", error.what());
        return ExitStatus::kFailure;
    }

    // The check inside the try block has made sure that there is a subcommand, so front() is
    // valid.
    options.command = app.get_subcommands().front()->get_name();
    for (const std::string& argument : scriptAndArguments)
        options.scriptAndArguments.push_back(FromBytes(argument));
    return options;
}

} // namespace KivAgent
