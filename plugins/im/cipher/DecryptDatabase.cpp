#include "plugins/im/cipher/DecryptDatabase.h"

#include "core/base/Descriptor.h"

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace KivPluginIm {

using namespace KivCore;
namespace fs = std::filesystem;

namespace {

// What SQLite keeps beside a database and applies to it.
constexpr const char* kSideFileSuffixes[] = {"-journal", "-wal", "-shm"};

// A private file beside a database that takes the database's place once it is complete.
class Replacement
{
public:
    explicit Replacement(const std::string& target) : m_target(target), m_path(target + ".XXXXXX")
    {
        if (!Descriptor(mkostemp(m_path.data(), O_CLOEXEC)))
            throw std::system_error(errno, std::generic_category(), "cannot write " + target);
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() { unlink(m_path.c_str()); }

    const std::string& Path() const { return m_path; }

    void Commit()
    {
        fs::rename(m_path, m_target);
        // SQLite would apply what the former database left in these to the new one.
        for (const char* suffix : kSideFileSuffixes)
            unlink((m_target + suffix).c_str());
    }

private:
    std::string m_target;
    std::string m_path;
};

// Whether the two name one file, or would once the missing one is made.
bool NameOneFile(const fs::path& one, const fs::path& other)
{
    std::error_code error;
    if (fs::equivalent(one, other, error))
        return true;
    const fs::path canonicalOne = fs::weakly_canonical(one, error);
    if (error)
        return false;
    const fs::path canonicalOther = fs::weakly_canonical(other, error);
    return !error && canonicalOne == canonicalOther;
}

// The host's own connections hold the integrity database: the engine's connection would drop their
// locks when it closes, which belong to the process, and a copy over it would lose what they wrote.
void CheckNotInUse(const std::string& path, const std::string& database)
{
    if (database.empty())
        return;
    if (NameOneFile(path, database))
        throw std::runtime_error(path + " is the integrity database in use");
    for (const char* suffix : kSideFileSuffixes) {
        if (NameOneFile(path, database + suffix))
            throw std::runtime_error(path + " belongs to the integrity database in use");
    }
}

// The copy replaces the content of the file that a link names, not the link.
std::string ResolveOutput(const std::string& plainPath)
{
    if (!fs::is_symlink(fs::symlink_status(plainPath)))
        return plainPath;
    if (!fs::exists(plainPath))
        throw std::runtime_error(plainPath + " is a link to nothing");
    return fs::canonical(plainPath);
}

void CheckOutput(const std::string& encipheredPath, const std::string& plainPath)
{
    if (!fs::exists(plainPath))
        return;
    if (!fs::is_regular_file(plainPath))
        throw std::runtime_error(plainPath + " is not a regular file");
    if (fs::equivalent(encipheredPath, plainPath))
        throw std::runtime_error("the output is the enciphered database itself");
}

// SQLite notices missing pages, but reads a part of a page as a whole one.
void CheckEndsWithWholePage(CipherDatabase& db, const std::string& path)
{
    if (fs::file_size(path) % std::stoul(db.Execute("PRAGMA page_size;")) != 0)
        throw std::runtime_error(path + " is truncated");
}

// The engine backs up only between databases that are enciphered alike, so the key comes off after.
void WritePlainCopy(CipherDatabase& enciphered, const CipherKey& key, const std::string& path)
{
    CipherDatabase copy(path, key);
    enciphered.Backup(copy);
    copy.RemoveKey();
}

} // namespace

std::string DecryptDatabase(const CipherKey& key, const std::string& encipheredPath,
                            const std::string& plainPath, const std::string& databaseInUse)
{
    CheckNotInUse(encipheredPath, databaseInUse);
    const std::string outputPath = ResolveOutput(plainPath);
    CheckNotInUse(outputPath, databaseInUse);

    CipherDatabase enciphered(encipheredPath, key);
    CheckOutput(encipheredPath, outputPath);
    enciphered.Execute("pragma synchronous=1;");
    std::string entityCount = enciphered.Execute("SELECT COUNT(*) From Entitys;");
    CheckEndsWithWholePage(enciphered, encipheredPath);

    Replacement replacement(outputPath);
    WritePlainCopy(enciphered, key, replacement.Path());
    replacement.Commit();
    return entityCount;
}

} // namespace KivPluginIm
