#pragma once

#include "core/base/Text.h"

namespace KivCore {

enum class FileKind
{
    File, // whatever is neither of the others
    Directory,
    LinkToDirectory
};

// Nothing where the path cannot be examined. It may be longer than PATH_MAX.
std::optional<FileKind> GetFileKind(const wxString& path);

} // namespace KivCore
