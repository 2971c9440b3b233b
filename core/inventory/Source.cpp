#include "core/inventory/Source.h"

#include "core/base/File.h"
#include "core/base/Log.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include <dirent.h>
#include <fcntl.h>

namespace KivCore::Inventory {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

CHostMetaDataQueryResult SortAndMerge(CHostMetaDataQueryResult objects)
{
    std::ranges::stable_sort(objects, std::less(), &CHostMetaData::m_key);
    CHostMetaDataQueryResult merged;
    merged.reserve(objects.size());
    for (CHostMetaData& object : objects) {
        if (!merged.empty() && merged.back().m_key == object.m_key)
            merged.back().Merge(object);
        else
            merged.push_back(std::move(object));
    }
    return merged;
}

struct DirectoryCloser
{
    void operator()(DIR* stream) const
    {
        const int error = errno;
        closedir(stream);
        errno = error;
    }
};

} // namespace

std::optional<CHostMetaDataQueryResult>
RunQuery(CHostMetaDataQueryResult (*collect)(const wxString& root), const wxString& root)
{
    try {
        return SortAndMerge(collect(root));
    } catch (const SourceError& failure) {
        errno = failure.error;
        LogSysError("Cannot read %s", failure.path);
        return std::nullopt;
    }
}

std::string ReadSource(const wxString& path)
{
    if (auto content = ReadWholeFile(path))
        return std::move(*content);
    const int error = errno;
    if (error != ENOENT)
        throw SourceError{path, error};
    return {};
}

std::optional<std::vector<std::string>> NumberedEntries(int parent, const char* directory)
{
    Descriptor descriptor(openat(parent, directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::unique_ptr<DIR, DirectoryCloser> stream(descriptor ? fdopendir(descriptor.Get())
                                                                  : nullptr);
    if (!stream)
        return std::nullopt;
    descriptor.Release();

    std::vector<std::string> names;
    const auto next = [&] {
        errno = 0;
        return readdir(stream.get());
    };
    while (const dirent* entry = next()) {
        if (ToNumber<unsigned long long>(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    if (errno != 0)
        return std::nullopt;
    std::ranges::sort(names, {}, [](const std::string& name) { return ToNumber(name); });
    return names;
}

std::vector<std::string_view> Split(std::string_view text, char separator, size_t maxParts)
{
    std::vector<std::string_view> parts;
    for (size_t end; parts.size() + 1 < maxParts && (end = text.find(separator)) != text.npos;) {
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.push_back(text);
    return parts;
}

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    for (size_t start = text.find_first_not_of(kWhiteSpace); start != text.npos;) {
        const size_t end = text.find_first_of(kWhiteSpace, start);
        words.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(kWhiteSpace, end);
    }
    return words;
}

std::string_view Trim(std::string_view text)
{
    const size_t start = text.find_first_not_of(kWhiteSpace);
    if (start == text.npos)
        return {};
    return text.substr(start, text.find_last_not_of(kWhiteSpace) + 1 - start);
}

void AppendTime(CHostMetaData& object, const wxString& name, long long seconds)
{
    constexpr long long kLimit = std::numeric_limits<long long>::max() / 1000;
    const time_t time = std::clamp(seconds, -kLimit, kLimit);
    object.AppendAttribute(name, toString(time * 1000LL));

    tm fields{};
    char text[64];
    if (gmtime_r(&time, &fields) && strftime(text, sizeof text, "%FT%TZ", &fields) != 0)
        object.AppendAttribute(name + L"Friendly", FromBytes(text));
}

} // namespace KivCore::Inventory
