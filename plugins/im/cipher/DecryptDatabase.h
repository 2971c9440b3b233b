#pragma once

#include "plugins/im/cipher/CipherDatabase.h"

namespace KivPluginIm {

// Writes a plain copy of an enciphered integrity database, readable by its owner only, and returns
// the number of its entities as text. A failure throws and leaves `plainPath` as it was.
std::string DecryptDatabase(const CipherKey& key, const std::string& encipheredPath,
                            const std::string& plainPath);

} // namespace KivPluginIm
