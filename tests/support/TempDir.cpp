/*
 * Gives a test its own directory tree, and finds files of the project and its build. The
 * constructor makes the directory, the other methods resolve names below it, and the destructor
 * removes it. Creating and writing report failure by exception, while cleaning up does not throw
 * on a failed removal.
 */
#include "tests/support/TempDir.h"

#include "core/base/File.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KivTest {

using namespace KivCore;
namespace fs = std::filesystem;

namespace {

// Starts the program without a shell, so the path needs no quoting, and waits for it to end. Its
// exit status is not looked at.
void Run(const char* program, const char* option, const char* argument, const std::string& path)
{
    const char* arguments[] = {program, option, argument, path.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, const_cast<char**>(arguments), environ) ==
        0)
        waitpid(child, nullptr, 0);
}

} // namespace

// The path is canonical, so it compares equal to paths whose links have been resolved. mkdtemp
// replaces the X's in m_path itself.
TempDir::TempDir() : m_path(fs::canonical(fs::temp_directory_path()) / "kiv-test-XXXXXX")
{
    if (!mkdtemp(m_path.data()))
        throw std::system_error(errno, std::generic_category(), m_path);
}

TempDir::~TempDir()
{
    std::error_code error;
    fs::remove_all(m_path, error);
    if (error) {
        // Some tests leave directories that are closed to their owner, or too deep for a path.
        Run("chmod", "-Rf", "u+rwx", m_path);
        // Runs after chmod, because entries can be removed only from directories that their owner
        // may write and search.
        Run("rm", "-rf", "--", m_path);
    }
}

std::string TempDir::Write(std::string_view name, std::string_view content) const
{
    std::string path = Path(name);
    fs::create_directories(fs::path(path).parent_path());
    if (!OpenFile(FromBytes(path), O_WRONLY | O_CREAT | O_TRUNC, 0644).WriteAll(content))
        throw std::system_error(errno, std::generic_category(), path);
    return path;
}

std::string TempDir::MakeDir(std::string_view name) const
{
    fs::create_directories(Path(name));
    return Path(name);
}

std::string TempDir::Read(std::string_view name) const
{
    // A failed read and an empty file both give "".
    return ReadWholeFile(FromBytes(Path(name))).value_or("");
}

std::string SourcePath(std::string_view name)
{
    return KIV_SOURCE_DIR "/" + std::string(name);
}

std::string BinaryPath(std::string_view name)
{
    return KIV_BINARY_DIR "/" + std::string(name);
}

} // namespace KivTest
