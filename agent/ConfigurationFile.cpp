/*
 * Turns a configuration file into a checked XML tree and counts the sets in such a tree that are
 * watched in real time. ReadConfigurationFile parses the text and hands the root to Prepare, which
 * checks names, sections and rule ids, fills in missing hashes in place and returns the parts to
 * warn of. The helpers throw XmlError with a line number, and ReadConfigurationFile turns that
 * into a Failure that also names the file.
 */
#include "agent/ConfigurationFile.h"

#include "agent/ConfigurationVocabulary.h"
#include "agent/Failure.h"
#include "core/base/Digest.h"
#include "core/base/Encoding.h"
#include "core/base/File.h"
#include "core/host/Configuration.h"

#include <algorithm>
#include <climits>
#include <map>

namespace KivAgent {

using namespace KivCore;

namespace {

template <class... Arguments>
[[noreturn]] void Reject(const wxXmlNode& element, std::string_view format,
                         const Arguments&... arguments)
{
    throw XmlError(ToBytes(Format(format, arguments...)), element.GetLineNumber());
}

bool IsNamed(const wxXmlNode& element, const wchar_t* name)
{
    return element.GetName().CmpNoCase(name) == 0;
}

void ExpectName(const wxXmlNode& element, const wchar_t* name)
{
    if (!IsNamed(element, name))
        Reject(element, "expected <%s>, found <%s>", wxString(name), element.GetName());
}

// Feeds the name, the attributes and then the child elements to the digest, depth first. The map
// sorts the attributes by name, so their order in the file does not matter. The closing mark shows
// where the children end: <A x="1"><B/></A> gives "<A", "x=1", "<B", ">", ">", which differs from
// B standing after A.
void AddToDigest(Digest& digest, const wxXmlNode& element)
{
    std::map<std::string, std::string> attributes;
    for (const auto* next = element.GetAttributes(); next; next = next->GetNext())
        attributes.emplace(ToUtf8(next->GetName()), ToUtf8(next->GetValue()));

    digest.UpdateWithValue('<' + ToUtf8(element.GetName()));
    for (const auto& [name, value] : attributes)
        digest.UpdateWithValue(name + '=' + value);
    for (const wxXmlNode* child : ChildElements(element))
        AddToDigest(digest, *child);
    digest.UpdateWithValue(">");
}

void SupplyHash(wxXmlNode& rule)
{
    if (!FindAttribute(rule, L"hash").value_or(L"").empty())
        return;
    Digest digest("sha256");
    AddToDigest(digest, rule);
    // An empty hash counts as missing but is still an attribute, so it goes first, lest the rule
    // end up with two.
    rule.DeleteAttribute(L"hash");
    rule.AddAttribute(L"hash", toHexString(digest.Finish()));
}

long long RuleId(const wxXmlNode& rule)
{
    const auto text = FindAttribute(rule, L"id");
    if (!text)
        Reject(rule, "the rule has no id");
    // Only digits pass, so "+5" and " 5" are refused whatever ParseInteger would accept. "0"
    // passes here and fails the range check below.
    const bool isDecimal =
        !text->empty() && text->find_first_not_of(L"0123456789") == wxString::npos;
    const auto id = isDecimal ? ParseInteger(*text) : std::nullopt;
    if (!id || *id < 1 || *id > INT_MAX)
        Reject(rule, "the rule id \"%s\" is not a number from 1 to %d", *text, INT_MAX);
    return *id;
}

void PrepareRules(const wxXmlNode& rules)
{
    std::map<long long, int> lineOfId;
    for (wxXmlNode* rule = rules.GetChildren(); rule; rule = rule->GetNext()) {
        // The sibling chain also holds text and comment nodes, which ExpectName would reject.
        if (rule->GetType() != wxXML_ELEMENT_NODE)
            continue;
        ExpectName(*rule, L"IntegrityRule");
        const auto [first, isNew] = lineOfId.emplace(RuleId(*rule), rule->GetLineNumber());
        if (!isNew)
            Reject(*rule, "the rule id %d is already used in line %d", first->first, first->second);
        SupplyHash(*rule);
    }
}

// Returns what is not understood.
std::vector<IgnoredPart> Prepare(const wxXmlNode& root)
{
    ExpectName(root, L"SecurityConfiguration");
    auto ignored = FindUnknownNames(root);
    const auto sections = ChildElements(root);
    bool hasRules = false;
    bool hasSettings = false;
    for (const wxXmlNode* section : sections) {
        // std::exchange gives the old value, so the first section passes and each later one is
        // noted.
        if (IsNamed(*section, L"AgentConfiguration") && std::exchange(hasSettings, true))
            ignored.push_back(
                {section->GetLineNumber(), L"only the first <AgentConfiguration> is read"});
        if (!IsNamed(*section, L"IntegrityRules"))
            continue;
        if (std::exchange(hasRules, true))
            Reject(*section, "there is more than one <IntegrityRules>");
        PrepareRules(*section);
    }
    // A root without child elements is accepted as it is; one that has sections must have the
    // rules among them.
    if (!hasRules && !sections.empty())
        Reject(root, "there is no <IntegrityRules>");
    // The notes on sections were appended after those of the name check, so they are merged by
    // line here. Parts on the same line keep their order.
    std::ranges::stable_sort(ignored, {}, &IgnoredPart::line);
    return ignored;
}

// An attribute that does not parse has its default, as in the module.
bool IsTrue(const wxXmlNode& element, const wchar_t* name, bool byDefault)
{
    return ParseTruth(FindAttribute(element, name).value_or(L"")).value_or(byDefault);
}

} // namespace

std::unique_ptr<wxXmlNode> ReadConfigurationFile(const wxString& path)
{
    const auto document = ReadWholeFile(path);
    if (!document)
        throw Failure("cannot read the configuration %s: %s", path, SystemErrorText(errno));
    try {
        auto root = ParseXml(*document);
        // Prepare has gone through the whole document before the first warning is logged, so a
        // rejected file gives no warnings of ignored parts.
        for (const auto& [line, description] : Prepare(*root))
            LogWarning("%s:%d: %s", path, line, description);
        return root;
    } catch (const XmlError& error) {
        throw Failure("%s:%d: %s", path, error.Line(), error.what());
    }
}

int CountRealtimeSets(const wxXmlNode& rules, const wxString& setName)
{
    int count = 0;
    for (const wxXmlNode* rule : ChildElements(rules)) {
        // The defaults are opposite: a rule has to opt in, a set has to opt out. A rule that
        // allows it and holds two sets of the name, one of them opted out, adds 1.
        if (!IsTrue(*rule, L"allowOnChange", false))
            continue;
        for (const wxXmlNode* set : ChildElements(*rule)) {
            if (set->GetName().CmpNoCase(setName) == 0 && IsTrue(*set, L"onChange", true))
                ++count;
        }
    }
    return count;
}

} // namespace KivAgent
