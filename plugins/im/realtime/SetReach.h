#pragma once

#include "plugins/im/matching/SystemIntegrityKeyMatch.h"

// Questions about whole groups of paths. The answers err only one way: false means that the set
// includes none of them.

namespace KivPluginIm {

// The paths below a directory, at any depth.
bool MayWantBelow(const CSystemIntegrityKeyMatch& keyMatch, const CEntitySetInfo& set,
                  const wxString& directory);

// The files that have the directory and the extension of `file`; true when it has no extension.
bool MayWantFilesLike(const CSystemIntegrityKeyMatch& keyMatch, const CEntitySetInfo& set,
                      const wxString& file);

// Without a trailing separator, unless it is the root. Empty for a bare name.
wxString DirectoryOf(const wxString& path);

} // namespace KivPluginIm
