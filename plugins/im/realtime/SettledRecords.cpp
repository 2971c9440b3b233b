#include "plugins/im/realtime/SettledRecords.h"

#include <algorithm>
#include <string_view>

namespace KivPluginIm {

namespace {

// The key or the old key of a record.
struct Place
{
    std::string_view path;
    size_t record;
    bool isOldKey;
    bool isOfRename;
};

bool IsAtOrBelow(std::string_view path, std::string_view place)
{
    return path.starts_with(place) && (path.size() == place.size() || path[place.size()] == '/');
}

std::string_view Parent(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos || slash == 0 ? std::string_view()
                                                         : path.substr(0, slash);
}

// The records that must wait, found from those that are not yet quiet.
class Waits
{
public:
    explicit Waits(std::span<const WaitingRecord> records) : m_records(records)
    {
        for (size_t i = 0; i < records.size(); ++i) {
            const bool isRename = !records[i].oldKey.empty();
            m_places.push_back({records[i].key, i, false, isRename});
            if (isRename)
                m_places.push_back({records[i].oldKey, i, true, true});
        }
        std::ranges::sort(m_places, {}, &Place::path);
        m_waits.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            if (!records[i].isQuiet)
                Wait(i);
        }
        while (!m_toFollow.empty()) {
            const size_t waiting = m_toFollow.back();
            m_toFollow.pop_back();
            Follow(waiting);
        }
    }

    bool operator[](size_t i) const { return m_waits[i]; }

private:
    std::span<const Place> At(std::string_view path) const
    {
        const auto [first, last] = std::ranges::equal_range(m_places, path, {}, &Place::path);
        return {first, last};
    }

    // Those at or below `path`, and some beside it whose names go on past it.
    std::span<const Place> From(std::string_view path) const
    {
        const std::string beyond = std::string(path) + '0';
        const auto first = std::ranges::lower_bound(m_places, path, {}, &Place::path);
        const auto last =
            std::ranges::lower_bound(m_places, std::string_view(beyond), {}, &Place::path);
        return {first, last};
    }

    void Wait(size_t i)
    {
        if (m_waits[i] || m_records[i].isHeldTooLong)
            return;
        m_waits[i] = true;
        m_toFollow.push_back(i);
    }

    void WaitIfNoOlder(size_t i, const WaitingRecord& waiting)
    {
        if (m_records[i].firstChanged >= waiting.firstChanged)
            Wait(i);
    }

    void Follow(size_t waiting)
    {
        const WaitingRecord& record = m_records[waiting];
        HoldTheKey(waiting);
        HoldTheRenamesAbove(record);
        if (record.oldKey.empty())
            return;
        if (record.isExchange)
            HoldTheOtherHalf(record);
        HoldWhatCameSince(record);
    }

    // The records of its key after it, and those before a rename onto it.
    void HoldTheKey(size_t waiting)
    {
        const WaitingRecord& record = m_records[waiting];
        const bool isRename = !record.oldKey.empty();
        for (const Place& place : At(record.key)) {
            if (!place.isOldKey && (place.record > waiting || isRename))
                Wait(place.record);
        }
    }

    // The renames no older than it that it lies at or below, which must not overtake it.
    void HoldTheRenamesAbove(const WaitingRecord& record)
    {
        for (const std::string_view path :
             {std::string_view(record.key), std::string_view(record.oldKey)}) {
            for (std::string_view above = path; !above.empty(); above = Parent(above)) {
                for (const Place& place : At(above)) {
                    if (place.isOfRename)
                        WaitIfNoOlder(place.record, record);
                }
            }
        }
    }

    void HoldTheOtherHalf(const WaitingRecord& half)
    {
        for (const Place& place : At(half.oldKey)) {
            const WaitingRecord& other = m_records[place.record];
            if (!place.isOldKey && other.isExchange && other.oldKey == half.key)
                Wait(place.record);
        }
    }

    // What came at or below the places of the rename since, which must not overtake it.
    void HoldWhatCameSince(const WaitingRecord& rename)
    {
        for (const std::string_view path :
             {std::string_view(rename.key), std::string_view(rename.oldKey)}) {
            for (const Place& place : From(path)) {
                if (IsAtOrBelow(place.path, path))
                    WaitIfNoOlder(place.record, rename);
            }
        }
    }

    std::span<const WaitingRecord> m_records;
    std::vector<Place> m_places; // ordered by path
    std::vector<bool> m_waits;
    std::vector<size_t> m_toFollow;
};

} // namespace

std::vector<long long> SettledIds(std::span<const WaitingRecord> records)
{
    const Waits waits(records);
    std::vector<long long> ids;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!waits[i])
            ids.push_back(records[i].id);
    }
    return ids;
}

} // namespace KivPluginIm
