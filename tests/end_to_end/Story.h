#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace KivTest {

// The entities of a baseline as the JSON events that follow it tell of them. Each event is held
// to what has been told before: its old values must be the last ones told of its entity, and a
// rename must start where the entity is. So a change that is told twice, or one that is missed on
// the way, shows as a fault of the event after it.
//
// Each entity has a lineage, which a rename carries to the new key and which a creation gives
// anew, so that a file that only moved can be told from one that was deleted and made again.
class Story
{
public:
    struct Key
    {
        std::string type;
        std::string key;

        auto operator<=>(const Key&) const = default;
    };
    struct Entity
    {
        std::string hash; // of the attributes, in hexadecimal
        long long lineage = 0;
    };
    // An update that told nothing, as where only the time of birth went back, from one hash of the
    // key's entity to another.
    struct SilentUpdate
    {
        Key key;
        std::string from;
        std::string to;

        auto operator<=>(const SilentUpdate&) const = default;
    };

    // The current versions of a baseline, each with a lineage of its own. Events of other rules
    // are passed over.
    Story(std::map<Key, std::string> hashes, std::string ruleId);

    // Replays the lines of events.jsonl that have been written since the last call.
    void Read(const std::string& eventsFile);

    // What an update that told nothing has made of an entity.
    void Learn(const Key& key, const std::string& hash) { m_entities.at(key).hash = hash; }
    // The updates that told nothing so far, from which a later event of their entity may start.
    void LearnSilentUpdates(std::set<SilentUpdate> updates)
    {
        m_silentUpdates = std::move(updates);
    }

    const std::map<Key, Entity>& Entities() const { return m_entities; }
    // Each names the event that it was found in.
    const std::vector<std::string>& Faults() const { return m_faults; }
    size_t EventCount() const { return m_events; }

private:
    void Tell(const std::string& line);
    void Fault(const std::string& what);
    // Finds a fault unless the entity is there with the hash that an event says it had. Returns
    // its lineage, or a new one.
    long long Expect(const Key& key, const std::string& hash, const char* operation);

    const std::string m_ruleId;
    std::map<Key, Entity> m_entities;
    bool IsThere(const Key& key, const std::string& hash) const;
    // Whether updates that told nothing lead from one hash of the key's entity to the other.
    bool IsSilentlyUpdated(const Key& key, const std::string& from, const std::string& to) const;
    // Takes what a rename has replaced at the key, where it had the hash.
    std::optional<Entity> TakeDisplaced(const Key& key, const std::string& hash);

    // What a rename has replaced, until the update right after it that says so, or the rename that
    // tells where it went, as of the other entity of an exchange.
    std::map<Key, Entity> m_displaced;
    // Of each entity type, the old and the new key of the last event, where it was a rename.
    std::map<std::string, std::pair<Key, Key>> m_lastRenames;
    std::set<SilentUpdate> m_silentUpdates;
    std::vector<std::string> m_faults;
    std::string m_line;
    long long m_lastLineage = 0;
    size_t m_events = 0;
    size_t m_offset = 0;
};

} // namespace KivTest
