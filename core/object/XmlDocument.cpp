#include "core/object/XmlDocument.h"

#include "core/base/Log.h"

#include <wx/mstream.h>

#include <algorithm>

namespace KivCore {

namespace {

constexpr int kMaxDepth = 100;

// The length of the comment, character data, instruction or tag that `markup` begins with.
size_t MarkupLength(std::string_view markup)
{
    constexpr std::pair<std::string_view, std::string_view> kOpaque[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& [open, close] : kOpaque)
        if (markup.starts_with(open))
            return std::min(markup.find(close, open.size()), markup.size() - 1) + 1;

    char quote = 0;
    for (size_t i = 1; i < markup.size(); ++i) {
        if (quote != 0)
            quote = markup[i] == quote ? '\0' : quote;
        else if (markup[i] == '"' || markup[i] == '\'')
            quote = markup[i];
        else if (markup[i] == '>' || markup[i] == '[')
            return i + 1;
    }
    return markup.size();
}

// The library frees a tree by recursion, also one that it has failed to finish, so the depth must
// be known beforehand. Declared entities and wide encodings could hide it.
void CheckNesting(std::string_view document)
{
    const auto refuse = [&](const char* reason, size_t position) {
        const auto lineEnds = std::ranges::count(document.substr(0, position), '\n');
        throw XmlError(reason, static_cast<int>(lineEnds) + 1);
    };
    if (const size_t nul = document.find('\0'); nul != std::string_view::npos)
        refuse("NUL character; the encoding must be UTF-8", nul);

    int depth = 0;
    for (size_t position = 0;
         (position = document.find('<', position)) != std::string_view::npos;) {
        const std::string_view markup =
            document.substr(position, MarkupLength(document.substr(position)));
        if (markup.starts_with("<!ENTITY"))
            refuse("entity declarations are not supported", position);
        else if (markup.starts_with("</"))
            --depth;
        else if (!markup.starts_with("<!") && !markup.starts_with("<?") && !markup.ends_with("/>"))
            ++depth;
        if (depth > kMaxDepth)
            refuse("elements are nested too deeply", position);
        position += markup.size();
    }
}

// The library's message reads: XML parsing error: 'REASON' at line N
XmlError ErrorFromMessage(const wxString& message)
{
    const wxString reason = message.AfterFirst('\'').BeforeLast('\'');
    const auto line = static_cast<int>(LeadingInteger(message.AfterLast(' ')));
    return {reason.empty() ? "malformed document" : ToUtf8(reason), std::max(line, 1)};
}

} // namespace

std::unique_ptr<wxXmlNode> ParseXml(std::string_view document)
{
    CheckNesting(document);

    wxMemoryInputStream stream(document.data(), document.size());
    wxXmlDocument parsed;
    bool loaded = false;
    const wxString message = InterceptLibraryLog([&] { loaded = parsed.Load(stream); });
    if (!loaded || !parsed.GetRoot())
        throw ErrorFromMessage(message);
    return std::unique_ptr<wxXmlNode>(parsed.DetachRoot());
}

std::vector<const wxXmlNode*> ChildElements(const wxXmlNode& element)
{
    std::vector<const wxXmlNode*> elements;
    for (const wxXmlNode* child = element.GetChildren(); child; child = child->GetNext())
        if (child->GetType() == wxXML_ELEMENT_NODE)
            elements.push_back(child);
    return elements;
}

} // namespace KivCore
