/*
 * Converts between byte strings and wide text with its own UTF-8 loops, and adds small helpers
 * that parse, join and compare such text. Decoding goes through AssignDecoded and Decode, encoding
 * through AssignEncoded and AppendSequence, each steered by a Form. Malformed input raises no
 * error: a bad byte becomes an escape character, and a character that UTF-8 cannot hold becomes
 * U+FFFD. DecodeSequence judges multi-byte input for both the decoder and the legality check, so
 * the two agree.
 */
#include "core/base/Text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cwchar>
#include <vector>

namespace KivCore {

namespace {

constexpr wchar_t kReplacementCharacter = 0xFFFD;

// Bytes turns escapes back into the bytes they stand for; Utf8 encodes an escape like any other
// character.
enum class Form
{
    Bytes,
    Utf8
};

bool IsEscapedByte(wchar_t character)
{
    return character >= kEscapedByteBase + 0x80 && character <= kEscapedByteBase + 0xFF;
}

bool IsScalarValue(wchar_t character)
{
    return character >= 0 && character <= 0x10FFFF && (character < 0xD800 || character > 0xDFFF);
}

bool IsContinuation(char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Reads the multi-byte character that `bytes` begins with and returns its length, 0 if there is
// none.
size_t DecodeSequence(std::string_view bytes, wchar_t& character)
{
    // Refuses overlong forms: C0 80 decodes to 0, below the 0x80 that a length of 2 must reach.
    constexpr wchar_t kSmallestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    const auto lead = static_cast<unsigned char>(bytes.front());
    // The leading ones give the length: E2 is 1110 0010, so 3. A stray continuation byte gives 1
    // and is refused.
    const auto length = static_cast<size_t>(std::countl_one(lead));
    if (length < 2 || length > 4 || length > bytes.size())
        return 0;

    // For E2 82 AC the mask 0x0F leaves 2, and the loop makes that 0x82, then 0x20AC.
    character = lead & (0x7F >> length);
    for (const char byte : bytes.substr(1, length - 1)) {
        if (!IsContinuation(byte))
            return 0;
        character = character << 6 | (byte & 0x3F);
    }
    return character >= kSmallestOfLength[length] && IsScalarValue(character) ? length : 0;
}

// `out` has room for a character for each byte. Returns the end of what was written.
wchar_t* Decode(std::string_view bytes, Form form, wchar_t* out)
{
    for (size_t i = 0; i < bytes.size(); ++out) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        size_t length = 1;
        if (byte < 0x80) {
            *out = byte;
        } else {
            // In Bytes form F4 80 82 80, which is U+100080, becomes four escapes. Kept as one
            // character, it would encode as the single byte 80.
            length = DecodeSequence(bytes.substr(i), *out);
            // A name that holds one of the escape characters itself is escaped byte by byte.
            if (length == 0 || (form == Form::Bytes && IsEscapedByte(*out))) {
                *out = kEscapedByteBase + byte;
                // Only the lead byte is consumed, so decoding resumes at the very next byte.
                length = 1;
            }
        }
        i += length;
    }
    return out;
}

void AssignDecoded(wxString& text, std::string_view bytes, Form form)
{
    constexpr size_t kUsualLength = 256;
    wchar_t usual[kUsualLength];
    // A character takes at least one byte, so the byte count bounds the output.
    std::vector<wchar_t> large(bytes.size() > kUsualLength ? bytes.size() : 0);
    wchar_t* const begin = large.empty() ? usual : large.data();
    text.assign(begin, static_cast<size_t>(Decode(bytes, form, begin) - begin));
}

void AppendSequence(std::string& bytes, wchar_t character)
{
    if (!IsScalarValue(character))
        character = kReplacementCharacter;
    const int continuations = character < 0x800 ? 1 : character < 0x10000 ? 2 : 3;
    // 0x20AC has two continuations: 0xFF80 >> 2 ends in E0, the 2 from the top bits makes it E2,
    // and the cast drops the rest.
    bytes += static_cast<char>(0xFF80 >> continuations | character >> 6 * continuations);
    for (int i = continuations - 1; i >= 0; --i)
        bytes += static_cast<char>(0x80 | (character >> 6 * i & 0x3F));
}

void AssignEncoded(std::string& bytes, const wxString& text, Form form)
{
    const std::wstring_view characters = AsWide(text);
    const auto isAscii = [](wchar_t character) { return character >= 0 && character < 0x80; };

    // Nearly every text is ASCII throughout, and is done after this copy.
    const auto ascii = std::ranges::find_if_not(characters, isAscii);
    bytes.resize(static_cast<size_t>(ascii - characters.begin()));
    std::copy(characters.begin(), ascii, bytes.begin());

    // The range is taken once, before anything is appended, while bytes.size() is still the length
    // of the ASCII prefix.
    for (const wchar_t character : characters.substr(bytes.size())) {
        if (isAscii(character) || (form == Form::Bytes && IsEscapedByte(character)))
            bytes += static_cast<char>(character & 0xFF);
        else
            AppendSequence(bytes, character);
    }
}

} // namespace

wxString FromBytes(std::string_view bytes)
{
    wxString text;
    AssignDecoded(text, bytes, Form::Bytes);
    return text;
}

std::string ToBytes(const wxString& text)
{
    std::string bytes;
    AssignEncoded(bytes, text, Form::Bytes);
    return bytes;
}

wxString FromUtf8(std::string_view utf8)
{
    wxString text;
    AssignFromUtf8(text, utf8);
    return text;
}

std::string ToUtf8(const wxString& text)
{
    std::string utf8;
    AssignUtf8(utf8, text);
    return utf8;
}

// An escape character already encoded in the input stays one character, so here different inputs
// can give the same text.
void AssignFromUtf8(wxString& text, std::string_view utf8)
{
    AssignDecoded(text, utf8, Form::Utf8);
}

void AssignUtf8(std::string& utf8, const wxString& text)
{
    AssignEncoded(utf8, text, Form::Utf8);
}

bool isLegalUTF8String(std::string_view bytes)
{
    wchar_t character = 0;
    while (!bytes.empty()) {
        const size_t length = (bytes.front() & 0x80) == 0 ? 1 : DecodeSequence(bytes, character);
        if (length == 0)
            return false;
        bytes.remove_prefix(length);
    }
    return true;
}

// Steps back while the cut would fall before a continuation byte: 61 E2 82 AC cut at 3 goes back
// to 1 and keeps only 61.
std::string_view TruncateUtf8(std::string_view utf8, size_t maxBytes)
{
    while (maxBytes > 0 && maxBytes < utf8.size() && IsContinuation(utf8[maxBytes]))
        --maxBytes;
    return utf8.substr(0, maxBytes);
}

bool EqualsAscii(const wxString& text, std::string_view ascii)
{
    return std::ranges::equal(AsWide(text), ascii);
}

wxString toString(long long number)
{
    // The longest value, -9223372036854775808, takes 20 characters, and to_chars adds no
    // terminator.
    char digits[24];
    return FromUtf8({digits, std::to_chars(std::begin(digits), std::end(digits), number).ptr});
}

wxString toString(const WxStringSet& names, const wxString& separator)
{
    std::vector<wxString> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());

    wxString joined;
    for (const wxString& name : sorted)
        joined += &name == sorted.data() ? name : separator + name;
    return joined;
}

std::optional<long long> ParseInteger(const wxString& text)
{
    const wchar_t* const begin = text.wx_str();
    wchar_t* end = nullptr;
    // wcstoll leaves errno alone on success, so an old error would pass for an overflow.
    errno = 0;
    const long long number = std::wcstoll(begin, &end, 10);
    // Refuses overflow, a text without digits, and anything left over, such as the last blank of
    // "12 ".
    if (errno != 0 || end == begin || end != begin + text.length())
        return std::nullopt;
    return number;
}

// "12abc" gives 12; a number out of range gives the nearest limit of long long.
long long LeadingInteger(const wxString& text)
{
    return std::wcstoll(text.wx_str(), nullptr, 10);
}

std::optional<bool> ParseTruth(const wxString& text)
{
    if (text == L"1" || text.IsSameAs(L"true", false))
        return true;
    if (text == L"0" || text.IsSameAs(L"false", false))
        return false;
    return std::nullopt;
}

wxString ReplaceBars(const wxString& text)
{
    wxString field = text;
    field.Replace(L"|", L"\u00A6");
    return field;
}

} // namespace KivCore
