#include "plugins/im/engine/JsonEvent.h"

#include "core/base/Clock.h"
#include "core/base/Encoding.h"
#include "core/base/Log.h"

#include <atomic>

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

void Add(cJSON* object, const char* name, const std::string& utf8)
{
    Allocated(cJSON_AddStringToObject(object, name, utf8.c_str()));
}

void AddVersion(cJSON* event, const CSqlEntity* entity, const char* keyName, const char* hashName)
{
    if (entity) {
        Add(event, keyName, ToUtf8(entity->m_key));
        Add(event, hashName, ToUtf8(toHexString(AsBytes(entity->m_attributeHash))));
    }
}

std::string ReportedValue(const AttributeValue& attribute)
{
    if (attribute.name != "created" && attribute.name != "lastModified")
        return attribute.value;
    return std::to_string(
        FileTimestampToJTime(ParseInteger(FromUtf8(attribute.value)).value_or(0)));
}

void GetEntityAttributesInJson(cJSON* event, const char* name, const AttributeValues& attributes,
                               const char* traceChannel)
{
    cJSON* array = Allocated(cJSON_AddArrayToObject(event, name));
    for (const AttributeValue& attribute : attributes) {
        const std::string value = ReportedValue(attribute);
        if (attribute.name.empty() || value.empty()) {
            KIV_TRACE(traceChannel, "there is not a pair of name and value, ignore it");
            continue;
        }
        cJSON* object = Allocated(cJSON_CreateObject());
        cJSON_AddItemToArray(array, object);
        Add(object, "name", attribute.name);
        Add(object, "value", value);
        if (!attribute.friendlyValue.empty())
            Add(object, "friendlyValue", attribute.friendlyValue);
    }
}

void AddSummary(cJSON* event, const EntityChange& change, const wxString& entityType)
{
    Add(event, "integrityEventId", std::to_string(GetIntegrityEventId()));
    Add(event, "eventTime", std::to_string(change.recorded));
    Add(event, "eventType", "integrityMonitoring");
    Add(event, "entityType", ToUtf8(entityType));
    Add(event, "integrityRuleId", std::to_string(change.integrityRuleId));
    Add(event, "operationType", WordsFor(change.code).operation);
    if (!change.process.empty())
        Add(event, "processName", ToUtf8(change.process));
    if (!change.user.empty())
        Add(event, "user", ToUtf8(change.user));
    if (const CSqlEntity* earliest = change.was ? change.was : change.is)
        Add(event, "severity", std::to_string(earliest->m_integrityRuleSeverity));
    if (const auto key = change.Key())
        Add(event, "key", ToUtf8(*key));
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
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> event(Allocated(cJSON_CreateObject()),
                                                                cJSON_Delete);
    AddSummary(event.get(), change, entityType);
    AddVersion(event.get(), change.was, "wasKey", "wasFastHash");
    AddVersion(event.get(), change.is, "isKey", "isFastHash");
    if (change.was)
        GetEntityAttributesInJson(event.get(), "wasAttributes", wasAttributes, traceChannel);
    if (change.is)
        GetEntityAttributesInJson(event.get(), "isAttributes", isAttributes, traceChannel);

    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(event.get()),
                                                            cJSON_free);
    if (!text)
        KIV_TRACE(traceChannel, "json serialization failed");
    return Allocated(text.get());
}

} // namespace KivPluginIm
