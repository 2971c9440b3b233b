#include "plugins/im/records/RegEx.h"

#include <wx/filename.h>
#include <wx/log.h>

namespace KivPluginIm {

std::unique_ptr<wxRegEx> CompileRegEx(const wxString& expression, CaseRule caseRule)
{
    if (expression.empty())
        return nullptr;

    const bool caseSensitive = caseRule == CaseRule::Sensitive ||
                               (caseRule != CaseRule::Insensitive && wxFileName::IsCaseSensitive());
    const wxLogNull quiet;
    auto regEx = std::make_unique<wxRegEx>();
    if (!regEx->Compile(expression, wxRE_NOSUB | (caseSensitive ? 0 : wxRE_ICASE)))
        return nullptr;
    return regEx;
}

} // namespace KivPluginIm
