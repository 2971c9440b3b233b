#pragma once

#include "core/base/Descriptor.h"

#include <optional>
#include <string>

#include <sys/types.h>

// Real things for the inventory of this host to find.

namespace KivTest {

// A socket on a free port of 127.0.0.1: a listening one for SOCK_STREAM, a bound one for
// SOCK_DGRAM.
class LoopbackSocket
{
public:
    explicit LoopbackSocket(int type);

    const std::string& Key() const { return m_key; }
    void Close() { m_socket.Close(); }

private:
    KivCore::Descriptor m_socket;
    std::string m_key;
};

// A child that runs the shell at `path`, and waits for input until it is stopped.
class IdleShell
{
public:
    explicit IdleShell(const std::string& path = "/bin/sh");
    ~IdleShell() { Stop(); }

    const std::string& Key() const { return m_key; }
    void Stop();

private:
    pid_t m_pid = 0;
    KivCore::Descriptor m_channel;
    std::string m_key;
};

// What this system calls an account: its name, or the decimal id where it has none. Under the
// effective ids of the caller, as the inventory sees it.
std::string UserText(uid_t user);
std::string GroupText(gid_t group);

// An account without privileges that a test run as root may take the place of: "nobody", if this
// system has one.
std::optional<uid_t> UnprivilegedUser();

} // namespace KivTest
