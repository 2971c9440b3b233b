/*
 * Replays the agent's JSON events onto a map of entities and notes each one that does not fit what
 * was told before. Read takes the complete new lines from the file and hands them to Tell, which
 * checks the old values and then applies the new ones. The model is brought up to date even after
 * most faults, so that one mistake does not spoil all later events. Renames need memory beyond the
 * map: what they replaced and the last rename of each entity type decide how the next event is
 * understood.
 */
#include "tests/end_to_end/Story.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <cJSON.h>

namespace KivTest {

namespace {

// A missing field and one that is not a string both give an empty text, as cJSON passes a null
// item through.
std::string Field(const cJSON* event, const char* name)
{
    const char* text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, name));
    return text ? text : "";
}

} // namespace

Story::Story(std::map<Key, std::string> hashes, std::string ruleId) : m_ruleId(std::move(ruleId))
{
    // Lineages count from 1, so three entities get 1 to 3 and the next creation gets 4.
    for (auto& [key, hash] : hashes)
        m_entities[key] = {std::move(hash), ++m_lastLineage};
}

void Story::Read(const std::string& eventsFile)
{
    std::ifstream file(eventsFile, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(m_offset));
    for (std::string line; std::getline(file, line);) {
        // A complete line stops at its line break without reaching the end of the file. From
        // "abc\nde" the first line moves the offset to 4, and "de" is read again in full by the
        // next call.
        if (file.eof())
            break; // a line that is still being written
        m_offset += line.size() + 1;
        Tell(line);
    }
}

void Story::Tell(const std::string& line)
{
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> event(cJSON_Parse(line.c_str()),
                                                                cJSON_Delete);
    // A line that cannot be parsed goes on to the fault below, since its rule is unknown.
    if (event && Field(event.get(), "integrityRuleId") != m_ruleId)
        return;
    ++m_events;
    m_line = line;
    if (!event)
        return Fault("no JSON");

    const std::string type = Field(event.get(), "entityType");
    const std::string operation = Field(event.get(), "operationType");
    const Key was{type, Field(event.get(), "wasKey")};
    const Key is{type, Field(event.get(), "isKey")};
    const std::string wasHash = Field(event.get(), "wasFastHash");
    const std::string isHash = Field(event.get(), "isFastHash");

    if (operation == "create") {
        if (m_entities.contains(is))
            Fault("created what is there");
        m_entities[is] = {isHash, ++m_lastLineage};
    } else if (operation == "update") {
        // What a rename has replaced is told updated right after it, or not at all where the two
        // have the same values; a later update of the key with those values is one of its own,
        // even where no other event has come between.
        const auto last = m_lastRenames.find(type);
        const bool followsRenameOnto = last != m_lastRenames.end() && last->second.second == is;
        // TakeDisplaced stands last because it removes the entry it finds. If the entity now at
        // the key has the old hash, this is an ordinary update.
        if (followsRenameOnto && !IsThere(is, wasHash) && TakeDisplaced(is, wasHash)) {
            if (m_entities[is].hash != isHash)
                Fault("the update of what a rename replaced has other new values");
        } else {
            // The right side of an assignment is evaluated first, so Expect looks before
            // operator[] can insert an empty entity under the key.
            m_entities[is] = {isHash, Expect(is, wasHash, "updated")};
        }
    } else if (operation == "delete") {
        Expect(was, wasHash, "deleted");
        m_entities.erase(was);
    } else if (operation == "rename") {
        // The rename back right after a rename onto a name is the other half of an exchange, which
        // takes what the first replaced, though the two may have one hash.
        const auto last = m_lastRenames.find(type);
        // After a -> b, the event b -> a matches, as its pair of new and old key is (a, b). With
        // lineages 1 for a and 2 for b, the first rename puts 1 at b and sets 2 aside; the second
        // brings 2 to a and leaves 1 at b.
        const bool isBack = last != m_lastRenames.end() && last->second == std::pair(is, was);
        long long lineage = 0;
        if (const std::optional<Entity> displaced =
                isBack || !IsThere(was, wasHash) ? TakeDisplaced(was, wasHash) : std::nullopt) {
            // The old key is not erased here, because it belongs to the entity that was renamed
            // onto it.
            lineage = displaced->lineage;
        } else {
            lineage = Expect(was, wasHash, "renamed");
            m_entities.erase(was);
        }
        // Has to be saved before the new entity overwrites it.
        if (const auto replaced = m_entities.find(is); replaced != m_entities.end())
            m_displaced[is] = replaced->second;
        if (!is.key.empty())
            m_entities[is] = {isHash, lineage};
    } else {
        Fault("an unknown operation");
    }
    // Any other event of the same type ends the chance to be read as "right after" the rename,
    // while events of other types do not.
    if (operation == "rename")
        m_lastRenames[type] = {was, is};
    else
        m_lastRenames.erase(type);
}

bool Story::IsThere(const Key& key, const std::string& hash) const
{
    const auto entity = m_entities.find(key);
    return entity != m_entities.end() && entity->second.hash == hash;
}

std::optional<Story::Entity> Story::TakeDisplaced(const Key& key, const std::string& hash)
{
    const auto displaced = m_displaced.find(key);
    if (displaced == m_displaced.end() || displaced->second.hash != hash)
        return std::nullopt;
    // Copied before the erase, which also keeps it from being taken twice.
    const Entity entity = displaced->second;
    m_displaced.erase(displaced);
    return entity;
}

long long Story::Expect(const Key& key, const std::string& hash, const char* operation)
{
    const auto entity = m_entities.find(key);
    if (entity == m_entities.end()) {
        Fault(std::string(operation) + " what is not there");
        // A fresh lineage lets the caller carry on without claiming kinship to a known entity.
        return ++m_lastLineage;
    }
    if (entity->second.hash != hash && !IsSilentlyUpdated(key, entity->second.hash, hash))
        Fault(std::string(operation) + " from other values than were told last");
    return entity->second.lineage;
}

// Searches the silent updates as a graph: with h1 to h2 and h2 to h3 it finds that h1 leads to h3.
// The set of hashes reached keeps a cycle from running for ever.
bool Story::IsSilentlyUpdated(const Key& key, const std::string& from, const std::string& to) const
{
    std::set<std::string> reached{from};
    for (std::vector<std::string> next{from}; !next.empty();) {
        const std::string hash = std::move(next.back());
        next.pop_back();
        // The set is sorted by key, old hash and new hash, and the empty text sorts first, so this
        // finds the first update that starts from the hash.
        for (auto update = m_silentUpdates.lower_bound({key, hash, ""});
             update != m_silentUpdates.end() && update->key == key && update->from == hash;
             ++update) {
            if (update->to == to)
                return true;
            if (reached.insert(update->to).second)
                next.push_back(update->to);
        }
    }
    return false;
}

void Story::Fault(const std::string& what)
{
    std::ostringstream fault;
    fault << "event " << m_events << ", " << what << ": " << m_line.substr(0, 600);
    m_faults.push_back(fault.str());
}

} // namespace KivTest
