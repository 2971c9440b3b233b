/*
 * Implements the host handle as a thin layer over a shared Host, whose properties, conditions,
 * configuration and message bus do the work. Added here are the conversion of properties to the
 * type asked for, the current handle of each thread and the lookup of account names. Some calls
 * join several parts: a configuration load ends by raising a condition, and an account lookup
 * first reads a property to choose its source.
 */
#include "core/host/Dom.h"

#include "core/base/FileSecurity.h"
#include "core/base/Log.h"
#include "core/host/Host.h"
#include "core/object/XMLObject.h"

#include <cstdlib>
#include <utility>

#include <sys/stat.h>

namespace KivCore {

namespace {

// Does not own the handle. A Scope sets it for its own thread and later puts the former value
// back.
thread_local CDom* s_threadDom = nullptr;

// False both for a property that is missing and for one that the converter rejects. The value is
// written only on success, which lets GET pass its fallback in as the value.
template <class T>
bool Read(const Host& host, std::string_view name, T& value,
          std::optional<T> (*convert)(const CDom::Value&))
{
    const auto stored = host.properties.Find(name);
    auto converted = stored ? convert(*stored) : std::nullopt;
    if (converted)
        value = std::move(*converted);
    return converted.has_value();
}

// A guest's accounts are not this system's: only a script can tell their names.
wxString LookupAccount(const CDom& dom, const std::string& kind, const wxString& id,
                       wxString (*localName)(id_t))
{
    if (dom.GET<bool>("kiv.mode.vmsafeGuest"))
        return dom.GetWxString("kiv.guest." + kind + '.' + ToUtf8(id));
    const auto number = ParseInteger(id);
    // The range test keeps an id from wrapping into another account: with a 32-bit id_t,
    // 4294967296 would turn into 0, but here it gives an empty name.
    return number && std::in_range<id_t>(*number) ? localName(static_cast<id_t>(*number))
                                                  : wxString();
}

} // namespace

CDom::CDom(const wxString& workDirectory) : m_host(std::make_shared<Host>(workDirectory)) {}

CDom* CDom::This()
{
    return s_threadDom;
}

// Remembers the handle it displaces, so scopes nest: with B opened inside A, the end of B brings A
// back. They must end in reverse order, on the thread that opened them.
CDom::Scope::Scope(CDom& dom) : m_outer(std::exchange(s_threadDom, &dom)) {}

CDom::Scope::~Scope()
{
    s_threadDom = m_outer;
}

bool CDom::Get(std::string_view name, bool& value) const
{
    return Read(*m_host, name, value, Properties::AsTruth);
}

bool CDom::Get(std::string_view name, long long& value) const
{
    return Read(*m_host, name, value, Properties::AsInteger);
}

bool CDom::Get(std::string_view name, wxString& value) const
{
    return Read(*m_host, name, value, Properties::AsText);
}

bool CDom::Get(std::string_view name, void*& value) const
{
    return Read(*m_host, name, value, Properties::AsPointer);
}

void CDom::Set(std::string_view name, Value value)
{
    m_host->properties.Exchange(name, std::move(value));
}

void CDom::SetNil(std::string_view name)
{
    m_host->properties.Exchange(name, std::nullopt);
}

bool CDom::TestAndSet(std::string_view name, bool value)
{
    const auto before = m_host->properties.Exchange(name, value);
    // A property that was missing or has no truth value counts as false, so of several threads
    // that set an unset property to true, just the first gets false.
    return before && Properties::AsTruth(*before).value_or(false);
}

uint64_t CDom::Revision(std::string_view name) const
{
    return m_host->properties.Revision(name);
}

bool CDom::SetNilIfRevision(std::string_view name, uint64_t revision)
{
    return m_host->properties.RemoveIfRevision(name, revision);
}

void CDom::ConditionRegister(std::string_view name)
{
    m_host->conditions.Register(name);
}

void CDom::ConditionRaise(std::string_view name)
{
    m_host->conditions.Raise(name);
}

uint64_t CDom::ConditionQuery(std::string_view name) const
{
    return m_host->conditions.Count(name);
}

bool CDom::ShouldExit(uint32_t waitMs) const
{
    // The reason for waking is not needed, since the flag read below decides: after a raised
    // condition the result is still false unless the host is exiting.
    if (waitMs != 0)
        m_host->conditions.Wait(Waiter::Awakened | Waiter::PropertySet, waitMs);
    return m_host->conditions.IsExiting();
}

void CDom::RequestExit()
{
    m_host->conditions.RequestExit();
}

bool CDom::IsStopRequested() const
{
    return m_host->conditions.IsExiting() || Waiter::This()->IsStopRequested();
}

void CDom::ConfigLoad(std::string_view document)
{
    // Parsing comes before any change, so a document that throws neither replaces the old one nor
    // raises the condition.
    ConfigLoad(ParseXml(document));
}

void CDom::ConfigLoad(std::unique_ptr<wxXmlNode> root)
{
    // Replaced before the raise, so that a thread woken by it finds the new document.
    m_host->configuration.Replace(std::move(root));
    ConditionRaise("app.configUpdated");
}

bool CDom::ConfigIsEmpty() const
{
    return m_host->configuration.IsEmpty();
}

std::shared_ptr<const wxXmlNode> CDom::ConfigGetElement(std::string_view path) const
{
    return m_host->configuration.Find(path);
}

std::optional<wxString> CDom::ConfigGetAttribute(std::string_view path, std::string_view name) const
{
    const auto element = ConfigGetElement(path);
    return element ? FindAttribute(*element, FromUtf8(name)) : std::nullopt;
}

bool CDom::ConfigGetXml(std::string_view path, XMLObject& object) const
{
    const auto element = ConfigGetElement(path);
    return element && object.FromXML(*element);
}

void CDom::MsgBusEnqueue(std::string_view queue, std::string message)
{
    m_host->messageBus.Enqueue(queue, std::move(message));
}

std::optional<std::string> CDom::MsgBusDequeue(std::string_view queue, uint32_t waitMs)
{
    return m_host->messageBus.Dequeue(queue, waitMs);
}

const wxString& CDom::GetWorkdir() const
{
    return m_host->workDirectory;
}

wxString CDom::GetPluginWorkdirWx(std::string_view plugin) const
{
    const wxString path = GetWorkdir() + L'/' + FromBytes(plugin);
    // Creates one level only, with access for the owner alone. A failure other than EEXIST is
    // logged and the path is returned all the same, so the caller can't tell from the result.
    if (mkdir(ToBytes(path).c_str(), 0700) != 0 && errno != EEXIST)
        LogSysError("Cannot create the directory %s", path);
    return path;
}

std::optional<wxString> CDom::EnvGet(const wxString& name) const
{
    if (const char* value = std::getenv(ToBytes(name).c_str()))
        return FromBytes(value);
    return std::nullopt;
}

bool CDom::IsProtectingWindows() const
{
    return GET<bool>("kiv.mode.protectingWindows");
}

// The key plays no part in the choice of system: the guest property alone decides it, for users
// and groups alike.
wxString CDom::LookupUserId(const wxString& /*key*/, const wxString& id) const
{
    return LookupAccount(*this, "user", id, UserName);
}

wxString CDom::LookupGroupId(const wxString& /*key*/, const wxString& id) const
{
    return LookupAccount(*this, "group", id, GroupName);
}

} // namespace KivCore
