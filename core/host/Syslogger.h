#pragma once

#include "core/base/Descriptor.h"
#include "core/host/Dom.h"

namespace KivCore {

// One thread's syslog client for messages in the Common Event Format. The client `name` is set up
// by the properties "kiv.syslog.<name>.destination" (udp://HOST:PORT or the path of a Unix socket)
// and "kiv.syslog.<name>.style".
class CSyslogger
{
public:
    CSyslogger(std::string_view name, const CDom& dom);

    // Reads the properties again.
    void UpdateConfig();
    bool IsEnabled() const { return !m_destination.empty(); }
    int Style() const { return m_style; }

    // Connects unless connected. Both return false with errno set.
    bool Open();
    // Why the last Open failed, in words: errno cannot say that a host name is unknown.
    const wxString& OpenFailure() const { return m_openFailure; }
    // Waits a while for a receiver that is behind, but only once until it takes a message again.
    bool Send(std::string_view line, long long seconds);

    // The version and the device fields, up to and including their last "|".
    static void AppendHeaderCEF(std::string& line);
    // The extension fields that name this host, without a blank before or after them.
    static void AppendHostIdentityCEF(std::string& line, int style);

    // Each gives valid UTF-8 on one line, in which every backslash begins a two-character escape.
    static std::string EscapeCEFPrefix(const wxString& text);
    static std::string EscapeCEFExtension(const wxString& text);
    // The longest prefix of at most `maxBytes` that splits no escape and no character.
    static std::string_view TruncateCEF(std::string_view escaped, size_t maxBytes);

private:
    bool Transmit(std::string_view message);

    CDom m_dom;
    std::string m_propertyPrefix;
    wxString m_destination;
    int m_style = 0;
    Descriptor m_socket;
    wxString m_openFailure;
    bool m_isReceiverStalled = false;
};

} // namespace KivCore
