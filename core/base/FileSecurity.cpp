/*
 * Describes a file's owner, group and mode both as numbers and as readable text. Names come from
 * the system's account database through a cache for each thread, and the mode is formatted from
 * its bits alone.
 */
#include "core/base/FileSecurity.h"

#include "core/base/Clock.h"
#include "core/base/Text.h"

#include <cerrno>
#include <vector>

#include <grp.h>
#include <pwd.h>

namespace KivCore {

namespace {

// Doubles the buffer while the call finds it too small. The entry's name points into that buffer,
// so it is converted before returning. An unknown id and a failed lookup both give an empty name.
template <class Entry>
wxString LookUpName(id_t id, int (*lookUp)(id_t, Entry*, char*, size_t, Entry**),
                    char* Entry::*name)
{
    Entry entry = {};
    Entry* found = nullptr;
    std::vector<char> buffer(1024);
    while (lookUp(id, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(2 * buffer.size());
    return found ? FromBytes(entry.*name) : wxString();
}

// Drops all names together once the oldest possible entry is over five seconds old, so a renamed
// account shows up soon. The returned reference lasts until the next such clearing.
class NameCache
{
public:
    const wxString& Get(id_t id, const auto& lookUp)
    {
        if (m_age.ElapsedMs() > kLifetimeMs) {
            m_names.clear();
            m_age.Restart();
        }
        // Empty names are stored too, which spares repeated lookups of ids without an account.
        const auto [entry, isNew] = m_names.try_emplace(id);
        if (isNew)
            entry->second = lookUp();
        return entry->second;
    }

private:
    static constexpr uint32_t kLifetimeMs = 5000;

    std::unordered_map<id_t, wxString> m_names;
    Stopwatch m_age;
};

wxString OctalPermissions(mode_t mode)
{
    std::string digits;
    // Takes three bits at a time from the set-id and sticky bits down: 0100755 gives "0755", 04755
    // gives "4755".
    for (int shift = 9; shift >= 0; shift -= 3)
        digits += static_cast<char>('0' + (mode >> shift & 7));
    return FromUtf8(digits);
}

wxString ListedPermissions(mode_t mode)
{
    // Indexed by the file type bits: S_IFDIR is 4 << 12, so it picks the 'd' at index 4.
    constexpr std::string_view kTypeLetters = "?pc?d?b?-?l?s???";
    std::string letters = kTypeLetters[(mode & S_IFMT) >> 12] + std::string("rwxrwxrwx");
    for (size_t i = 1; i < letters.size(); ++i)
        if ((mode & 01000U >> i) == 0)
            letters[i] = '-';

    // Runs after the loop because it reads the execute letter left there: 04755 ends as
    // "-rwsr-xr-x" and 04644, with type bits of a regular file, as "-rwSr--r--".
    const auto overlay = [&](mode_t bit, size_t position, char executable, char otherwise) {
        if ((mode & bit) != 0)
            letters[position] = letters[position] == 'x' ? executable : otherwise;
    };
    overlay(S_ISUID, 3, 's', 'S');
    overlay(S_ISGID, 6, 's', 'S');
    overlay(S_ISVTX, 9, 't', 'T');
    return FromUtf8(letters);
}

} // namespace

FileSecurityInfo FileGetSecurityInfo(const struct stat& status)
{
    return {.owner = toString(status.st_uid),
            .ownerFriendly = UserName(status.st_uid),
            .group = toString(status.st_gid),
            .groupFriendly = GroupName(status.st_gid),
            .permissions = OctalPermissions(status.st_mode),
            .permissionsFriendly = ListedPermissions(status.st_mode)};
}

wxString UserName(uid_t id)
{
    // Being local to the thread, the cache needs no lock.
    thread_local NameCache cache;
    return cache.Get(id, [id] { return LookUpName(id, getpwuid_r, &passwd::pw_name); });
}

wxString GroupName(gid_t id)
{
    thread_local NameCache cache;
    return cache.Get(id, [id] { return LookUpName(id, getgrgid_r, &group::gr_name); });
}

} // namespace KivCore
