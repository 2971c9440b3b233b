/*
 * Compares the type of the file system that a path leads to with a fixed list.
 */
#include "core/base/File.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

namespace KivCore {

bool IsExcludedFileSystem(const wxString& path)
{
    constexpr std::array<long long, 6> kExcluded{PROC_SUPER_MAGIC, DEVPTS_SUPER_MAGIC,
                                                 NFS_SUPER_MAGIC,  DEBUGFS_MAGIC,
                                                 SECURITYFS_MAGIC, SYSFS_MAGIC};
    const Descriptor file = OpenFile(path, O_PATH);
    struct statfs fileSystem;
    // A path that cannot be opened or examined counts as not excluded, so false is no proof that
    // it exists.
    return file && fstatfs(file.Get(), &fileSystem) == 0 &&
           std::ranges::count(kExcluded, fileSystem.f_type) != 0;
}

} // namespace KivCore
