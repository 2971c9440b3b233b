#pragma once

#include "plugins/im/coordinator/RuleWriter.h"

namespace KivPluginIm {

// Compares the hash, the real-time switch, the identifier, the name and the severity. An edit of
// the entity sets shows only through the hash.
bool RuleAttributesDiffer(const CIntegrityRule& stored, const CIntegrityRule& configured);

// Also true when the rule would now be stored with other search bases or other content hashes.
bool RuleHasChanged(const RuleContext& context, const CIntegrityRule& stored,
                    const CIntegrityRule& configured);

// True when a file set of the rule names the deprecated hash method MD5.
bool RuleHashesScan(const CIntegrityRule& rule);

} // namespace KivPluginIm
