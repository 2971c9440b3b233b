/*
 * Starts a program with its output going to files, and lets a test poll, signal and reap it. The
 * constructor spawns the child, and the destructor kills and reaps it if that has not happened
 * yet. What is known about its end sits in m_status, which Reap fills once and which the waits and
 * Signal consult. The pid is used while m_status is empty, because after reaping the system may
 * give the number to another process.
 */
#include "tests/end_to_end/AgentProcess.h"

#include "tests/support/WaitUntil.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KivTest {

namespace {

// The result points into `strings`, which must outlive it and stay unchanged. The null pointer is
// how posix_spawnp finds the end of argv and of the environment.
std::vector<char*> Pointers(Arguments& strings)
{
    std::vector<char*> pointers;
    for (std::string& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The order decides between duplicates where getenv returns the first match, as it does in glibc:
// a run's own variables win over the sanitizer options, and both win over what the test process
// inherited.
Arguments Environment(Arguments variables)
{
    // A sanitizer's usual status is 1, the agent's way to say that something changed.
    variables.insert(variables.end(), {"ASAN_OPTIONS=exitcode=66", "UBSAN_OPTIONS=exitcode=66"});
    for (char** variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    return variables;
}

// How long a wait lasts at most, in seconds.
long long Limit()
{
    return (kWaitLimit * kPatience).count();
}

} // namespace

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome)
{
    return stream << "status " << outcome.status << "\nstandard output:\n"
                  << outcome.out.substr(0, 4000) << "standard error:\n"
                  << outcome.err;
}

AgentProcess::AgentProcess(const Arguments& arguments, const Launch& launch)
{
    Arguments words{launch.program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Arguments environment = Environment(launch.environment);
    // Out() and WaitForOut read the file in m_files, so they do not see what goes to another
    // outputFile.
    const std::string out = launch.outputFile.empty() ? m_files.Path("out") : launch.outputFile;
    const std::string err = m_files.Path("err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT,
                                     0600);
    const int error = posix_spawnp(&m_pid, launch.program.c_str(), &actions, nullptr,
                                   Pointers(words).data(), Pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error instead of setting errno. The throw also means that the
    // destructor does not run, where kill with the initial pid of 0 would reach the test's own
    // process group.
    if (error != 0)
        throw std::system_error(error, std::generic_category(), launch.program);
}

AgentProcess::~AgentProcess()
{
    Signal(SIGKILL);
    Reap(0);
}

bool AgentProcess::IsRunning()
{
    Reap(WNOHANG);
    return !m_status;
}

void AgentProcess::Signal(int signal) const
{
    if (!m_status)
        kill(m_pid, signal);
}

Outcome AgentProcess::Wait()
{
    // A whole scan, on a busy machine.
    if (!WaitUntil([&] { return !IsRunning(); }, std::chrono::minutes(2)))
        Signal(SIGKILL);
    // After a kill this blocks until the process is gone, so m_status has a value below, which is
    // 128 + 9 = 137 for SIGKILL.
    Reap(0);
    return {m_status.value(), Out(), Err()};
}

testing::AssertionResult AgentProcess::WaitFor(std::string_view file, std::string_view text)
{
    const auto isWritten = [&] { return m_files.Read(file).find(text) != std::string::npos; };
    // The file is read again after the wait, because a process may write the text and end at once,
    // which counts as success.
    if (WaitUntil([&] { return !IsRunning() || isWritten(); }) && isWritten())
        return testing::AssertionSuccess();

    const std::string where = file == "out" ? "standard output" : "standard error";
    if (IsRunning())
        return testing::AssertionFailure()
               << "waited " << Limit() << " s for \"" << text << "\" in " << where;
    return testing::AssertionFailure() << where << " has no \"" << text
                                       << "\", and the process ended with status " << *m_status;
}

testing::AssertionResult AgentProcess::WaitUntilOpen(const std::string& path)
{
    // Descriptors can close and the process can end during the walk; the error_code overloads turn
    // that into no match instead of an exception. The links hold resolved absolute paths, so
    // `path` must be one too.
    const auto isOpen = [&] {
        std::error_code error;
        std::filesystem::directory_iterator next("/proc/" + std::to_string(m_pid) + "/fd", error);
        for (; next != std::filesystem::directory_iterator(); next.increment(error)) {
            if (std::filesystem::read_symlink(*next, error) == path)
                return true;
        }
        return false;
    };
    if (WaitUntil([&] { return !IsRunning() || isOpen(); }) && IsRunning() && isOpen())
        return testing::AssertionSuccess();

    if (IsRunning())
        return testing::AssertionFailure()
               << "waited " << Limit() << " s for the process to open " << path;
    return testing::AssertionFailure()
           << "the process ended with status " << *m_status << " before it opened " << path;
}

void AgentProcess::Reap(int options)
{
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the process runs, and m_status stays empty.
    if (!m_status && waitpid(m_pid, &status, options) == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace KivTest
