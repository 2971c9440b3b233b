#include "core/inventory/ProcessDirectory.h"

#include "core/base/File.h"
#include "core/base/FileSecurity.h"
#include "core/inventory/Source.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace KivCore::Inventory {
namespace {

// The fields of the stat file, counted from the one after the name.
enum StatField
{
    kState = 0,
    kParent = 1,
    kFlags = 6,
    kThreads = 17,
    kStartTime = 19
};

// The kernel's PF_EXITING and PF_WQ_WORKER.
constexpr long long kExitingFlag = 0x4;
constexpr long long kWorkerFlag = 0x20;

// The second of the real, effective, saved and file-system ids on a line of the status file.
std::optional<uint32_t> EffectiveId(std::string_view status, std::string_view label)
{
    for (const std::string_view line : Split(status, '\n')) {
        if (!line.starts_with(label))
            continue;
        const auto words = Words(line);
        return words.size() > 2 ? ToNumber<uint32_t>(words[2]) : std::nullopt;
    }
    return std::nullopt;
}

// The name may hold anything, brackets and line breaks too, so it ends at the last bracket.
std::optional<Process> ParseStat(std::string_view stat)
{
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (close == stat.npos || open > close)
        return std::nullopt;
    const auto fields = Words(stat.substr(close + 1));
    if (fields.size() <= kStartTime)
        return std::nullopt;

    const auto number = [&](StatField field) { return ToNumber(fields[field]).value_or(0); };
    const bool isEnding = fields[kState] == "Z" || (number(kFlags) & kExitingFlag) != 0;
    if ((isEnding && number(kThreads) <= 1) || (number(kFlags) & kWorkerFlag) != 0)
        return std::nullopt;
    return Process{.parent = number(kParent),
                   .threads = number(kThreads),
                   .startTicks = number(kStartTime),
                   .name = FromBytes(stat.substr(open + 1, close - open - 1))};
}

} // namespace

wxString Process::UserText() const
{
    const wxString text = UserName(user);
    return text.empty() ? toString(user) : text;
}

wxString Process::GroupText() const
{
    const wxString text = GroupName(group);
    return text.empty() ? toString(group) : text;
}

void ProcessDirectory::ForEach(const wxString& root,
                               const std::function<void(const ProcessDirectory&)>& visit)
{
    const wxString proc = root + "/proc";
    const Descriptor directory = OpenFile(proc, O_RDONLY | O_DIRECTORY);
    const auto pids = directory ? NumberedEntries(directory.Get(), ".") : std::nullopt;
    if (const int error = errno; !pids)
        throw SourceError{proc, error};
    // This process, at least, is running: nothing is mounted there.
    if (pids->empty() && root.empty())
        throw SourceError{proc, ENODEV};

    for (const std::string& pid : *pids) {
        const ProcessDirectory process(proc, directory.Get(), pid);
        if (process.m_directory)
            visit(process);
    }
}

ProcessDirectory::ProcessDirectory(const wxString& proc, int procDescriptor, const std::string& pid)
    : m_path(proc + '/' + FromBytes(pid)),
      m_pid(ToNumber(pid).value_or(0)),
      m_directory(openat(procDescriptor, pid.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC))
{
    if (m_directory)
        m_thread = FindLiveThread();
    else
        ThrowUnlessOutOfReach();
}

// A process whose first thread has ended looks like a zombie, and runs on in its other threads.
std::string ProcessDirectory::FindLiveThread() const
{
    if (!ReadLink("exe").empty() || errno != ENOENT)
        return {};
    if (const auto threads = NumberedEntries(m_directory.Get(), "task")) {
        for (const std::string& thread : *threads) {
            if (std::string prefix = "task/" + thread + '/'; !ReadLink(prefix + "exe").empty())
                return prefix;
        }
    }
    return {};
}

std::optional<Process> ProcessDirectory::Describe() const
{
    // The stat file comes last: it tells whether the rest was read from a living process.
    const wxString path = ExecutablePath();
    const std::string status = Read(m_thread + "status").value_or("");
    std::optional<Process> process = ParseStat(Read("stat").value_or(""));
    const auto user = EffectiveId(status, "Uid:");
    const auto group = EffectiveId(status, "Gid:");
    if (!process || !user || !group)
        return std::nullopt;

    process->pid = m_pid;
    process->user = *user;
    process->group = *group;
    process->path = path;
    if (!path.empty())
        process->name = path.AfterLast('/');
    return process;
}

wxString ProcessDirectory::ExecutablePath() const
{
    constexpr std::string_view kDeletedMark = " (deleted)";
    const std::string link = m_thread + "exe";
    std::string path = ReadLink(link);
    if (path.ends_with(kDeletedMark)) {
        struct stat named, running;
        const bool isRealName = stat(path.c_str(), &named) == 0 &&
                                fstatat(m_directory.Get(), link.c_str(), &running, 0) == 0 &&
                                named.st_dev == running.st_dev && named.st_ino == running.st_ino;
        if (!isRealName)
            path.resize(path.size() - kDeletedMark.size());
    }
    return FromBytes(path);
}

std::optional<wxString> ProcessDirectory::CommandLine() const
{
    std::optional<std::string> arguments = Read(m_thread + "cmdline");
    if (!arguments)
        return std::nullopt;
    // Trimming also drops the padding of a process that has given itself a title.
    std::ranges::replace(*arguments, '\0', ' ');
    return FromBytes(Trim(*arguments));
}

std::vector<ino_t> ProcessDirectory::Sockets() const
{
    constexpr std::string_view kPrefix = "socket:[";
    const std::string directory = m_thread + "fd/";
    const auto descriptors = NumberedEntries(m_directory.Get(), directory.c_str());
    if (!descriptors) {
        ThrowUnlessOutOfReach();
        return {};
    }
    std::vector<ino_t> inodes;
    for (const std::string& descriptor : *descriptors) {
        const std::string target = ReadLink(directory + descriptor);
        if (target.starts_with(kPrefix))
            inodes.push_back(std::strtoull(target.c_str() + kPrefix.size(), nullptr, 10));
    }
    return inodes;
}

std::optional<std::string> ProcessDirectory::Read(const std::string& name) const
{
    const Descriptor file(openat(m_directory.Get(), name.c_str(), O_RDONLY | O_CLOEXEC));
    if (std::string content; file && file.ReadAll(content))
        return content;
    ThrowUnlessOutOfReach();
    return std::nullopt;
}

// Empty, with errno set, on any failure: a process must not be able to fail the whole query, as it
// could with a path that is too long to tell.
std::string ProcessDirectory::ReadLink(const std::string& name) const
{
    char target[PATH_MAX];
    const ssize_t length = readlinkat(m_directory.Get(), name.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, length) : std::string();
}

void ProcessDirectory::ThrowUnlessOutOfReach() const
{
    const int error = errno;
    if (error != ENOENT && error != ESRCH && error != EACCES && error != EPERM)
        throw SourceError{m_path, error};
}

} // namespace KivCore::Inventory
