#pragma once

#include "core/database/SqliteDatabase.h"

#include <optional>
#include <vector>

#include <sys/stat.h>

namespace KivPluginIm {

// The names of the files that had more than one when a scan or a change last read them, so that a
// change made through one name can be told for the others. A file read with a single name costs
// nothing: it has no row. A row tells what was, not what is: its name may have gone, or be another
// file's by now, which only the disk can say. Uses the scanner's connection, in whatever
// transaction it holds.
class FileLinks
{
public:
    // What makes a file the same under any of its names.
    struct Identity
    {
        static Identity Of(const struct stat& status)
        {
            return {static_cast<long long>(status.st_dev), static_cast<long long>(status.st_ino)};
        }
        bool operator==(const Identity&) const = default;
        auto operator<=>(const Identity&) const = default;

        long long device = 0;
        long long inode = 0;
    };

    // A file that has just been read under one of its names, and how many it had.
    struct Read
    {
        wxString key;
        Identity identity;
        unsigned long long links = 0;
        // The file that the name was noted with before, where that was another.
        std::optional<Identity> replaced;
    };

    explicit FileLinks(KivCore::CSqliteDatabase& db);

    void Note(const wxString& key, const Identity& identity);
    // Leaves a name that is noted already as it is.
    void NoteUnknown(const wxString& key, const Identity& identity);
    void Forget(const wxString& key);
    bool IsEmpty();
    // The file that the name had when it was last read.
    std::optional<Identity> Of(const wxString& key);
    // The names that the file had, but for `key`.
    std::vector<wxString> OtherNames(const Identity& identity, const wxString& key);

private:
    KivCore::Statement m_insert;
    KivCore::Statement m_insertUnknown;
    KivCore::Statement m_delete;
    KivCore::Statement m_selectAny;
    KivCore::Statement m_selectOfKey;
    KivCore::Statement m_selectNames;
};

} // namespace KivPluginIm
