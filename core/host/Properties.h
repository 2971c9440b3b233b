#pragma once

#include "core/host/Dom.h"

#include <map>
#include <mutex>

namespace KivCore {

// The named values of a host. Any thread may call any function.
class Properties
{
public:
    using Value = CDom::Value;

    std::optional<Value> Find(std::string_view name) const;
    // Sets the property or, without a value, removes it. Returns what it was before.
    std::optional<Value> Exchange(std::string_view name, std::optional<Value> value);
    uint64_t Revision(std::string_view name) const;
    bool RemoveIfRevision(std::string_view name, uint64_t revision);

    // Each gives nothing for a value that has no such form.
    static std::optional<bool> AsTruth(const Value& value);
    static std::optional<long long> AsInteger(const Value& value);
    static std::optional<wxString> AsText(const Value& value);
    static std::optional<void*> AsPointer(const Value& value);

private:
    struct Property
    {
        std::optional<Value> value;
        uint64_t revision = 0;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, Property, std::less<>> m_properties;
};

} // namespace KivCore
