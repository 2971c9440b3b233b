#include "core/base/Format.h"
#include "core/inventory/Inventory.h"
#include "core/inventory/ProcessDirectory.h"
#include "core/inventory/Source.h"

#include <cerrno>
#include <map>

#include <arpa/inet.h>
#include <netinet/tcp.h>

namespace KivCore {
namespace {

using namespace Inventory;

struct SocketTable
{
    const char* file;
    const char* protocol;
    int listeningState;
    bool isRequired;
};

// A UDP socket that is connected takes datagrams from its peer alone: it is a client's.
constexpr SocketTable kTables[] = {{"tcp", "tcp", TCP_LISTEN, true},
                                   {"tcp6", "tcp", TCP_LISTEN, false},
                                   {"udp", "udp", TCP_CLOSE, true},
                                   {"udp6", "udp", TCP_CLOSE, false}};

enum TableColumn
{
    kLocalAddress = 1,
    kState = 3,
    kUser = 7,
    kInode = 9
};

// The sockets of one port, each with the user who made it, and the ports by key.
using Sockets = std::map<ino_t, uid_t>;
using Ports = std::map<wxString, Sockets>;
using Owners = std::unordered_map<ino_t, std::optional<Process>>;

// The kernel prints an address as 32-bit words in the host's byte order.
std::optional<std::string> AddressText(std::string_view hex)
{
    constexpr size_t kDigitsPerWord = 8;
    const bool isIpv4 = hex.size() == kDigitsPerWord;
    if (!isIpv4 && hex.size() != 4 * kDigitsPerWord)
        return std::nullopt;
    in6_addr address{};
    for (size_t i = 0; i * kDigitsPerWord < hex.size(); ++i) {
        const auto word = ToNumber<uint32_t>(hex.substr(i * kDigitsPerWord, kDigitsPerWord), 16);
        if (!word)
            return std::nullopt;
        address.s6_addr32[i] = *word;
    }
    char text[INET6_ADDRSTRLEN];
    if (isIpv4 || IN6_IS_ADDR_V4MAPPED(&address))
        return inet_ntop(AF_INET, &address.s6_addr32[isIpv4 ? 0 : 3], text, sizeof text);
    return inet_ntop(AF_INET6, &address, text, sizeof text);
}

void AddSocket(const SocketTable& table, std::string_view line, Ports& ports)
{
    const auto columns = Words(line);
    if (columns.size() <= kInode || ToNumber<int>(columns[kState], 16) != table.listeningState)
        return;
    const auto local = Split(columns[kLocalAddress], ':');
    const auto address = AddressText(local.front());
    const auto port = ToNumber<uint16_t>(local.back(), 16);
    const auto user = ToNumber<uid_t>(columns[kUser]);
    const auto inode = ToNumber<ino_t>(columns[kInode]);
    if (address && port && user && inode)
        ports[Format("%s/%s/%d", table.protocol, *address, *port)].emplace(*inode, *user);
}

Ports ReadPorts(const wxString& root)
{
    Ports ports;
    for (const SocketTable& table : kTables) {
        const wxString path = root + "/proc/net/" + table.file;
        const std::string content = ReadSource(path);
        // A table without sockets still has its heading.
        if (content.empty() && table.isRequired)
            throw SourceError{path, ENOENT};
        for (const std::string_view line : Split(content, '\n'))
            AddSocket(table, line, ports);
    }
    return ports;
}

bool IsOlder(const Process& a, const Process& b)
{
    return std::tie(a.startTicks, a.pid) < std::tie(b.startTicks, b.pid);
}

// The owner of a socket is the oldest process that has it open: the workers that a server forks
// come and go.
Owners FindOwners(const wxString& root, const Ports& ports)
{
    Owners owners;
    for (const auto& [key, sockets] : ports) {
        for (const auto& [inode, user] : sockets)
            owners[inode];
    }
    ProcessDirectory::ForEach(root, [&](const ProcessDirectory& directory) {
        std::optional<Process> process;
        for (const ino_t inode : directory.Sockets()) {
            const auto owner = owners.find(inode);
            if (owner == owners.end())
                continue;
            if (!process)
                process = directory.Describe();
            if (process && (!owner->second || IsOlder(*process, *owner->second)))
                owner->second = process;
        }
    });
    return owners;
}

// One process for each program and account that listens on the port, so that one which joins the
// port shows and a restarted worker does not. Of a socket without an owner only the user is known.
std::vector<Process> Listeners(const Sockets& sockets, const Owners& owners)
{
    // The path as bytes: a tuple would order a wxString by its address.
    std::map<std::tuple<std::string, uid_t, gid_t>, Process> oldest;
    for (const auto& [inode, user] : sockets) {
        const Process owner = owners.at(inode).value_or(Process{.user = user});
        Process& kept =
            oldest.try_emplace({ToBytes(owner.path), owner.user, owner.group}, owner).first->second;
        if (IsOlder(owner, kept))
            kept = owner;
    }
    std::vector<Process> listeners;
    listeners.reserve(oldest.size());
    for (const auto& [identity, process] : oldest)
        listeners.push_back(process);
    return listeners;
}

CHostMetaData ToObject(const wxString& key, size_t socketCount, const Process& listener)
{
    CHostMetaData object(L"Port", key);
    object.AppendAttribute(L"listeners", toString(static_cast<long long>(socketCount)));
    object.AppendAttribute(L"userId", toString(listener.user));
    object.AppendAttribute(L"user", listener.UserText());
    if (listener.pid == 0)
        return object;
    object.AppendAttribute(L"groupId", toString(listener.group));
    object.AppendAttribute(L"group", listener.GroupText());
    object.AppendAttribute(L"processId", toString(listener.pid));
    object.AppendAttribute(L"process", listener.name);
    if (!listener.path.empty())
        object.AppendAttribute(L"path", listener.path);
    return object;
}

// A socket that was closed during the search for its owner would pass for one that has lost it.
void DropClosedSockets(const wxString& root, const Owners& owners, Ports& ports)
{
    std::optional<Ports> now;
    for (auto& port : ports) {
        std::erase_if(port.second, [&](const auto& socket) {
            if (owners.at(socket.first))
                return false;
            if (!now)
                now = ReadPorts(root);
            return !(*now)[port.first].contains(socket.first);
        });
    }
}

CHostMetaDataQueryResult CollectPorts(const wxString& root)
{
    Ports ports = ReadPorts(root);
    const Owners owners = FindOwners(root, ports);
    DropClosedSockets(root, owners, ports);

    CHostMetaDataQueryResult objects;
    for (const auto& [key, sockets] : ports) {
        for (const Process& listener : Listeners(sockets, owners))
            objects.push_back(ToObject(key, sockets.size(), listener));
    }
    return objects;
}

} // namespace

std::optional<CHostMetaDataQueryResult> GetHmdListenPorts(const wxString& root)
{
    return RunQuery(CollectPorts, root);
}

} // namespace KivCore
