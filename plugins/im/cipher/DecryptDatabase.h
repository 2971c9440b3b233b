#pragma once

#include "plugins/im/cipher/CipherDatabase.h"

namespace KivPluginIm {

// Writes a plain copy of an enciphered integrity database, readable by its owner only, and returns
// the number of its entities as text. Where `plainPath` is a link, the copy replaces the file that
// it names, which must exist. Neither path may be `databaseInUse`, the integrity database that this
// process has open, nor one of the files that SQLite keeps beside it. A failure throws and leaves
// `plainPath` as it was.
std::string DecryptDatabase(const CipherKey& key, const std::string& encipheredPath,
                            const std::string& plainPath, const std::string& databaseInUse);

} // namespace KivPluginIm
