#pragma once

#include "plugins/im/coordinator/RuleWriter.h"

// Keeps the stored rules in line with the configured ones. Rules that cannot be read are not rules
// that were removed: then nothing differs and nothing is changed.

namespace KivPluginIm {

// A quick test that looks only at the rules' own attributes.
bool StoredRulesDiffer(const RuleContext& context);

// In one transaction: deletes the rules that were changed or removed and retires their entities,
// stores the changed and the new ones, and notes that each of those is owed a baseline.
void UpdateStoredRules(const RuleContext& context);

// Refills the statistics' map of rule names from the stored rules.
void GetNames(const RuleContext& context);

} // namespace KivPluginIm
