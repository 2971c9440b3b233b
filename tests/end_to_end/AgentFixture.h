#pragma once

#include "tests/end_to_end/AgentProcess.h"

#include <gmock/gmock.h>

#include <memory>

namespace KivTest {

// Runs the real agent on a work directory, a configuration and a tree of its own.
class AgentFixture : public testing::Test
{
protected:
    // Writes the configuration that later runs are given. `settings` are the attributes of
    // AgentConfiguration, and "$TREE" in the rules stands for the path of the tree.
    void Configure(std::string rules, const std::string& settings = {});
    // A rule for every file below a directory of the tree.
    static std::string FileRule(int id, const std::string& directory = {},
                                const std::string& attributes = "<STANDARD/>");

    // `arguments` follow --work and --config.
    std::unique_ptr<AgentProcess> Start(const Arguments& arguments,
                                        const Launch& launch = {}) const;
    Outcome Run(const Arguments& arguments, const Launch& launch = {}) const;
    Outcome RunScript(const std::string& source, Arguments options = {}) const;

    // Both expect a scan to succeed, and leave its outcome in `last`.
    std::vector<std::string> ScanChanges();
    void RecordBaseline();
    // Runs a command that is ended by a signal once it has begun to read the tree, which it cannot
    // finish: the file `endless` has a terabyte for as long as it runs, and is then as it was.
    Outcome Interrupt(const char* command, int signal, const char* endless = "m-endless") const;

    // The changes that were printed, each as "OPERATION TYPE KEY" with paths relative to the tree.
    std::vector<std::string> Changes(const std::string& out) const;

    TempDir home; // holds work/ and config.xml
    TempDir tree;
    Arguments wrapper; // a command through which the agent is run
    Outcome last;
};

} // namespace KivTest
