#pragma once

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include <sys/types.h>

namespace KivTest {

using Arguments = std::vector<std::string>;

struct Outcome
{
    int status = 0; // the exit status, or 128 plus the signal that ended the process
    std::string out;
    std::string err;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome);

// What a run may have other than the usual.
struct Launch
{
    std::string program = BinaryPath("bin/kiv-agent");
    Arguments environment; // NAME=VALUE, before the test's own
    std::string outputFile;
};

// The real program, running in the background. It is killed unless it has been waited for.
class AgentProcess
{
public:
    explicit AgentProcess(const Arguments& arguments, const Launch& launch = {});
    ~AgentProcess();

    pid_t Pid() const { return m_pid; }
    bool IsRunning();
    void Signal(int signal) const;

    // What it has written so far.
    std::string Out() const { return m_files.Read("out"); }
    std::string Err() const { return m_files.Read("err"); }

    // Both fail when the process ends, or takes too long, without having written the text, and
    // say which.
    [[nodiscard]] testing::AssertionResult WaitForOut(std::string_view text)
    {
        return WaitFor("out", text);
    }
    [[nodiscard]] testing::AssertionResult WaitForErr(std::string_view text)
    {
        return WaitFor("err", text);
    }
    // The same, until it has the file open.
    [[nodiscard]] testing::AssertionResult WaitUntilOpen(const std::string& path);

    // Kills a process that takes too long.
    Outcome Wait();

private:
    testing::AssertionResult WaitFor(std::string_view file, std::string_view text);
    void Reap(int options);

    TempDir m_files;
    pid_t m_pid = 0;
    std::optional<int> m_status;
};

} // namespace KivTest
