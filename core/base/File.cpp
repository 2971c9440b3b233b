/*
 * Answers questions about files through system calls that take a directory descriptor and a name.
 * Functions that are given a path first build a PathAt, directly or through OpenFile, which opens
 * leading directories until the rest is short enough for the kernel. They then pass its Directory
 * and Name to the call, so the PathAt must outlive that call. Failure is reported by the return
 * value, with the reason left in errno for the classifying functions to judge.
 */
#include "core/base/File.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace KivCore {

namespace {

// Times that 64 bits of nanoseconds cannot hold wrap, so that they still differ from each other.
long long Nanoseconds(const statx_timestamp& time)
{
    // Unsigned arithmetic makes the wrap well defined. Times before the epoch still come out
    // right: -1 s plus 500,000,000 ns gives -500,000,000.
    const uint64_t nanoseconds = static_cast<uint64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    return static_cast<long long>(nanoseconds);
}

// Fields not assigned here, such as st_rdev and st_blksize, stay 0.
struct stat ToStat(const struct statx& facts)
{
    struct stat status = {};
    status.st_dev = makedev(facts.stx_dev_major, facts.stx_dev_minor);
    status.st_ino = facts.stx_ino;
    status.st_mode = facts.stx_mode;
    status.st_nlink = facts.stx_nlink;
    status.st_uid = facts.stx_uid;
    status.st_gid = facts.stx_gid;
    status.st_size = static_cast<off_t>(facts.stx_size);
    status.st_blocks = static_cast<blkcnt_t>(facts.stx_blocks);
    status.st_atim = {facts.stx_atime.tv_sec, facts.stx_atime.tv_nsec};
    status.st_mtim = {facts.stx_mtime.tv_sec, facts.stx_mtime.tv_nsec};
    status.st_ctim = {facts.stx_ctime.tv_sec, facts.stx_ctime.tv_nsec};
    return status;
}

} // namespace

bool IsTransientError(int error)
{
    constexpr std::array kErrors{EMFILE, ENFILE, ENOMEM,    ENOBUFS,  EIO,       EAGAIN,
                                 EINTR,  ESTALE, ETIMEDOUT, ENOTCONN, EHOSTDOWN, EHOSTUNREACH};
    return std::ranges::find(kErrors, error) != kErrors.end();
}

bool IsMissingFileError(int error)
{
    // ENOTDIR means that something on the way is not a directory, so nothing can exist below it.
    return error == ENOENT || error == ENOTDIR;
}

bool IsPermissionError(int error)
{
    return error == EACCES || error == EPERM;
}

bool GetFileTimestamps(const wxString& path, long long* lastAccessed, long long* lastModified,
                       long long* created, long long* size, struct stat* status)
{
    const PathAt at(path);
    struct statx facts = {};
    // AT_NO_AUTOMOUNT keeps a mere look from mounting a file system.
    if (!at || statx(at.Directory(), at.Name(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                     STATX_BASIC_STATS | STATX_BTIME, &facts) != 0)
        return false;

    if (lastAccessed)
        *lastAccessed = Nanoseconds(facts.stx_atime);
    if (lastModified)
        *lastModified = Nanoseconds(facts.stx_mtime);
    // The mask tells whether the file system supplied a birth time; the call succeeds even when it
    // did not.
    if (created)
        *created = (facts.stx_mask & STATX_BTIME) != 0 ? Nanoseconds(facts.stx_btime) : 0;
    if (size)
        *size = static_cast<long long>(facts.stx_size);
    if (status)
        *status = ToStat(facts);
    return true;
}

bool GetStatusOfTarget(const wxString& path, struct stat& status)
{
    const PathAt at(path);
    return at && fstatat(at.Directory(), at.Name(), &status, 0) == 0;
}

std::optional<FileKind> GetFileKind(const wxString& path, ino_t* inode)
{
    const PathAt at(path);
    struct stat status;
    if (!at || fstatat(at.Directory(), at.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Must come before the link is followed, since that overwrites `status`.
    if (inode)
        *inode = status.st_ino;
    if (S_ISDIR(status.st_mode))
        return FileKind::Directory;

    // The second call replaces the link's status with its target's, which the last test then
    // reads. A dangling link fails that call and counts as a File.
    const bool leadsToDirectory = S_ISLNK(status.st_mode) &&
                                  fstatat(at.Directory(), at.Name(), &status, 0) == 0 &&
                                  S_ISDIR(status.st_mode);
    return leadsToDirectory ? FileKind::LinkToDirectory : FileKind::File;
}

Descriptor OpenFile(const wxString& path, int flags, mode_t mode)
{
    const PathAt at(path);
    return Descriptor(at ? openat(at.Directory(), at.Name(), flags | O_CLOEXEC, mode) : -1);
}

std::optional<std::string> ReadWholeFile(const wxString& path)
{
    std::string content;
    // A failed open yields an empty Descriptor, whose ReadAll returns false, so one test covers
    // both failures.
    if (!OpenFile(path, O_RDONLY).ReadAll(content))
        return std::nullopt;
    return content;
}

bool FileIsExecutable(const wxString& path, int descriptor)
{
    struct stat status = {};
    const bool isKnown =
        descriptor == -1 ? GetStatusOfTarget(path, status) : fstat(descriptor, &status) == 0;
    return isKnown && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool IsExcludedFileSystem(const wxString& path)
{
    constexpr std::array<long long, 6> kExcluded{PROC_SUPER_MAGIC, DEVPTS_SUPER_MAGIC,
                                                 NFS_SUPER_MAGIC,  DEBUGFS_MAGIC,
                                                 SECURITYFS_MAGIC, SYSFS_MAGIC};
    // O_PATH needs no read permission on the file and does not open a device behind it.
    const Descriptor file = OpenFile(path, O_PATH);
    struct statfs fileSystem;
    return file && fstatfs(file.Get(), &fileSystem) == 0 &&
           std::ranges::count(kExcluded, fileSystem.f_type) != 0;
}

PathAt::PathAt(const wxString& path) : m_path(ToBytes(path))
{
    // PATH_MAX counts the terminating null, so what remains must be shorter than it. With a
    // PATH_MAX of 4096, a path of 5000 characters whose last slash in reach is at 4090 is split
    // there: the first 4090 characters are opened as a directory and the rest becomes the name.
    while (m_path.size() - m_nameOffset >= PATH_MAX) {
        const size_t slash = m_path.rfind('/', m_nameOffset + PATH_MAX - 1);
        if (slash == std::string::npos || slash <= m_nameOffset)
            return; // one name is too long, as the system will say

        // Ends the string here, so that Name() gives just the part to open now.
        m_path[slash] = '\0';
        // The new directory is opened relative to the old one, which the assignment closes only
        // afterwards.
        m_directory = Descriptor(openat(Directory(), Name(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // What is left must be neither empty nor absolute.
        if (m_path.find_first_not_of('/', slash + 1) == std::string::npos)
            m_path += '.';
        // Has to move even when the open failed: with a nonzero offset Directory() returns the
        // descriptor, then -1, and the object tests false.
        m_nameOffset = m_path.find_first_not_of('/', slash + 1);
        if (!m_directory)
            return;
    }
}

int PathAt::Directory() const
{
    // AT_FDCWD is negative but not -1, so an unsplit path still tests true.
    return m_nameOffset == 0 ? AT_FDCWD : m_directory.Get();
}

} // namespace KivCore
