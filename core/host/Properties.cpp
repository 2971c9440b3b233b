/*
 * Keeps named values under one mutex and converts them to the form a caller asks for. Exchange
 * counts every setting of a name in its revision, so that a caller can note Revision, work with
 * the value and then have RemoveIfRevision delete it only if nobody has set it since. Readers get
 * copies, which stay valid when the property changes.
 */
#include "core/host/Properties.h"

namespace KivCore {

std::optional<Properties::Value> Properties::Find(std::string_view name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_properties.find(name);
    return found == m_properties.end() ? std::nullopt : found->second.value;
}

std::optional<Properties::Value> Properties::Exchange(std::string_view name,
                                                      std::optional<Value> value)
{
    const std::lock_guard lock(m_mutex);
    Property& property = m_properties[std::string(name)];
    // A removal leaves the entry and its count in place, so that a revision is not used twice: a
    // first set gives 1, a removal keeps 1, the next set gives 2.
    if (value)
        ++property.revision;
    // After the swap the parameter holds the former value, or nothing if there was none.
    property.value.swap(value);
    return value;
}

uint64_t Properties::Revision(std::string_view name) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_properties.find(name);
    return found == m_properties.end() ? 0 : found->second.revision;
}

bool Properties::RemoveIfRevision(std::string_view name, uint64_t revision)
{
    const std::lock_guard lock(m_mutex);
    // A name that was never set gets an empty entry with revision 0, the number Revision gives for
    // it, so removing it with 0 succeeds.
    Property& property = m_properties[std::string(name)];
    if (property.revision != revision)
        return false;
    property.value.reset();
    return true;
}

std::optional<bool> Properties::AsTruth(const Value& value)
{
    if (const auto* pointer = std::get_if<void*>(&value))
        return *pointer != nullptr;
    if (const auto* text = std::get_if<wxString>(&value); text && EqualsAscii(*text, "true"))
        return true;
    // Text that is no integer counts as false, so this function always gives a value: the number 5
    // and the text "5" are true, 0 is false.
    return AsInteger(value).value_or(0) != 0;
}

std::optional<long long> Properties::AsInteger(const Value& value)
{
    if (const auto* number = std::get_if<long long>(&value))
        return *number;
    if (const auto* truth = std::get_if<bool>(&value))
        return *truth ? 1 : 0;
    if (const auto* text = std::get_if<wxString>(&value))
        return ParseInteger(*text);
    return std::nullopt;
}

std::optional<wxString> Properties::AsText(const Value& value)
{
    if (const auto* text = std::get_if<wxString>(&value))
        return *text;
    if (const auto* number = std::get_if<long long>(&value))
        return toString(*number);
    if (const auto* truth = std::get_if<bool>(&value))
        return toString(*truth);
    return std::nullopt;
}

std::optional<void*> Properties::AsPointer(const Value& value)
{
    if (const auto* pointer = std::get_if<void*>(&value))
        return *pointer;
    return std::nullopt;
}

} // namespace KivCore
