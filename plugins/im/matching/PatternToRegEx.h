#pragma once

#include <wx/filename.h>

namespace KivPluginIm {

enum class PatternForm
{
    // An include or exclude pattern: relative, and separated by "/" on every host.
    Pattern,
    // The base of a set, in the host's format. The expression also matches what lies below it.
    DirectoryBase
};

// The anchored regular expression for a path pattern, in which "*" is any run within a component,
// "?" one character, a component "**" any number of directories, and a backslash escapes. Only sets
// with hierarchical names have expressions. Every pattern has a translation.
wxString PatternToRegEx(const wxString& pattern, PatternForm form, wxPathFormat hostFormat);

// The one character that separates the components of a path.
wxString GetPathSeparatorString(wxPathFormat hostFormat);

} // namespace KivPluginIm
