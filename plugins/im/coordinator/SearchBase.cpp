#include "plugins/im/coordinator/SearchBase.h"

#include "plugins/im/matching/PatternToRegEx.h"

#include <wx/tokenzr.h>

#include <vector>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr int kMaxReferences = 32;

struct Reference
{
    size_t position;
    size_t length;
    wxString name;
};

// The first "${name}" whose name is not empty and holds no brace.
std::optional<Reference> FindReference(const wxString& text)
{
    for (size_t start = text.find("${"); start != wxString::npos;
         start = text.find("${", start + 2)) {
        const size_t name = start + 2;
        const size_t end = text.find_first_of("{}", name);
        if (end != wxString::npos && end > name && text[end] == '}')
            return Reference{start, end + 1 - start, text.substr(name, end - name)};
    }
    return std::nullopt;
}

// Returns the name of the variable that it could not expand, if any.
std::optional<wxString> ExpandReferences(const CDom& dom, wxString& text)
{
    for (int count = 0; count < kMaxReferences; ++count) {
        const auto reference = FindReference(text);
        if (!reference)
            break;
        std::optional<wxString> value = wxString();
        if (wxString variable; reference->name.StartsWith("env.", &variable)) {
            if (dom.IsProtectingWindows())
                variable.MakeUpper();
            value = dom.EnvGet(variable);
            if (!value)
                return variable;
        }
        text.replace(reference->position, reference->length, *value);
    }
    return std::nullopt;
}

struct AbsolutePath
{
    wxString volume; // "c:" or "\\server"; empty in the Unix format
    std::vector<wxString> components;
};

std::optional<wxString> WindowsVolume(const wxString& text)
{
    if (text.StartsWith("\\\\")) {
        const wxString volume = text.substr(0, text.find_first_of("\\/", 2));
        if (volume.length() > 2 && !text.Contains(":"))
            return volume;
    } else if (text.length() > 2 && wxIsalpha(text[0]) && text[1] == ':' && text.Freq(':') == 1 &&
               (text[2] == '\\' || text[2] == '/')) {
        return text.Left(2);
    }
    return std::nullopt;
}

std::optional<AbsolutePath> ParseAbsolutePath(const wxString& text, bool windows)
{
    AbsolutePath path;
    if (windows) {
        const auto volume = WindowsVolume(text);
        if (!volume)
            return std::nullopt;
        path.volume = *volume;
    } else if (!text.StartsWith("/")) {
        return std::nullopt;
    }

    for (const wxString& component :
         wxStringTokenize(text.Mid(path.volume.length()), windows ? "\\/" : "/", wxTOKEN_STRTOK)) {
        if (component == "..") {
            if (path.components.empty())
                return std::nullopt;
            path.components.pop_back();
        } else if (component != ".") {
            path.components.push_back(component);
        }
    }
    return path;
}

bool HasWildcard(const wxString& component)
{
    for (size_t at = component.find_first_of("*?"); at != wxString::npos;
         at = component.find_first_of("*?", at + 1)) {
        if (at == 0 || component[at - 1] != '\\')
            return true;
    }
    return false;
}

} // namespace

SearchBase ResolveSearchBase(const CDom& dom, const wxString& base, wxPathFormat format)
{
    wxString text = base;
    if (const auto missing = ExpandReferences(dom, text))
        return {.outcome = SearchBase::Outcome::MissingVariable, .missingVariable = *missing};

    const bool windows = format == wxPATH_DOS;
    const auto path = ParseAbsolutePath(windows ? text.Lower() : text, windows);
    if (!path)
        return {};

    const wxString separator = GetPathSeparatorString(format);
    wxString fixed;
    wxString wild;
    for (const wxString& component : path->components) {
        if (HasWildcard(component))
            wild += separator + component;
        else if (wild.empty())
            fixed += separator + component;
        else
            return {};
    }
    return {.outcome = SearchBase::Outcome::Accepted,
            .directory = path->volume + (fixed.empty() ? separator : fixed),
            .wildcardPath = wild.empty() ? wild : path->volume + fixed + wild};
}

} // namespace KivPluginIm
