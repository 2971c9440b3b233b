#pragma once

#include "core/base/Log.h"
#include "core/base/StopSignal.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <variant>

struct lua_State;
class wxXmlNode;

namespace KivCore {

class XMLObject;
struct Host;

// A wait without a time limit.
inline constexpr uint32_t kWaitForever = std::numeric_limits<uint32_t>::max();

// The handle of the host: properties, conditions, configuration, events and the message bus. Copies
// share one host, which lives as long as any of them. Any thread may call any function.
class CDom final : public StopSignal
{
public:
    // Creates a host that keeps its files in `workDirectory`, which must exist.
    explicit CDom(const wxString& workDirectory);

    // The handle of the calling thread, or null: that of its CRunnable, or of the innermost Scope.
    static CDom* This();

    // Makes a handle the calling thread's until the end of the scope.
    class Scope
    {
    public:
        explicit Scope(CDom& dom);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope();

    private:
        CDom* m_outer;
    };

    // Properties. Get returns whether the property is set and converts to the type asked for;
    // otherwise it leaves `value` as it was.
    using Value = std::variant<bool, long long, wxString, void*>;
    bool Get(std::string_view name, bool& value) const;
    bool Get(std::string_view name, long long& value) const;
    bool Get(std::string_view name, wxString& value) const;
    bool Get(std::string_view name, void*& value) const;
    // The value, or `fallback` when the property is not set.
    template <class T>
    T GET(std::string_view name, T fallback = {}) const
    {
        Get(name, fallback);
        return fallback;
    }
    wxString GetWxString(std::string_view name) const { return GET<wxString>(name); }
    void Set(std::string_view name, Value value);
    void Set(std::string_view name, std::same_as<const char*> auto text)
    {
        Set(name, FromBytes(text));
    }
    void SetNil(std::string_view name);
    // Sets a truth value and returns the one before, in one step.
    bool TestAndSet(std::string_view name, bool value);
    // How often the property has been given a value; removing it does not count.
    uint64_t Revision(std::string_view name) const;
    // Removes the property unless it has been set again since that revision, in one step.
    bool SetNilIfRevision(std::string_view name, uint64_t revision);

    // dom:Get(name) and dom:Set(name, value) of the Lua class "SLB.Dom".
    static int Get(lua_State* L);
    static int Set(lua_State* L);

    // Counted conditions. Raising one wakes each thread that has registered it.
    void ConditionRegister(std::string_view name);
    void ConditionRaise(std::string_view name);
    // The number of raises so far, whether or not anyone registered the condition.
    uint64_t ConditionQuery(std::string_view name) const;

    // Waits up to `waitMs` and returns whether the host is stopping. Returns false early when the
    // calling thread is awakened, a condition it registered is raised or a script sets a property.
    // A wake-up that comes between two waits ends the next one; a wait of 0 only tests.
    bool ShouldExit(uint32_t waitMs = 0) const;
    void RequestExit();
    // True when the host is stopping or the calling thread's CRunnable has been asked to.
    bool IsStopRequested() const override;

    // Replaces the configuration and raises "app.configUpdated". Throws XmlError for a malformed
    // document, and the configuration stays as it was.
    void ConfigLoad(std::string_view document);
    void ConfigLoad(std::unique_ptr<wxXmlNode> root);
    // True when none was loaded or its root element has no children.
    bool ConfigIsEmpty() const;
    // `path` names an element: "/SecurityConfiguration/AgentConfiguration". The element stays as it
    // is while it is held, whatever is loaded meanwhile.
    std::shared_ptr<const wxXmlNode> ConfigGetElement(std::string_view path) const;
    std::optional<wxString> ConfigGetAttribute(std::string_view path, std::string_view name) const;
    // False when the configuration has no such element.
    bool ConfigGetXml(std::string_view path, XMLObject& object) const;

    // Agent events go to agent-events.log, a line each: milliseconds, id and text, with a blank
    // between them. The format is UTF-8.
    template <class... Arguments>
    void DoAgentEventWrite(auto id, std::string_view format, const Arguments&... arguments)
    {
        StoreAgentEvent(static_cast<int>(id), Format(format, arguments...));
    }
    // Also logs the text as an error.
    template <class... Arguments>
    void DoAgentEventWriteAndLog(auto id, std::string_view format, const Arguments&... arguments)
    {
        const wxString text = Format(format, arguments...);
        StoreAgentEvent(static_cast<int>(id), text);
        Log(LogLevel::Error, text);
    }

    // The event transports. Both append a line to events.jsonl, whole or not at all, and return
    // whether it was stored. The properties "kiv.events.<plugin>.overHeartbeat" (default true) and
    // ".overIoT" choose between them. Storing an event of any kind raises "kiv.eventWritten", and
    // failing to raises "kiv.eventLost".
    bool IsEventOverHeartbeat(std::string_view plugin) const;
    bool IsEventOverIoT(std::string_view plugin) const;
    bool EventWrite(std::string_view json);
    bool IoTEventWrite(std::string_view json);
    // The same for several, in one write: all are stored or none.
    bool EventWrite(std::span<const std::string> jsons);
    bool IoTEventWrite(std::span<const std::string> jsons);

    // The message bus. A dequeue gives nothing when its time is up or its thread is woken.
    void MsgBusEnqueue(std::string_view queue, std::string message);
    std::optional<std::string> MsgBusDequeue(std::string_view queue, uint32_t waitMs);

    const wxString& GetWorkdir() const;
    // The directory of that name in the work directory, created when missing.
    wxString GetPluginWorkdirWx(std::string_view plugin) const;
    std::optional<wxString> EnvGet(const wxString& name) const;

    // Linux, unless the property "kiv.mode.protectingWindows" is true.
    bool IsProtectingWindows() const;
    bool IsProtectingLinux() const { return !IsProtectingWindows(); }

    // The name of an id on the system that holds the entity `key`; empty where it is not known.
    // The names of a guest are the properties "kiv.guest.user.<id>" and "kiv.guest.group.<id>".
    wxString LookupUserId(const wxString& key, const wxString& id) const;
    wxString LookupGroupId(const wxString& key, const wxString& id) const;

private:
    friend class CRunnable;

    void StoreAgentEvent(int id, const wxString& text);

    std::shared_ptr<Host> m_host;
};

} // namespace KivCore
