/*
 * Sorts a path into directory, link to a directory or anything else, following it only when it is
 * itself a link.
 */
#include "core/base/FileKind.h"

#include "core/base/File.h"

#include <fcntl.h>

namespace KivCore {

std::optional<FileKind> GetFileKind(const wxString& path)
{
    const PathAt at(path);
    struct stat status;
    if (!at || fstatat(at.Directory(), at.Name(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (S_ISDIR(status.st_mode))
        return FileKind::Directory;

    // `status` is reused for the target; a link that leads nowhere counts as File.
    const bool leadsToDirectory = S_ISLNK(status.st_mode) &&
                                  fstatat(at.Directory(), at.Name(), &status, 0) == 0 &&
                                  S_ISDIR(status.st_mode);
    return leadsToDirectory ? FileKind::LinkToDirectory : FileKind::File;
}

} // namespace KivCore
