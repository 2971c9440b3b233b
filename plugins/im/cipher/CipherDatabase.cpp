#include "plugins/im/cipher/CipherDatabase.h"

#include "plugins/im/cipher/CipherEngine.h"

#include <sqlite3.h> // for the constants only

#include <algorithm>
#include <stdexcept>

namespace KivPluginIm {
namespace {

bool ContainsIgnoringCase(std::string_view text, std::string_view lowerCaseMarker)
{
    const auto fits = [](char c, char lowerCase) {
        return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == lowerCase;
    };
    return std::search(text.begin(), text.end(), lowerCaseMarker.begin(), lowerCaseMarker.end(),
                       fits) != text.end();
}

int KeepFirstColumn(void* text, int, char** values, char**) noexcept
{
    *static_cast<std::string*>(text) = values[0] ? values[0] : "";
    return SQLITE_OK;
}

} // namespace

CipherKey CipherKey::Parse(std::string_view text)
{
    const bool isAes256 = ContainsIgnoringCase(text, "aes256:");
    if (isAes256 || ContainsIgnoringCase(text, "aes128:"))
        text.remove_prefix(text.find(':') + 1);
    return {isAes256 ? Cipher::Aes256 : Cipher::Aes128, std::string(text)};
}

CipherDatabase::CipherDatabase(const std::string& path, const CipherKey& key)
    : m_handle(nullptr, kCipherEngine.close)
{
    // A path that began with "file:" or ":" would mean something else to SQLite.
    const std::string literalPath = path.starts_with('/') ? path : "./" + path;
    sqlite3* handle = nullptr;
    const int result = kCipherEngine.open_v2(literalPath.c_str(), &handle,
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_handle.reset(handle);
    Check(result);

    if (key.secret.empty())
        return;
    Execute(key.cipher == CipherKey::Cipher::Aes256 ? "PRAGMA cipher='aes256cbc';"
                                                    : "PRAGMA cipher='aes128cbc';");
    Check(kCipherEngine.key(handle, key.secret.data(), static_cast<int>(key.secret.size())));
}

std::string CipherDatabase::Execute(const std::string& sql)
{
    std::string text;
    Check(kCipherEngine.exec(m_handle.get(), sql.c_str(), KeepFirstColumn, &text, nullptr));
    return text;
}

void CipherDatabase::Backup(CipherDatabase& target)
{
    sqlite3_backup* backup =
        kCipherEngine.backup_init(target.m_handle.get(), "main", m_handle.get(), "main");
    if (!backup)
        throw std::runtime_error(kCipherEngine.errmsg(target.m_handle.get()));

    const int result = kCipherEngine.backup_step(backup, -1);
    target.Check(kCipherEngine.backup_finish(backup));
    if (result != SQLITE_DONE)
        throw std::runtime_error(kCipherEngine.errstr(result));
}

void CipherDatabase::RemoveKey()
{
    Execute("PRAGMA journal_mode=DELETE;"); // the key cannot change under a write-ahead log
    Check(kCipherEngine.rekey(m_handle.get(), nullptr, 0));
}

void CipherDatabase::Check(int result) const
{
    if (result != SQLITE_OK)
        throw std::runtime_error(kCipherEngine.errmsg(m_handle.get()));
}

} // namespace KivPluginIm
