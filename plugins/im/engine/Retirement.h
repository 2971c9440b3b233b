#pragma once

#include "core/database/SqliteDatabase.h"

// Taking entity versions out of use. The caller holds the transaction.

namespace KivPluginIm {

// Marks the entity rows that meet the SQL condition as gone, stores one event for each run of
// consecutive ids among them, and returns how many rows there were.
int MarkExistingEntitiesAsDeprecated(KivCore::CSqliteDatabase& db, const wxString& condition);

// Undoes what scanners that were cut off have left half done, for one entity type or, without one,
// for all. No scanner of that type may be at work. Afterwards each key has at most one current
// version in a set, and the changes that were not yet reported will be found again:
// - versions that were marked as unseen are current;
// - rows that were never gathered and unresolved rename candidates are deleted;
// - so is all that an unfinished baseline recorded, which leaves the baseline before it in force.
void UndoUnfinishedWork(KivCore::CSqliteDatabase& db, const wxString& entityType = {});

// True when a subscan of the type was begun and has not come to its last step.
bool HasUnfinishedSubscan(KivCore::CSqliteDatabase& db, const wxString& entityType);

} // namespace KivPluginIm
