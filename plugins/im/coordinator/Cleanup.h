#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"

// The ways in which stored data leaves the integrity database. No scanner may be running.

namespace KivPluginIm {

// Undoes the open scan, all or nothing: its versions and their events go, and the versions that it
// had marked, replaced or retired are current again. A deletion that it has reported stands.
// Reports a failure itself.
void DeleteIncompleteScanData(KivCore::CDom& dom, KivCore::CSqliteDatabase& db);

// Deletes every entity, scan, rule and event, and compacts the file.
void DeleteStoredData(KivCore::CSqliteDatabase& db);

// In the denormalized event mode nobody fetches old versions. This deletes them, at most once a
// minute and only when the server has asked for the status three times since the first call. No
// scan may be open, since undoing it would need them, and those that the real-time step may still
// follow back stay.
void purgeEntitiesInDenormalizedMode(KivCore::CSqliteDatabase& db, const KivCore::CDom& dom);
// Counts a status request; for any thread.
void CountDenormalizedHeartbeat();

} // namespace KivPluginIm
