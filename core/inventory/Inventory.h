#pragma once

#include "core/inventory/HostMetaData.h"

// What the host has and runs, read from its files below `root` (empty for the host's own) without
// starting any program. Any thread may ask. An unchanged host gives the same answer every time.
//
// A malformed line is passed over, and an attribute that the caller has no right to read is left
// out. A source that exists and cannot be read is logged and gives no result, never an empty one.

namespace KivCore {

// The host property that holds the `root` for the queries of the plugins.
inline constexpr const char* kInventoryRootProperty = "kiv.inventory.root";

// The local accounts, by name. Of a password only its state is told, never its hash. Where several
// lines bear one name, here and for groups, each attribute lists their values in the file's order.
std::optional<CHostMetaDataQueryResult> GetHmdUsers(const wxString& root = {});

// The local groups, by name.
std::optional<CHostMetaDataQueryResult> GetHmdGroups(const wxString& root = {});

// The packages whose files dpkg has put on the host, configured or not, by "name:architecture".
std::optional<CHostMetaDataQueryResult> GetHmdInstalledSoftware(const wxString& root = {});

// The listening TCP and the bound UDP ports, by "tcp/127.0.0.1/22" or "udp/::1/53". All sockets on
// one address and port are one object.
std::optional<CHostMetaDataQueryResult> GetHmdListenPorts(const wxString& root = {});

// The processes, by executable path and id: "/usr/sbin/sshd/812". Each has the attributes "pid",
// "parent" (a pid), "created" (a file timestamp), "process" (a name), "user" and "group" (names),
// "userId", "groupId", "threads", "commandLine" and "path". Where there is no path, the name in
// brackets stands for it in the key. The kernel's pool of worker threads is left out.
std::optional<CHostMetaDataQueryResult> GetHmdRunningProcesses(const wxString& root = {});

} // namespace KivCore
