#pragma once

#include "core/database/SqliteDatabase.h"

namespace KivPluginIm {

// The keys of one type that the last scan to read them gave up on. Such a scan has told nothing of
// them, so the changes recorded before it are still to be told. Few keys are ever given up on: a
// scan that finds none at its start asks nothing of the keys that it reads.
class SkippedKeys
{
public:
    SkippedKeys(KivCore::CSqliteDatabase& db, const wxString& entityType);

    void Note(const wxString& key);
    // Of a key that a scan has read.
    void Forget(const wxString& key);
    bool Contains(const wxString& key);

private:
    const wxString m_entityType;
    KivCore::Statement m_insert;
    KivCore::Statement m_delete;
    KivCore::Statement m_select;
    bool m_mayHaveAny;
};

} // namespace KivPluginIm
