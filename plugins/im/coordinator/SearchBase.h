#pragma once

#include "core/host/Dom.h"

#include <wx/filename.h>

namespace KivPluginIm {

// Where the scan of a directory or file set starts, worked out from the set's "base".
struct SearchBase
{
    enum class Outcome
    {
        Accepted,
        MissingVariable,
        Invalid
    };

    bool IsAccepted() const { return outcome == Outcome::Accepted; }

    Outcome outcome = Outcome::Invalid;
    wxString missingVariable;
    wxString directory;    // the base up to its first component with a wildcard
    wxString wildcardPath; // the whole base where it has such a component, else empty
};

// Expands the ${env.NAME} references of `base` and resolves "." and "..". The result must be an
// absolute path, and after a component with a wildcard every component must have one.
SearchBase ResolveSearchBase(const KivCore::CDom& dom, const wxString& base, wxPathFormat format);

} // namespace KivPluginIm
