#pragma once

#include "plugins/im/model/Reports.h"
#include "plugins/im/records/Entity.h"

namespace KivPluginIm {

// By their attribute hashes; false for a version that has none yet.
bool HaveEqualAttributes(const CSqlEntity& a, const CSqlEntity& b);
// Counts a change of the entity in the statistics of its rule.
void CountRuleHit(const CSqlEntity& entity);

// A difference between two versions of an entity: what an integrity event tells.
struct EntityChange
{
    const CSqlEntity* was = nullptr; // none for a creation
    CSqlEntity* is = nullptr;        // none for a deletion
    long long integrityRuleId = 0;
    ChangeCode code = ChangeCode::None;
    long long recorded = 0; // milliseconds; 0 for now
    wxString user;
    wxString process;

    // True when the code is an operation and every version that it speaks of is given.
    bool IsComplete() const;
    // The key, or "old -> new" for a rename; nothing unless the change is complete.
    std::optional<wxString> Key() const;
    // The later of the versions that are given, or null.
    const CSqlEntity* Latest() const { return is ? is : was; }
};

constexpr bool IsOperation(ChangeCode code)
{
    return code >= ChangeCode::Create && code <= ChangeCode::Rename;
}

// What an operation is called; any other code is "unknown".
struct ChangeWords
{
    const char* operation; // "create"
    const char* action;    // "created"
    const char* title;     // "Created"
};
const ChangeWords& WordsFor(ChangeCode code);

// One stored attribute of a version, in UTF-8.
struct AttributeValue
{
    std::string name;
    std::string value;
    std::string friendlyValue;
};
// Always in the order of their names.
using AttributeValues = std::vector<AttributeValue>;

} // namespace KivPluginIm
