#pragma once

#include <memory>
#include <string>

struct sqlite3;

namespace KivPluginIm {

struct CipherKey
{
    enum class Cipher
    {
        Aes128,
        Aes256
    };

    // A text that holds "aes256:" or "aes128:", in any case, names the cipher, and the secret is
    // what follows its first colon. Any other text is an AES-128 secret as it stands.
    static CipherKey Parse(std::string_view text);

    Cipher cipher = Cipher::Aes128;
    std::string secret; // empty for a plain database
};

// A connection to a database that may be enciphered, created when it is missing. Failures throw
// std::runtime_error, whose text never holds the key; a wrong key fails the first statement.
//
// File locks belong to the process, so they do not keep this connection and a CSqliteDatabase
// apart: never have both on one file.
class CipherDatabase
{
public:
    CipherDatabase(const std::string& path, const CipherKey& key);

    // Runs the statements and returns the first column of the last row, empty without one.
    std::string Execute(const std::string& sql);

    // Replaces the content of `target`, which has the same cipher, with that of this database.
    void Backup(CipherDatabase& target);
    // Makes this a plain database.
    void RemoveKey();

private:
    void Check(int result) const;

    std::unique_ptr<sqlite3, int (*)(sqlite3*)> m_handle;
};

} // namespace KivPluginIm
