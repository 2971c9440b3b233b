#pragma once

#include "core/base/Text.h"

#include <array>
#include <span>
#include <type_traits>
#include <variant>

namespace KivCore {

// One argument of Format. Narrow strings are taken as FromBytes takes them.
class FormatArgument
{
public:
    using Value = std::variant<wxString, long long, unsigned long long, double>;

    template <class T>
    FormatArgument(const T& value) : m_value(Convert(value))
    {
    }

    const Value& Get() const { return m_value; }

private:
    template <class T>
    static Value Convert(const T& value)
    {
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<double>(value);
        else if constexpr (std::is_unsigned_v<T>)
            return static_cast<unsigned long long>(value);
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
            return static_cast<long long>(value);
        else if constexpr (std::is_same_v<T, wxString>)
            return value;
        else
            return FromBytes(value);
    }

    Value m_value;
};

wxString FormatArguments(std::string_view format, std::span<const FormatArgument> arguments);

// printf for text, with "%2$s" positions, flags, width and precision. An argument is printed as
// what it is, so a length modifier that does not fit it does no harm.
template <class... Arguments>
wxString Format(std::string_view format, const Arguments&... arguments)
{
    const std::array<FormatArgument, sizeof...(arguments)> converted{FormatArgument(arguments)...};
    return FormatArguments(format, converted);
}

} // namespace KivCore
