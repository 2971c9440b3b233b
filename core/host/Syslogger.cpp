/*
 * Sends event lines as syslog datagrams to a UDP address or a Unix socket. A caller reads the
 * settings with UpdateConfig, connects with Open and then calls Send, which puts the header in
 * front, cuts the line to what a datagram holds and passes it to Transmit. A failed Send may have
 * closed the socket, so Open belongs before each one; it costs nothing while the connection
 * stands. The static functions build and escape the text of a CEF line.
 */
#include "core/host/Syslogger.h"

#include "core/base/Log.h"

#include <array>
#include <cerrno>
#include <ctime>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace KivCore {

namespace {

constexpr long long kDefaultStyle = 2;
constexpr std::string_view kUdpScheme = "udp://";
// The largest UDP payload over IPv4: 65535 bytes less 20 for the IP header and 8 for the UDP
// header.
constexpr size_t kMaxDatagramBytes = 65507;

Descriptor Connect(const sockaddr& address, socklen_t length)
{
    // A receiver that has stopped reading must not hold up a scan for good.
    constexpr timeval kSendTimeout{.tv_sec = 2};
    Descriptor connection(socket(address.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int handle = connection.Get();
    if (!connection ||
        setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout) != 0 ||
        connect(handle, &address, length) != 0)
        return {};
    return connection;
}

Descriptor ConnectUnix(const std::string& path)
{
    sockaddr_un address{.sun_family = AF_UNIX};
    // A path as long as the array is refused too, because a terminating zero must fit behind it;
    // the zeroed structure supplies that zero.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return {};
    }
    path.copy(address.sun_path, path.size());
    return Connect(reinterpret_cast<const sockaddr&>(address), sizeof address);
}

// `authority` is HOST, HOST:PORT or [ADDRESS]:PORT. A name that does not resolve gives its reason.
Descriptor ConnectUdp(const std::string& authority, wxString& failure)
{
    // A closing bracket at the end means that the colons belong to the address: "[::1]" gives host
    // ::1 and port 514, "[::1]:1514" gives host ::1 and port 1514, and "loghost" gives port 514.
    const size_t colon = authority.ends_with(']') ? std::string::npos : authority.rfind(':');
    const std::string port = colon == std::string::npos ? "514" : authority.substr(colon + 1);
    std::string host = authority.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);

    const addrinfo hints{.ai_socktype = SOCK_DGRAM};
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        failure = FromBytes(gai_strerror(error));
        // getaddrinfo reports through its own codes, so errno is set here for callers that go by
        // it; the precise reason travels in `failure`.
        errno = EHOSTUNREACH;
        return {};
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
    Descriptor connection;
    // The addresses are tried in the order given until one connects. For UDP, connecting sends
    // nothing, so a receiver that is not there shows only at a later send.
    for (const addrinfo* next = found; next && !connection; next = next->ai_next)
        connection = Connect(*next->ai_addr, next->ai_addrlen);
    return connection;
}

const std::string& HostName()
{
    static const std::string name = [] {
        std::array<char, 256> buffer{};
        // The last byte is held back, so the name ends in a zero even if it was cut. It is read
        // once per process; a host renamed later keeps its old name here.
        gethostname(buffer.data(), buffer.size() - 1);
        return std::string(buffer.data());
    }();
    return name;
}

// The header of RFC 3164, whose month names are English in every locale.
std::string MessageHeader(long long seconds)
{
    constexpr std::array kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t time = seconds;
    tm local{};
    localtime_r(&time, &local);
    // The facility and severity combine to 16 * 8 + 6, so the line begins with <134>. A day below
    // 10 is padded with a blank, not with a zero.
    return ToUtf8(Format("<%d>%s %2d %02d:%02d:%02d %s ", LOG_LOCAL0 | LOG_INFO,
                         kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec, HostName()));
}

