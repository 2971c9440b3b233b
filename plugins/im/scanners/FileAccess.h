#pragma once

#include "core/base/File.h"

#include <vector>

// How the directory and file scanners reach the file system. Failures leave errno set.

namespace KivPluginIm {

// What makes a file the same under any of its names.
struct FileIdentity
{
    static FileIdentity Of(const struct stat& status) { return {status.st_dev, status.st_ino}; }
    bool operator==(const FileIdentity&) const = default;

    dev_t device = 0;
    ino_t inode = 0;
};

// What GetFileTimestamps tells of a path itself.
struct FileStatus
{
    static FileStatus Of(const wxString& path);

    int error = 0; // errno where the path could not be examined, and then all else is zero
    long long lastAccessed = 0;
    long long lastModified = 0;
    long long created = 0;
    struct stat status = {};
};

// Leaves the access time alone wherever the system permits that.
KivCore::Descriptor FileOpenReadonly(const wxString& path, int flags);

// The entries of a directory, in no order. A link counts as what it leads to, and whatever is not a
// directory counts as a file.
struct DirectoryListing
{
    struct Subdirectory
    {
        wxString name;
        bool isLink = false;
    };

    FileIdentity identity;
    std::vector<std::string> files; // as bytes: there may be millions
    std::vector<Subdirectory> subdirectories;
};

// All entries or nothing. `flags` are added to those of the open call.
std::optional<DirectoryListing> ListDirectory(const wxString& path, int flags = 0);

} // namespace KivPluginIm
