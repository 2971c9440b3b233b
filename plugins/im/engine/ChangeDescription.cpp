#include "plugins/im/engine/ChangeDescription.h"

#include "core/base/Clock.h"
#include "core/base/Encoding.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// A creation time that merely becomes known, or goes back, says nothing about the entity.
bool IsChange(const AttributeValue& was, const AttributeValue& is)
{
    if (was.name == "created")
        return !was.value.empty() && was.value < is.value;
    return was.value != is.value;
}

bool IsChangeWhenAdded(const AttributeValue& attribute)
{
    return attribute.name != "group" && attribute.name != "created";
}

// The side on which the attribute is missing is empty.
void AppendChangeDetails(ChangeDescription& description, const AttributeValue& was,
                         const AttributeValue& is, bool windowsTimes)
{
    const wxString name = FromUtf8(was.name.empty() ? is.name : was.name);
    const auto shown = [&](const AttributeValue& attribute) {
        if (was.friendlyValue != is.friendlyValue)
            return toBase64String(attribute.friendlyValue);
        if (!IsTimestampAttribute(name))
            return toBase64String(attribute.value);
        const auto toMillis = windowsTimes ? FileTimestampToJTimeWindows : FileTimestampToJTime;
        return toBase64String(std::to_string(toMillis(LeadingInteger(FromUtf8(attribute.value)))));
    };

    if (!description.lines.empty()) {
        description.lines += L'\n';
        description.names += L',';
    }
    description.lines << name << L':' << shown(was) << L'_' << shown(is);
    description.names += name;
}

} // namespace

ChangeDescription GetUpdatedEventDescription(const AttributeValues& was, const AttributeValues& is,
                                             bool windowsTimes)
{
    ChangeDescription description;
    auto before = was.begin();
    auto after = is.begin();
    while (before != was.end() || after != is.end()) {
        if (after == is.end() || (before != was.end() && before->name < after->name)) {
            AppendChangeDetails(description, *before++, {}, windowsTimes);
        } else if (before == was.end() || after->name < before->name) {
            if (IsChangeWhenAdded(*after))
                AppendChangeDetails(description, {}, *after, windowsTimes);
            ++after;
        } else {
            if (IsChange(*before, *after))
                AppendChangeDetails(description, *before, *after, windowsTimes);
            ++before;
            ++after;
        }
    }
    return description;
}

} // namespace KivPluginIm
