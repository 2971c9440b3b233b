#pragma once

#include "core/inventory/HostMetaData.h"

#include <charconv>

// What the inventory queries share: reading their sources and building their results.

namespace KivCore::Inventory {

// A source that cannot be read. It ends the query.
struct SourceError
{
    wxString path;
    int error;
};

// Runs `collect` and sorts what it finds. Objects of one key become one, whose attributes hold the
// distinct values in the order found. A SourceError is logged and gives no result.
std::optional<CHostMetaDataQueryResult>
RunQuery(CHostMetaDataQueryResult (*collect)(const wxString& root), const wxString& root);

// The content of a file, empty when there is no such file. Throws SourceError.
std::string ReadSource(const wxString& path);

// The entries of a directory that are named by a number, in ascending order of it. Nothing, with
// errno set, when it cannot be read.
std::optional<std::vector<std::string>> NumberedEntries(int parent, const char* directory);

// The parts between separators, empty ones included. The last of `maxParts` takes the rest.
std::vector<std::string_view> Split(std::string_view text, char separator,
                                    size_t maxParts = std::string_view::npos);
// The parts between runs of white space.
std::vector<std::string_view> Words(std::string_view text);
std::string_view Trim(std::string_view text);

// The number that is the whole text.
template <class Number = long long>
std::optional<Number> ToNumber(std::string_view digits, int base = 10)
{
    Number number{};
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, number, base);
    return error == std::errc() && stop == end ? std::optional(number) : std::nullopt;
}

// Appends a time as milliseconds since the epoch, with its UTC form as the friendly value.
void AppendTime(CHostMetaData& object, const wxString& name, long long seconds);

} // namespace KivCore::Inventory
