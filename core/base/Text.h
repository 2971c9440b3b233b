#pragma once

#include <wx/string.h>

#include <compare>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// Text is a wxString and bytes are a std::string. Nothing here depends on the locale.

using WxStringSet = std::unordered_set<wxString>;
using MapStringToString = std::unordered_map<wxString, wxString>;
using Int64Set = std::unordered_set<long long>;
using MapStringToInt64Set = std::unordered_map<wxString, Int64Set>;

// Without this, a tuple or a pair orders its texts by the pointers that they convert to.
inline std::strong_ordering operator<=>(const wxString& a, const wxString& b)
{
    return a.compare(b) <=> 0;
}

namespace KivCore {

// The conversion at the boundary to the operating system and to Lua: file names, link targets,
// account names. Any bytes survive the round trip, and different bytes give different texts. A byte
// that is not part of valid UTF-8 becomes the private-use character kEscapedByteBase plus its
// value, so the text is always valid Unicode, fit for SQL, JSON and regular expressions.
inline constexpr wchar_t kEscapedByteBase = 0x100000;
wxString FromBytes(std::string_view bytes);
std::string ToBytes(const wxString& text);

// The conversion for what must be valid UTF-8: the database, JSON, XML and syslog. Escaped bytes
// stay private-use characters.
wxString FromUtf8(std::string_view utf8);
std::string ToUtf8(const wxString& text);

// The same two, into a string whose capacity is reused.
void AssignFromUtf8(wxString& text, std::string_view utf8);
void AssignUtf8(std::string& utf8, const wxString& text);

inline std::wstring_view AsWide(const wxString& text)
{
    return {text.wx_str(), text.length()};
}

bool isLegalUTF8String(std::string_view bytes);

// The longest prefix of at most `maxBytes` that ends at a character boundary.
std::string_view TruncateUtf8(std::string_view utf8, size_t maxBytes);

// Compares without converting `ascii` to a wxString first.
bool EqualsAscii(const wxString& text, std::string_view ascii);

wxString toString(long long number);
wxString toString(std::same_as<bool> auto truth)
{
    return truth ? L"true" : L"false";
}
// The names in ascending order.
wxString toString(const WxStringSet& names, const wxString& separator);

// The number that is the whole text, with optional leading blanks and a sign.
std::optional<long long> ParseInteger(const wxString& text);
// The number that the text begins with, or 0.
long long LeadingInteger(const wxString& text);
// "true" and "false" in any case, "1" and "0".
std::optional<bool> ParseTruth(const wxString& text);

// Makes a text fit to be one field of a "|"-separated event text: a bar becomes a broken bar.
wxString ReplaceBars(const wxString& text);

} // namespace KivCore
