#pragma once

#include <wx/buffer.h>
#include <wx/string.h>

#include <string>
#include <string_view>

namespace KivCore {

inline std::string_view AsBytes(const wxMemoryBuffer& buffer)
{
    return {static_cast<const char*>(buffer.GetData()), buffer.GetDataLen()};
}

// Replaces the content of `buffer`, leaving alone any copy that shares its data.
void AssignBytes(wxMemoryBuffer& buffer, std::string_view bytes);

// Two lower-case digits for each byte.
wxString toHexString(std::string_view bytes);
// True for a non-empty, even number of hexadecimal digits of either case.
bool isHexString(const wxString& text);
// Empty unless isHexString(text).
std::string fromHexString(const wxString& text);

// RFC 4648, with padding.
wxString toBase64String(std::string_view bytes);

} // namespace KivCore
