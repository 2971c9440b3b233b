#include "plugins/im/engine/JsonEvent.h"

#include "core/base/Clock.h"
#include "core/base/Encoding.h"
#include "core/base/Log.h"

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include <cJSON.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

template <class T>
T* Allocated(T* pointer)
{
    if (!pointer)
        throw std::bad_alloc();
    return pointer;
}

// A document under construction. Its names are literals and its values are held here or by the
// caller until it is printed, so that cJSON refers to them instead of copying each.
class Document
{
public:
    Document() : m_root(Allocated(cJSON_CreateObject()), cJSON_Delete) {}

    cJSON* Root() const { return m_root.get(); }

    // `utf8` must outlive the document.
    static void AddReference(cJSON* object, const char* name, const std::string& utf8)
    {
        cJSON* item = Allocated(cJSON_CreateStringReference(utf8.c_str()));
        if (!cJSON_AddItemToObjectCS(object, name, item)) {
            cJSON_Delete(item);
            throw std::bad_alloc();
        }
    }
    void Add(cJSON* object, const char* name, std::string utf8)
    {
        AddReference(object, name, m_texts.emplace_back(std::move(utf8)));
    }
    void Add(const char* name, std::string utf8) { Add(Root(), name, std::move(utf8)); }

    std::string Print(const char* traceChannel) const;

private:
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> m_root;
    // A deque keeps its elements where they are as it grows.
    std::deque<std::string> m_texts;
};

// Into a buffer kept by the thread, which is grown and tried again until the document fits.
std::string Document::Print(const char* traceChannel) const
{
    constexpr size_t kFirstSize = 16 * 1024;
    constexpr size_t kLargestSize = 16 * 1024 * 1024;
    thread_local std::vector<char> buffer(kFirstSize);
    for (;;) {
        if (cJSON_PrintPreallocated(m_root.get(), buffer.data(), static_cast<int>(buffer.size()),
                                    false))
            return buffer.data();
        if (buffer.size() >= kLargestSize)
            break;
        buffer.resize(buffer.size() * 2);
    }
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(m_root.get()),
                                                            cJSON_free);
    if (!text)
        KIV_TRACE(traceChannel, "json serialization failed");
    return Allocated(text.get());
}

void AddVersion(Document& event, const CSqlEntity* entity, const char* keyName,
                const char* hashName)
{
    if (entity) {
        event.Add(keyName, ToUtf8(entity->m_key));
        event.Add(hashName, ToUtf8(toHexString(AsBytes(entity->m_attributeHash))));
    }
}

std::optional<std::string> ReportedTime(const AttributeValue& attribute)
{
    if (attribute.name != "created" && attribute.name != "lastModified")
        return std::nullopt;
    return std::to_string(
        FileTimestampToJTime(ParseInteger(FromUtf8(attribute.value)).value_or(0)));
}

void GetEntityAttributesInJson(Document& event, const char* name, const AttributeValues& attributes,
                               const char* traceChannel)
{
    cJSON* array = Allocated(cJSON_AddArrayToObject(event.Root(), name));
    for (const AttributeValue& attribute : attributes) {
        std::optional<std::string> time = ReportedTime(attribute);
        const std::string& value = time ? *time : attribute.value;
        if (attribute.name.empty() || value.empty()) {
            KIV_TRACE(traceChannel, "there is not a pair of name and value, ignore it");
            continue;
        }
        cJSON* object = Allocated(cJSON_CreateObject());
        cJSON_AddItemToArray(array, object);
        Document::AddReference(object, "name", attribute.name);
        if (time)
            event.Add(object, "value", std::move(*time));
        else
            Document::AddReference(object, "value", attribute.value);
        if (!attribute.friendlyValue.empty())
            Document::AddReference(object, "friendlyValue", attribute.friendlyValue);
    }
}

void AddSummary(Document& event, const EntityChange& change, const wxString& entityType)
{
    event.Add("integrityEventId", std::to_string(GetIntegrityEventId()));
    event.Add("eventTime", std::to_string(change.recorded));
    event.Add("eventType", "integrityMonitoring");
    event.Add("entityType", ToUtf8(entityType));
    event.Add("integrityRuleId", std::to_string(change.integrityRuleId));
    event.Add("operationType", WordsFor(change.code).operation);
    if (!change.process.empty())
        event.Add("processName", ToUtf8(change.process));
    if (!change.user.empty())
        event.Add("user", ToUtf8(change.user));
    if (const CSqlEntity* earliest = change.was ? change.was : change.is)
        event.Add("severity", std::to_string(earliest->m_integrityRuleSeverity));
    if (const auto key = change.Key())
        event.Add("key", ToUtf8(*key));
}

} // namespace

long long GetIntegrityEventId()
{
    static std::atomic<long long> s_lastId = 0;
    return ++s_lastId;
}

std::string FormatJsonEvent(const EntityChange& change, const wxString& entityType,
                            const AttributeValues& wasAttributes,
                            const AttributeValues& isAttributes, const char* traceChannel)
{
    Document event;
    AddSummary(event, change, entityType);
    AddVersion(event, change.was, "wasKey", "wasFastHash");
    AddVersion(event, change.is, "isKey", "isFastHash");
    if (change.was)
        GetEntityAttributesInJson(event, "wasAttributes", wasAttributes, traceChannel);
    if (change.is)
        GetEntityAttributesInJson(event, "isAttributes", isAttributes, traceChannel);
    return event.Print(traceChannel);
}

} // namespace KivPluginIm
