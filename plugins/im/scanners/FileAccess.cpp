/*
 * Opens files, sparing their access time where it may, and sorts a directory's entries into
 * subdirectories and files. ListDirectory takes the directory's identity from the open descriptor,
 * then hands each raw entry to AddEntry, which settles its type. A false from AddEntry or a failed
 * read discards what was gathered so far, so a caller cannot take a part for the whole.
 */
#include "plugins/im/scanners/FileAccess.h"

#include <array>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// The DT_ type of an entry, or of what it leads to; DT_UNKNOWN where that cannot be examined.
int TypeOf(int directory, const char* name, int flags)
{
    struct stat status;
    return fstatat(directory, name, &status, flags) == 0 ? IFTODT(status.st_mode) : int{DT_UNKNOWN};
}

bool AddEntry(DirectoryListing& listing, int directory, const dirent64& entry)
{
    const char* name = entry.d_name;
    if (name == std::string_view(".") || name == std::string_view(".."))
        return true;

    int type = entry.d_type;
    if (type == DT_UNKNOWN) {
        // Some file systems give no type with the entry. Not following here keeps a link
        // recognizable as one, which isLink depends on.
        type = TypeOf(directory, name, AT_SYMLINK_NOFOLLOW);
        if (type == DT_UNKNOWN && IsTransientError(errno))
            return false;
    }
    // A link is followed just to learn whether it ends at a directory. A dangling one yields
    // DT_UNKNOWN and so lands among the files.
    if (type == DT_DIR || (type == DT_LNK && TypeOf(directory, name, 0) == DT_DIR))
        listing.subdirectories.push_back({.name = FromBytes(name), .isLink = type == DT_LNK});
    else
        listing.files.emplace_back(name);
    return true;
}

} // namespace

FileStatus FileStatus::Of(const wxString& path)
{
    FileStatus file;
    if (!GetFileTimestamps(path, &file.lastAccessed, &file.lastModified, &file.created, nullptr,
                           &file.status))
        file.error = errno;
    return file;
}

Descriptor FileOpenReadonly(const wxString& path, int flags)
{
    Descriptor file = OpenFile(path, flags | O_RDONLY | O_NOATIME);
    // Only the owner and the superuser may ask for O_NOATIME.
    if (!file && errno == EPERM)
        file = OpenFile(path, flags | O_RDONLY);
    return file;
}

std::optional<DirectoryListing> ListDirectory(const wxString& path, int flags)
{
    const Descriptor directory = FileOpenReadonly(path, flags | O_DIRECTORY);
    struct stat status;
    if (!directory || fstat(directory.Get(), &status) != 0)
        return std::nullopt;

    DirectoryListing listing{.identity = FileIdentity::Of(status)};
    alignas(dirent64) std::array<char, 32768> buffer;
    while (const ssize_t length = getdents64(directory.Get(), buffer.data(), buffer.size())) {
        if (length < 0)
            return std::nullopt;
        for (ssize_t offset = 0; offset < length;) {
            const auto& entry = *reinterpret_cast<const dirent64*>(buffer.data() + offset);
            if (!AddEntry(listing, directory.Get(), entry))
                return std::nullopt;
            // Entries vary in length with their names, so d_reclen is what leads to the next one.
            offset += entry.d_reclen;
        }
    }
    return listing;
}

} // namespace KivPluginIm
