#include "core/host/Syslogger.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace KivCore {
namespace {

using namespace testing;

class Syslogger : public Test
{
protected:
    template <class Address>
    void Listen(Address& address)
    {
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        socklen_t length = sizeof address;
        receiver = Descriptor(socket(generic->sa_family, SOCK_DGRAM, 0));
        ASSERT_EQ(bind(receiver.Get(), generic, length), 0);
        getsockname(receiver.Get(), generic, &length);
    }

    bool OpenTo(const std::string& destination)
    {
        dom.Set("kiv.syslog.test.destination", FromBytes(destination));
        client.UpdateConfig();
        return client.Open();
    }

    std::string Receive() const
    {
        std::string message(70000, '\0');
        message.resize(
            std::max<ssize_t>(recv(receiver.Get(), message.data(), message.size(), 0), 0));
        return message;
    }

    KivTest::TempDir work;
    CDom dom{FromBytes(work.Path())};
    CSyslogger client{"test", dom};
    Descriptor receiver;
};

TEST_F(Syslogger, SendsOverUdpAndCutsALineToWhatADatagramHolds)
{
    sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    Listen(address);
    ASSERT_TRUE(OpenTo("udp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))));

    ASSERT_TRUE(client.Send("CEF:0|line", 14 * 86400));
    EXPECT_THAT(Receive(), MatchesRegex("<134>Jan 1[45] [0-9:]{8} [^ ]+ CEF:0\\|line"));
    ASSERT_TRUE(client.Send(std::string(65535, 'x'), 0));
    EXPECT_EQ(Receive().size(), 65507u);
}

TEST_F(Syslogger, FindsAUnixSocketAgainAfterItsReceiverRestarted)
{
    sockaddr_un address{.sun_family = AF_UNIX};
    work.Path("log").copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_FALSE(OpenTo(work.Path("log")));

    for (const char* line : {"first", "second"}) {
        unlink(address.sun_path);
        Listen(address);
        ASSERT_TRUE(client.Open() && client.Send(line, 0));
        EXPECT_THAT(Receive(), EndsWith(line));
    }
}

// With a wait for each message this would not end within the time that a test is given.
TEST_F(Syslogger, DoesNotWaitAgainForAReceiverThatHasStoppedReading)
{
    sockaddr_un address{.sun_family = AF_UNIX};
    work.Path("log").copy(address.sun_path, sizeof address.sun_path - 1);
    Listen(address);
    ASSERT_TRUE(OpenTo(work.Path("log")));

    for (int failures = 0; failures < 1000;)
        failures += client.Open() && client.Send("unread", 0) ? 0 : 1;
    Receive();
    EXPECT_TRUE(client.Open() && client.Send("read", 0));
}

TEST_F(Syslogger, NoTextCanForgeAFieldOrALine)
{
    EXPECT_EQ(CSyslogger::EscapeCEFPrefix("a|b=c\\\n"), "a\\|b=c\\\\\\n");
    EXPECT_EQ(CSyslogger::EscapeCEFExtension("a|b=c\\\r\033"), "a|b\\=c\\\\\\r ");

    EXPECT_EQ(CSyslogger::TruncateCEF("a\\|", 2), "a");
    EXPECT_EQ(CSyslogger::TruncateCEF("\\\\\\|", 2), "\\\\");
    EXPECT_EQ(CSyslogger::TruncateCEF("\\\\\\|", 3), "\\\\");
    EXPECT_EQ(CSyslogger::TruncateCEF("aé", 2), "a");
}

} // namespace
} // namespace KivCore
