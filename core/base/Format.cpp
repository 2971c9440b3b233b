/*
 * Expands a printf-like format over arguments that carry their own types. FormatArguments copies
 * literal text, has TakeDirective consume each directive from the front of the format, and visits
 * the chosen argument with the Print overload for its type. The argument's type decides how it is
 * printed, and the conversion letter merely selects among the forms that suit it.
 */
#include "core/base/Format.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace KivCore {

namespace {

// What follows a "%".
struct Directive
{
    size_t position = 0; // from 1; 0 takes the next argument
    std::string_view flags;
    size_t width = 0;
    // Kept apart from 0, which cuts a string to nothing.
    std::optional<size_t> precision;
    char conversion = '%';
};

std::string_view TakeAny(std::string_view& text, std::string_view characters)
{
    const std::string_view taken = text.substr(0, text.find_first_not_of(characters));
    text.remove_prefix(taken.size());
    return taken;
}

bool Take(std::string_view& text, char character)
{
    const bool present = text.starts_with(character);
    text.remove_prefix(present ? 1 : 0);
    return present;
}

// Gives 0 when there are no digits or the number does not fit.
size_t TakeNumber(std::string_view& text)
{
    const std::string_view digits = TakeAny(text, "0123456789");
    size_t number = 0;
    std::from_chars(digits.begin(), digits.end(), number);
    return number;
}

Directive TakeDirective(std::string_view& format)
{
    Directive directive;
    // Reads ahead on a copy, since digits are a position only if '$' follows. In "%2$s" the 2 is
    // consumed; in "%08d" the format stays put and 08 is read again as flag and width.
    std::string_view rest = format;
    if (const size_t position = TakeNumber(rest); Take(rest, '$')) {
        directive.position = position;
        format = rest;
    }
    directive.flags = TakeAny(format, "-+ #0");
    directive.width = TakeNumber(format);
    if (Take(format, '.'))
        directive.precision = TakeNumber(format);
    TakeAny(format, "hlzjtL");
    // A format that ends here keeps the default conversion, so a lone "%" prints itself.
    if (!format.empty()) {
        directive.conversion = format.front();
        format.remove_prefix(1);
    }
    return directive;
}

wxString Print(const Directive& directive, const wxString& value)
{
    wxString text = value.substr(0, directive.precision.value_or(wxString::npos));
    const bool leftAligned = directive.flags.find('-') != std::string_view::npos;
    // The minimum keeps the unsigned difference from wrapping when the text is wider than the
    // field.
    return text.Pad(directive.width - std::min(directive.width, text.length()), L' ', leftAligned);
}

template <class Number>
wxString Print(const Directive& directive, Number value)
{
    if (directive.conversion == 'c')
        return wxUniChar(static_cast<int>(value));

    // The conversions that fit the type; the first is used in place of any other.
    constexpr bool isReal = std::is_floating_point_v<Number>;
    constexpr std::string_view fitting = isReal                     ? "gfe"
                                         : std::is_signed_v<Number> ? "dxXo"
                                                                    : "uxXo";
    // Only letters from `fitting` reach snprintf, so the directive matches the value passed: "%s"
    // with a signed integer becomes "%*.*lld".
    const size_t found = fitting.find(directive.conversion);
    const std::string format = '%' + std::string(directive.flags) + (isReal ? "*.*" : "*.*ll") +
                               fitting[found != std::string_view::npos ? found : 0];

    // Longer output is cut to 127 characters. A precision of -1 counts as none given.
    char digits[128];
    std::snprintf(digits, sizeof digits, format.c_str(), static_cast<int>(directive.width),
                  directive.precision ? static_cast<int>(*directive.precision) : -1, value);
    return FromUtf8(digits);
}

} // namespace

wxString FormatArguments(std::string_view format, std::span<const FormatArgument> arguments)
{
    wxString text;
    size_t next = 0;
    for (size_t percent; (percent = format.find('%')) != std::string_view::npos;) {
        text += FromUtf8(format.substr(0, percent));
        format.remove_prefix(percent + 1);

        const Directive directive = TakeDirective(format);
        if (directive.conversion == '%') {
            text += L'%';
            continue;
        }
        // Explicit positions do not advance `next`: "%2$s %s" prints the second argument, then the
        // first.
        const size_t index = directive.position > 0 ? directive.position - 1 : next++;
        // A directive without an argument prints nothing.
        if (index < arguments.size())
            text += std::visit([&](const auto& value) { return Print(directive, value); },
                               arguments[index].Get());
    }
    return text + FromUtf8(format);
}

} // namespace KivCore
