/*
 * Sets up and runs the agent for the end-to-end tests. Configure writes a configuration into the
 * home directory, with rules that point into the watched tree, and Start launches the agent with
 * it; the other ways to run build on Start. The scan helpers keep the last outcome and reduce its
 * output to the paths that changed.
 */
#include "tests/end_to_end/AgentFixture.h"

#include "tests/support/TestHost.h"

#include <utility>

namespace KivTest {

namespace fs = std::filesystem;

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, as it would be found
    // everywhere.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

} // namespace

void AgentFixture::Configure(std::string rules, const std::string& settings)
{
    ReplaceAll(rules, "$TREE", tree.Path());
    home.Write("config.xml", "<SecurityConfiguration>\n<AgentConfiguration " + settings +
                                 "/>\n<IntegrityRules>\n" + rules +
                                 "</IntegrityRules>\n</SecurityConfiguration>\n");
}

std::string AgentFixture::FileRule(int id, const std::string& directory,
                                   const std::string& attributes)
{
    const std::string number = std::to_string(id);
    // The attributes are inserted as XML, and $TREE stays in the text until Configure replaces it.
    return "<IntegrityRule id='" + number + "' name='Files " + number +
           "' allowOnChange='true'><FileSet base='$TREE/" + directory +
           "'><Include key='**'/><Attributes>" + attributes +
           "</Attributes></FileSet></IntegrityRule>\n";
}

std::unique_ptr<AgentProcess> AgentFixture::Start(const Arguments& arguments,
                                                  const Launch& launch) const
{
    Arguments all{"--work", home.Path("work")};
    // Without a call to Configure there is no file, and the agent starts without the option.
    if (fs::exists(home.Path("config.xml")))
        all.insert(all.end(), {"--config", home.Path("config.xml")});
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (wrapper.empty())
        return std::make_unique<AgentProcess>(all, launch);

    Launch wrapped = launch;
    // The wrapper takes the place of the program, which becomes an argument. With the wrapper {w,
    // -q} and the program p, the command is w -q p --work and so on; the program goes in first so
    // that the wrapper's options land before it.
    all.insert(all.begin(), std::exchange(wrapped.program, wrapper.front()));
    all.insert(all.begin(), wrapper.begin() + 1, wrapper.end());
    return std::make_unique<AgentProcess>(all, wrapped);
}

Outcome AgentFixture::Run(const Arguments& arguments, const Launch& launch) const
{
    return Start(arguments, launch)->Wait();
}

Outcome AgentFixture::RunScript(const std::string& source, Arguments options) const
{
    options.insert(options.end(), {"script", home.Write("script.lua", source)});
    return Run(options);
}

std::vector<std::string> AgentFixture::ScanChanges()
{
    last = Run({"scan"});
    // Status 1 has to go with reported changes and 0 with none.
    EXPECT_EQ(last.status, last.out.empty() ? 0 : 1) << last;
    return Changes(last.out);
}

void AgentFixture::RecordBaseline()
{
    EXPECT_THAT(ScanChanges(), testing::IsEmpty());
    EXPECT_THAT(last.err, testing::HasSubstr("Baseline recorded"));
}

Outcome AgentFixture::Interrupt(const char* command, int signal, const char* endless) const
{
    const std::string path = tree.Path(endless);
    std::error_code wasAbsent;
    // An error is taken to mean that there was no such file, and then nothing is put back at the
    // end.
    fs::rename(path, home.Path("aside"), wasAbsent);
    // The file grows to 2^40 bytes, 1 TiB, without data being written, so the agent is still
    // reading it when the signal comes.
    fs::resize_file(tree.Write(endless, ""), 1ULL << 40);

    const auto agent = Start({command});
    // Signalling before the file is open could hit the agent before its work has begun.
    EXPECT_TRUE(agent->WaitUntilOpen(path)) << agent->Wait();
    agent->Signal(signal);
    Outcome outcome = agent->Wait();

    fs::remove(path);
    if (!wasAbsent)
        fs::rename(home.Path("aside"), path);
    return outcome;
}

std::vector<std::string> AgentFixture::Changes(const std::string& out) const
{
    std::vector<std::string> changes = Lines(out);
    for (std::string& line : changes) {
        // Cuts off the first word and the part about the rule, then the tree's path: with the tree
        // /t, a line such as "x /t/a/b (rule 1)" becomes a/b. A line without a blank stays whole,
        // since npos + 1 is 0.
        line = line.substr(0, line.find(" (rule ")).substr(line.find(' ') + 1);
        ReplaceAll(line, tree.Path() + '/', "");
    }
    return changes;
}

} // namespace KivTest
