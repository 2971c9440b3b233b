/*
 * Creates real sockets and a child shell that tests can look up by key, and resolves account
 * names. Both constructors first acquire their resource, then build the key from what the system
 * assigned: the port or the process id. A system call that fails a check ends the constructor with
 * an exception that carries errno.
 */
#include "tests/support/HostObjects.h"

#include <csignal>
#include <filesystem>
#include <system_error>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace KivTest {
namespace {

void Check(bool succeeded, const char* call)
{
    if (!succeeded)
        throw std::system_error(errno, std::generic_category(), call);
}

} // namespace

LoopbackSocket::LoopbackSocket(int type) : m_socket(socket(AF_INET, type | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    socklen_t length = sizeof address;
    Check(bind(m_socket.Get(), generic, length) == 0, "bind");
    Check(type != SOCK_STREAM || listen(m_socket.Get(), 1) == 0, "listen");
    Check(getsockname(m_socket.Get(), generic, &length) == 0, "getsockname");
    m_key = std::string(type == SOCK_STREAM ? "tcp" : "udp") + "/127.0.0.1/" +
            std::to_string(ntohs(address.sin_port));
}

IdleShell::IdleShell(const std::string& path)
{
    int ends[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
    m_channel = KivCore::Descriptor(ends[0]);
    KivCore::Descriptor childEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pair is close-on-exec but these copies are not, so the shell keeps it only as standard
    // input and output.
    posix_spawn_file_actions_adddup2(&actions, childEnd.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childEnd.Get(), STDOUT_FILENO);
    // The shell blocks in read while m_channel stays open; closing that end would end its input
    // and let it exit.
    const char* arguments[] = {"sh", "-c", "echo; read line", nullptr};
    errno = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, const_cast<char**>(arguments),
                        environ);
    posix_spawn_file_actions_destroy(&actions);
    Check(errno == 0, "posix_spawn");
    // With this copy still open, the read below would block forever if the shell died before
    // writing.
    childEnd.Close();

    // Only once it speaks is its command line sure to be in place.
    char lineEnd;
    Check(read(m_channel.Get(), &lineEnd, 1) == 1, "read");
    m_key = std::filesystem::canonical(path).string() + '/' + std::to_string(m_pid);
}

void IdleShell::Stop()
{
    // Zero marks a shell that is already reaped, so the destructor can follow an explicit Stop.
    if (m_pid == 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(std::exchange(m_pid, 0), nullptr, 0);
}

std::string UserText(uid_t user)
{
    const passwd* entry = getpwuid(user);
    return entry ? entry->pw_name : std::to_string(user);
}

std::string GroupText(gid_t group)
{
    const struct group* entry = getgrgid(group);
    return entry ? entry->gr_name : std::to_string(group);
}

std::optional<uid_t> UnprivilegedUser()
{
    const passwd* entry = getpwnam("nobody");
    if (!entry || entry->pw_uid == 0)
        return std::nullopt;
    return entry->pw_uid;
}

} // namespace KivTest
