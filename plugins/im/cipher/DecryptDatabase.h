#pragma once

#include "plugins/im/cipher/CipherDatabase.h"

namespace KivPluginIm {

// Writes a plain copy of an enciphered integrity database, readable by its owner only, and returns
// the number of its entities as text. Where `plainPath` is a link, the copy replaces the file that
// it names, which must exist. Neither path may be the integrity database of the calling thread's
// host, by the property "kix.im.dbPath", nor one of the files that SQLite keeps beside it. A
// failure throws and leaves `plainPath` as it was.
std::string DecryptDatabase(const CipherKey& key, const std::string& encipheredPath,
                            const std::string& plainPath);

} // namespace KivPluginIm
