#pragma once

#include "core/object/XMLObjectList.h"

// What the server's queries take and give.

namespace KivPluginIm {

// A list, or the reason why there is none.
struct QueryResult
{
    static constexpr int kRefused = 0; // a scan is running: ask again later
    static constexpr int kFailed = 500;

    std::unique_ptr<KivCore::XMLObjectList> list;
    int status = 0;
    wxString message;
};

// With a time bound above 0, asks for the newest events of that window; else for the oldest events
// after `lastEventId`.
struct EventQuery
{
    long long lastEventId = 0; // the highest id that the server has received
    long long maxEntityId = 0; // the list ends before an event that names a later entity; 0: never
    long long fromTime = 0;
    long long toTime = 0;
    int maxEvents = 0;

    bool HasWindow() const { return fromTime > 0 || toTime > 0; }
};

struct DumpResult
{
    enum Code
    {
        Written = 0,
        BaselineRunning = -1,
        ScanRunning = -2,
        Failed = -3
    };

    Code code;
    wxString path; // of the file, when it was written
};

} // namespace KivPluginIm
