#pragma once

#include "plugins/im/model/IntegrityRule.h"

namespace KivPluginIm {

// The settings of a stored rule. Its entity sets stand in tables of their own.
class CSqlIntegrityRule : public CIntegrityRule
{
public:
    CSqlIntegrityRule() { ReplaceAttribute("id", "integrityRuleId", Key); }
};
using CSqlIntegrityRules = KivCore::ListOf<CSqlIntegrityRule>;

} // namespace KivPluginIm
