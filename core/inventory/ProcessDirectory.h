#pragma once

#include "core/base/Descriptor.h"
#include "core/base/Text.h"

#include <vector>

#include <sys/types.h>

namespace KivCore::Inventory {

struct Process
{
    long long pid = 0;
    long long parent = 0;
    long long threads = 0;
    long long startTicks = 0; // since the host was booted
    uid_t user = 0;           // effective, like the group
    gid_t group = 0;
    // The executable as it was started, though it has been replaced or removed since. Empty where
    // there is none or the caller may not know.
    wxString path;
    // The last component of the path; without one, what the process calls itself.
    wxString name;

    // The decimal id where it has no name.
    wxString UserText() const;
    wxString GroupText() const;
};

// The directory of one process in /proc, held open so that all that is read belongs to the same
// process. A process that has ended or is closed to the caller gives nothing; any other failure
// throws SourceError.
class ProcessDirectory
{
public:
    // Calls `visit` for each process of `root`/proc, in ascending order of ids.
    static void ForEach(const wxString& root,
                        const std::function<void(const ProcessDirectory&)>& visit);

    // Nothing for the kernel's worker threads either, which come, go and change their names.
    std::optional<Process> Describe() const;
    // The arguments, joined by blanks.
    std::optional<wxString> CommandLine() const;
    // The inodes of the open sockets.
    std::vector<ino_t> Sockets() const;

private:
    ProcessDirectory(const wxString& proc, int procDescriptor, const std::string& pid);

    std::string FindLiveThread() const;
    wxString ExecutablePath() const;
    std::optional<std::string> Read(const std::string& name) const;
    std::string ReadLink(const std::string& name) const;
    void ThrowUnlessOutOfReach() const;

    wxString m_path;
    long long m_pid;
    Descriptor m_directory;
    // The prefix of the entries that vanish with a thread: empty while the first thread lives.
    std::string m_thread;
};

} // namespace KivCore::Inventory
