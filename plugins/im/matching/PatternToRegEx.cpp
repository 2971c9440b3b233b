/*
 * Translates a path pattern into an anchored regular expression. A few fixed patterns come
 * straight from a table; the rest are folded to lower case on a DOS host, rid of leading
 * separators and repeated "**" components, and split into volume, components and tail. Each piece
 * is turned into expression text written with "/", and the host's separator goes in last. The
 * pieces are views into the pattern, so they are taken afresh once it has been edited.
 */
#include "plugins/im/matching/PatternToRegEx.h"

#include "core/base/Log.h"
#include "plugins/im/matching/Wildcard.h"
#include "plugins/im/stats/HostNames.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Expressions are written with "/" here, and get the host's separator at the end.
struct Translation
{
    TextView pattern;
    const wchar_t* expression;
};

constexpr const wchar_t* kAnyDirectories = L"([^/]*/)*";

constexpr Translation kWholePatterns[] = {
    {L"", L"^$"},     {L"/", L"^$"},    {L"**", L".*"},
    {L"**/*", L".*"}, {L"*/**", L".*"}, {L"**/", L"^([^/]*/)*$"},
};

constexpr Translation kTails[] = {
    {L"*/**", L".*"},        {L"/**", L"(/.*)*"},       {L"/**/*", L"(/.*)*"},
    {L"/**/", L"([^/]*/)+"}, {L"/**/*/", L"([^/]*/)+"},
};

// An odd number of backslashes at the end leaves one that escapes what follows; an even number is
// made of escaped pairs. For text of nothing but backslashes, npos + 1 wraps to 0 and the whole
// length counts.
bool EndsInEscape(TextView text)
{
    const size_t backslashes = text.size() - (text.find_last_not_of(L'\\') + 1);
    return backslashes % 2 == 1;
}

const wchar_t* TakeTail(TextView& path, bool backslashEscapes)
{
    for (const auto& [suffix, expression] : kTails) {
        if (!path.ends_with(suffix))
            continue;
        const TextView rest = path.substr(0, path.size() - suffix.size());
        if (backslashEscapes && suffix.starts_with(L'*') && EndsInEscape(rest))
            continue;
        path = rest;
        return expression;
    }
    return L"";
}

// An escaped character is taken literally and gets a backslash only if the expression needs one:
// "\*" stays "\*", but "\a" becomes "a". A backslash at the very end is dropped.
void AppendComponent(wxString& body, TextView component)
{
    constexpr TextView kSpecial = L"$().[]^{}+|*?\\";
    bool escaped = false;
    for (const wchar_t character : component) {
        if (!escaped && character == L'\\') {
            escaped = true;
            continue;
        }
        if (!escaped && character == L'*')
            body += L"([^/]*)";
        else if (!escaped && character == L'?')
            body += L"([^/]{1})";
        else if (kSpecial.find(character) != TextView::npos)
            body.append(1, L'\\').append(1, character);
        else
            body += character;
        escaped = false;
    }
}

// Takes the drive or the UNC server from the front of a Windows path.
wxString TakeVolume(TextView& path)
{
    wxString volume;
    if (path.starts_with(L"//")) {
        path.remove_prefix(2);
        volume = L"//";
        AppendComponent(volume, TakeComponent(path, L'/'));
    } else if (path.find(L':') != TextView::npos) {
        // For "c:/x" this takes "c:" and leaves "/x", whose empty first component AppendComponents
        // skips.
        AppendComponent(volume, TakeComponent(path, L':'));
        volume += L':';
    }
    return volume;
}

// Returns whether a separator is due before anything that follows.
bool AppendComponents(wxString& body, TextView path)
{
    bool separatorDue = !body.empty();
    while (!path.empty()) {
        const TextView component = TakeComponent(path, L'/');
        if (component.empty())
            continue;
        if (separatorDue)
            body += L'/';
        if (component == L"**")
            body += kAnyDirectories;
        else
            AppendComponent(body, component);
        separatorDue = component != L"**" && !body.empty();
    }
    return separatorDue;
}

// Makes one of each run of "**" components. The stars of "**/**.log" are no such run.
void CollapseAnyDirectories(wxString& pattern)
{
    pattern = L'/' + pattern + L'/';
    while (pattern.Replace(L"/**/**/", L"/**/") > 0) {
    }
    pattern = pattern.substr(1, pattern.length() - 2);
}

wxString Translate(wxString pattern, PatternForm form, bool windowsHost)
{
    CollapseAnyDirectories(pattern);
    pattern.erase(0, pattern.find_first_not_of(L'/'));
    // As a component, a lone "**" would stand for directories only, and match no key at all.
    if (form == PatternForm::Pattern && AsWide(pattern) == L"**")
        return L".*";

    const bool windowsPath = windowsHost && form == PatternForm::DirectoryBase;
    TextView rest = AsWide(pattern);
    const wchar_t* tail = TakeTail(rest, !windowsPath);
    pattern.Truncate(rest.size());
    if (windowsPath)
        pattern.Replace(L"\\", L"/");

    TextView path = AsWide(pattern);
    wxString body = windowsPath ? TakeVolume(path) : wxString();
    const bool separatorDue = AppendComponents(body, path);
    // The leading slashes were erased above, so one is put back for other hosts: "/etc/" becomes
    // "^/etc(/.+)?$", which fits "/etc" and "/etc/passwd" but not "/etcetera".
    if (form == PatternForm::DirectoryBase)
        body = (windowsHost ? L"" : L"/") + body + L"(/.+)?";
    else if (separatorDue && path.ends_with(L'/'))
        body += L'/';
    return L"^" + body + tail + L"$";
}

wxString WithHostSeparator(wxString expression, bool windowsHost)
{
    // A literal backslash takes two characters in an expression, so "[^/]" becomes "[^\\]".
    if (windowsHost)
        expression.Replace(L"/", L"\\\\");
    return expression;
}

} // namespace

wxString PatternToRegEx(const wxString& pattern, PatternForm form, wxPathFormat hostFormat)
{
    const bool windowsHost = hostFormat == wxPATH_DOS;
    for (const auto& [whole, expression] : kWholePatterns) {
        if (AsWide(pattern) == whole)
            return WithHostSeparator(expression, windowsHost);
    }

    const wxString folded = windowsHost ? pattern.Lower() : pattern;
    KIV_TRACE(Channel::kImThread, "PatternToRegEx() - pattern is '%s'", folded);
    wxString expression = WithHostSeparator(Translate(folded, form, windowsHost), windowsHost);
    KIV_TRACE(Channel::kImThread, "                   regex is '%s'", expression);
    return expression;
}

wxString GetPathSeparatorString(wxPathFormat hostFormat)
{
    return wxFileName::GetPathSeparator(hostFormat);
}

} // namespace KivPluginIm
