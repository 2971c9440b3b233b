#pragma once

#include "core/base/Descriptor.h"
#include "core/base/Text.h"

#include <sys/stat.h>

// Facts about files. Paths are text as FromBytes gives it and may be longer than PATH_MAX; failures
// leave errno set.

namespace KivCore {

// True for an errno value that says nothing about the file: the next attempt may well succeed.
bool IsTransientError(int error);
// True for an errno value that says that there is no such file.
bool IsMissingFileError(int error);
// True for an errno value that says that the caller may not do that to the file.
bool IsPermissionError(int error);

// Describes the path itself, not the target of a link. Times are nanoseconds since the epoch;
// `created` is the birth time, 0 where the file system keeps none. Any output may be null, and
// none is touched when the result is false.
bool GetFileTimestamps(const wxString& path, long long* lastAccessed, long long* lastModified,
                       long long* created, long long* size, struct stat* status);

// Describes what the path leads to, as stat(2) does.
bool GetStatusOfTarget(const wxString& path, struct stat& status);

enum class FileKind
{
    File, // whatever is neither of the others
    Directory,
    LinkToDirectory
};

// Nothing where the path cannot be examined. `inode`, where given, is of the path itself.
std::optional<FileKind> GetFileKind(const wxString& path, ino_t* inode = nullptr);

// Opens like open(2), with O_CLOEXEC.
Descriptor OpenFile(const wxString& path, int flags, mode_t mode = 0);

std::optional<std::string> ReadWholeFile(const wxString& path);

// True for a regular file with an execute bit. Examines `descriptor` where it is not -1, else the
// file that `path` leads to.
bool FileIsExecutable(const wxString& path, int descriptor);

// True when the path leads to a file system that no walk descends into: the kernel's own and NFS.
bool IsExcludedFileSystem(const wxString& path);

// A path split so that the system's *at calls accept it however long it is.
class PathAt
{
public:
    explicit PathAt(const wxString& path);

    // False, with errno set, when a directory on the way could not be opened.
    explicit operator bool() const { return Directory() != -1; }
    int Directory() const;
    const char* Name() const { return m_path.c_str() + m_nameOffset; }

private:
    std::string m_path;
    size_t m_nameOffset = 0;
    Descriptor m_directory;
};

} // namespace KivCore
