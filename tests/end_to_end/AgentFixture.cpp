#include "tests/end_to_end/AgentFixture.h"

#include "tests/support/TestHost.h"

namespace KivTest {

namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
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
    return "<IntegrityRule id='" + number + "' name='Files " + number +
           "' allowOnChange='true'><FileSet base='$TREE/" + directory +
           "'><Include key='**'/><Attributes>" + attributes +
           "</Attributes></FileSet></IntegrityRule>\n";
}

std::unique_ptr<AgentProcess> AgentFixture::Start(const Arguments& arguments,
                                                  const Launch& launch) const
{
    Arguments all{"--work", home.Path("work")};
    if (std::filesystem::exists(home.Path("config.xml")))
        all.insert(all.end(), {"--config", home.Path("config.xml")});
    all.insert(all.end(), arguments.begin(), arguments.end());
    return std::make_unique<AgentProcess>(all, launch);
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

std::vector<std::string> AgentFixture::Changes(const std::string& out) const
{
    std::vector<std::string> changes = Lines(out);
    for (std::string& line : changes) {
        line = line.substr(0, line.find(" (rule ")).substr(line.find(' ') + 1);
        ReplaceAll(line, tree.Path() + '/', "");
    }
    return changes;
}

} // namespace KivTest
