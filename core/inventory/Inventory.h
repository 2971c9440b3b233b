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

// The local accounts, by name. No attribute is derived from a password's hash.
std::optional<CHostMetaDataQueryResult> GetHmdUsers(const wxString& root = {});

// The local groups, by name.
std::optional<CHostMetaDataQueryResult> GetHmdGroups(const wxString& root = {});

// The packages that dpkg has installed, by "name:architecture".
std::optional<CHostMetaDataQueryResult> GetHmdInstalledSoftware(const wxString& root = {});

// The listening TCP and the bound UDP ports, by "tcp/127.0.0.1/22" or "udp/::1/53". All sockets on
// one address and port are one object.
std::optional<CHostMetaDataQueryResult> GetHmdListenPorts(const wxString& root = {});

// The processes, by executable path and id: "/usr/sbin/sshd/812". Each has the attributes "pid",
// "parent" (a pid), "created" (a file timestamp), "process" (a name), "user" and "group" (names),
// "userId", "groupId", "threads", "commandLine" and "path".
std::optional<CHostMetaDataQueryResult> GetHmdRunningProcesses(const wxString& root = {});

} // namespace KivCore
