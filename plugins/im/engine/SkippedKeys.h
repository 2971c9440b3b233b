#pragma once

#include "core/database/SqliteDatabase.h"

namespace KivPluginIm {

// What of one type the last scan to look at it gave up on: keys that it could not read, and
// directories of a set that it could not list, below which it left the set as it was. Such a scan
// has told nothing of them, so the changes recorded before it are still to be told. Few are ever
// given up on: a scan that finds no key at its start asks nothing of the keys that it reads, and
// a directory costs a row however much lies below it.
class SkippedKeys
{
public:
    SkippedKeys(KivCore::CSqliteDatabase& db, const wxString& entityType);

    void Note(const wxString& key);
    // Of a key that a scan has read.
    void Forget(const wxString& key);
    // Of a directory that the scan could not list, for the set that it was walking.
    void NoteBelow(long long setId, const wxString& directory, long long scanId);
    // Once the scan has told what it found in the set: what earlier scans noted there is settled.
    void ForgetBelowBefore(long long setId, long long scanId);
    // Whether the key was given up on, or what lies below a directory above it in one of the sets.
    bool Contains(const wxString& key, const Int64Set& setIds);

private:
    bool IsBelowSkippedTree(const wxString& key, const Int64Set& setIds);

    const wxString m_entityType;
    KivCore::Statement m_insert;
    KivCore::Statement m_delete;
    KivCore::Statement m_select;
    KivCore::Statement m_insertTree;
    KivCore::Statement m_deleteTrees;
    KivCore::Statement m_selectTreeSets;
    bool m_mayHaveAny;
};

} // namespace KivPluginIm
