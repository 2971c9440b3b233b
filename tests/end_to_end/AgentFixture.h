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

    // The changes that were printed, each as "OPERATION TYPE KEY" with paths relative to the tree.
    std::vector<std::string> Changes(const std::string& out) const;

    TempDir home; // holds work/ and config.xml
    TempDir tree;
};

} // namespace KivTest