std::string Escape(const wxString& text, char delimiter)
{
    std::string escaped;
    // Going byte by byte is sound because every byte of a multi-byte UTF-8 character is 0x80 or
    // above and so equals none of those tested. The cast keeps such bytes from counting as
    // negative and being blanked as control characters. With '|' as delimiter, a|b\c becomes
    // a\|b\\c.
    for (const char byte : ToUtf8(text)) {
        if (byte == '\\' || byte == delimiter)
            escaped += {'\\', byte};
        else if (byte == '\n')
            escaped += "\\n";
        else if (byte == '\r')
            escaped += "\\r";
        else
            escaped += static_cast<unsigned char>(byte) < ' ' ? ' ' : byte;
    }
    return escaped;
}

} // namespace

CSyslogger::CSyslogger(std::string_view name, const CDom& dom)
    : m_dom(dom), m_propertyPrefix("kiv.syslog." + std::string(name) + '.')
{
}

void CSyslogger::UpdateConfig()
{
    const wxString destination = m_dom.GetWxString(m_propertyPrefix + "destination");
    // The connection is dropped only for a new destination; a new style takes effect without one.
    if (destination != m_destination) {
        m_destination = destination;
        m_socket.Close();
    }
    m_style = static_cast<int>(m_dom.GET(m_propertyPrefix + "style", kDefaultStyle));
}

bool CSyslogger::Open()
{
    if (!m_socket) {
        const std::string destination = ToBytes(m_destination);
        m_openFailure.clear();
        m_socket = destination.starts_with(kUdpScheme)
                       ? ConnectUdp(destination.substr(kUdpScheme.size()), m_openFailure)
                       : ConnectUnix(destination);
        if (!m_socket && m_openFailure.empty())
            m_openFailure = SystemErrorText(errno);
    }
    return static_cast<bool>(m_socket);
}

bool CSyslogger::Send(std::string_view line, long long seconds)
{
    std::string message = MessageHeader(seconds);
    // The header counts towards the limit. It is a few hundred bytes at most, as the host name is
    // under 256, so the subtraction cannot wrap.
    message += TruncateCEF(line, kMaxDatagramBytes - message.size());
    if (Transmit(message))
        return true;

    // A refusal is about a receiver that was gone earlier, and may have been restarted since.
    const bool wasRefused = errno == ECONNREFUSED;
    m_socket.Close();
    return wasRefused && Open() && Transmit(message);
}

bool CSyslogger::Transmit(std::string_view message)
{
    // A send that ran into the two-second timeout fails with EAGAIN. From then on sends do not
    // wait, until one ends in another way, so a stalled receiver costs one timeout and not one for
    // each message.
    const int flags = m_isReceiverStalled ? MSG_DONTWAIT : 0;
    const bool wasSent =
        TEMP_FAILURE_RETRY(send(m_socket.Get(), message.data(), message.size(), flags)) >= 0;
    m_isReceiverStalled = !wasSent && errno == EAGAIN;
    return wasSent;
}

void CSyslogger::AppendHeaderCEF(std::string& line)
{
    line += "CEF:0|Kiv|kiv-agent|" KIV_VERSION "|";
}

void CSyslogger::AppendHostIdentityCEF(std::string& line, int style)
{
    line += style >= 2 ? "dvchost=" : "shost=";
    line += EscapeCEFExtension(FromBytes(HostName()));
}

std::string CSyslogger::EscapeCEFPrefix(const wxString& text)
{
    return Escape(text, '|');
}

std::string CSyslogger::EscapeCEFExtension(const wxString& text)
{
    return Escape(text, '=');
}

std::string_view CSyslogger::TruncateCEF(std::string_view escaped, size_t maxBytes)
{
    std::string_view prefix = TruncateUtf8(escaped, maxBytes);
    // In escaped text an odd run of backslashes at the cut means that the last one has lost its
    // partner: of three, one is removed, while two are a complete escape and stay.
    const size_t backslashes = prefix.size() - (prefix.find_last_not_of('\\') + 1);
    prefix.remove_suffix(backslashes % 2);
    return prefix;
}

} // namespace KivCore
