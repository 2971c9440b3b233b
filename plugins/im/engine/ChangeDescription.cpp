/*
 * Turns the differences between two versions' attributes into a text of names and, on request, one
 * line of values for each. A single walk over both lists pairs attributes of the same name, which
 * works only because both are sorted by name. A pair or an added attribute must pass a filter
 * before it counts, while a removed one is taken as it is.
 */
#include "plugins/im/engine/ChangeDescription.h"

#include "core/base/Clock.h"
#include "core/base/Encoding.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// A creation time that merely becomes known, or goes back, says nothing about the entity.
bool IsChange(const AttributeValue& was, const AttributeValue& is)
{
    // An empty old value means that the time was not known before, so "" to "5" is no change,
    // while "5" to "7" is one.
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
                         const AttributeValue& is, bool windowsTimes, bool withLines)
{
    // At most one side lacks the attribute, so the other one has the name.
    const wxString name = FromUtf8(was.name.empty() ? is.name : was.name);
    if (!description.names.empty())
        description.names += L',';
    description.names += name;
    if (!withLines)
        return;
    // The choice looks at both sides, so the two values in a line are of the same kind: friendly
    // texts if these differ, else the stored values. Without a difference in the friendly texts,
    // 10 to 20 in an attribute x that is no timestamp gives "x:MTA=_MjA=".
    const auto shown = [&](const AttributeValue& attribute) {
        if (was.friendlyValue != is.friendlyValue)
            return toBase64String(attribute.friendlyValue);
        if (!IsTimestampAttribute(name))
            return toBase64String(attribute.value);
        const auto toMillis = windowsTimes ? FileTimestampToJTimeWindows : FileTimestampToJTime;
        return toBase64String(std::to_string(toMillis(LeadingInteger(FromUtf8(attribute.value)))));
    };

    if (!description.lines.empty())
        description.lines += L'\n';
    description.lines << name << L':' << shown(was) << L'_' << shown(is);
}

} // namespace

ChangeDescription GetUpdatedEventDescription(const AttributeValues& was, const AttributeValues& is,
                                             bool windowsTimes, bool withLines)
{
    ChangeDescription description;
    const auto append = [&](const AttributeValue& before, const AttributeValue& after) {
        AppendChangeDetails(description, before, after, windowsTimes, withLines);
    };
    auto before = was.begin();
    auto after = is.begin();
    while (before != was.end() || after != is.end()) {
        // With a and c before, and b and c after, a is described as removed, b as added, and c is
        // compared with itself. An exhausted side is tested first, since its iterator must not be
        // read.
        if (after == is.end() || (before != was.end() && before->name < after->name)) {
            append(*before++, {});
        } else if (before == was.end() || after->name < before->name) {
            if (IsChangeWhenAdded(*after))
                append({}, *after);
            // Moves on even when the addition does not count, or the loop would never end.
            ++after;
        } else {
            if (IsChange(*before, *after))
                append(*before, *after);
            ++before;
            ++after;
        }
    }
    return description;
}

} // namespace KivPluginIm
