#pragma once

#include "core/host/Dom.h"
#include "plugins/im/coordinator/Queries.h"

namespace KivPluginIm {

class CImScanStatus;

// The coordinator of integrity monitoring. It has no thread of its own: `main` runs on the host
// thread that calls it. Any thread may call the static functions.
class CSystemIntegrityThread
{
public:
    static constexpr const char* s_Trace = "kix.im.ImThread";

    // Takes the host handle of the calling thread, and throws when that has none.
    CSystemIntegrityThread();
    ~CSystemIntegrityThread();

    // The live-migration handshake of a guest host; call it before `main`. It may block.
    void HandleVmotionStartup();
    // Monitors until the host stops.
    void main();

    // The server's queries, each on a connection of its own. GetStatus gives null after a database
    // error. GetEntities and GetEvents also purge what the server has received.
    static std::unique_ptr<CImScanStatus> GetStatus(KivCore::CDom& dom);
    static QueryResult GetEntities(KivCore::CDom& dom, long long lastEntityId,
                                   int maxEntitiesToReturn);
    static QueryResult GetEvents(KivCore::CDom& dom, const EventQuery& query);
    static DumpResult DumpBaseline(KivCore::CDom& dom);

    static void IncEntitiesTotalCount();
    static void IncEntitiesDeletedCount(int count);
    static void IncEntitiesSupercededCount();
    static void IncMarkersCreatedCount();
    static void IncMarkersDeletedCount(int count);
    static void IncIncompleteDeletedCount(int count);
    static bool IsTimestampAttribute(const wxString& name);
};

} // namespace KivPluginIm
