/*
 * Converts bytes to and from hexadecimal text and to Base64. Decoding checks the whole text first,
 * so it yields all of the bytes or none.
 */
#include "core/base/Encoding.h"

#include "core/base/Text.h"

#include <wx/base64.h>

#include <algorithm>

namespace KivCore {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// -1 for any other character.
int HexDigitValue(wchar_t digit)
{
    if (digit >= L'0' && digit <= L'9')
        return digit - L'0';
    // Setting this bit lowers A to F and brings no other character into a to f: 'F' is 0x46,
    // becomes 0x66 and yields 15.
    const wchar_t lower = digit | 0x20;
    return lower >= L'a' && lower <= L'f' ? lower - L'a' + 10 : -1;
}

} // namespace

void AssignBytes(wxMemoryBuffer& buffer, std::string_view bytes)
{
    // Copies of a wxMemoryBuffer share their data, so writing in place would change them too.
    wxMemoryBuffer fresh(bytes.size());
    if (!bytes.empty())
        fresh.AppendData(bytes.data(), bytes.size());
    buffer = fresh;
}

wxString toHexString(std::string_view bytes)
{
    std::string hex(2 * bytes.size(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast a negative char would give an index outside the digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        hex[2 * i] = kHexDigits[byte >> 4];
        hex[2 * i + 1] = kHexDigits[byte & 0xF];
    }
    return FromUtf8(hex);
}

bool isHexString(const wxString& text)
{
    return !text.empty() && text.length() % 2 == 0 &&
           std::ranges::all_of(AsWide(text),
                               [](wchar_t digit) { return HexDigitValue(digit) >= 0; });
}

std::string fromHexString(const wxString& text)
{
    const std::wstring_view digits = isHexString(text) ? AsWide(text) : std::wstring_view();
    std::string bytes;
    // The check guarantees an even length, so i + 1 is in range; "4F" gives 4 * 16 + 15 = 79.
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(HexDigitValue(digits[i]) * 16 + HexDigitValue(digits[i + 1]));
    return bytes;
}

wxString toBase64String(std::string_view bytes)
{
    return bytes.empty() ? wxString() : wxBase64Encode(bytes.data(), bytes.size());
}

} // namespace KivCore
