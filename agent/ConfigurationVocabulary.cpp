/*
 * Finds the names in a configuration document that nothing understands. The constants form a tree
 * of Vocabulary records, from the leaves up to kSecurityConfiguration, that says what each element
 * may hold. NameCheck walks the document and this tree side by side, collects a note for each
 * unknown name, and throws XmlError for a misplaced rule. Names are compared without regard to
 * case.
 */
#include "agent/ConfigurationVocabulary.h"

#include "core/base/Format.h"

#include <algorithm>

namespace KivAgent {

using namespace KivCore;

namespace {

// What an element may hold. Where the module checks the other names itself, they are its business.
struct Vocabulary
{
    std::vector<const wchar_t*> attributes;
    // The pointers refer to other constants here, so a record has to be declared before the one
    // that lists it.
    std::vector<std::pair<const wchar_t*, const Vocabulary*>> children;
    // When set, the list of attributes is not consulted at all.
    bool moduleChecksAttributes = false;
    // Silences only the note on an unknown child. The child is still walked, and a misplaced rule
    // in it still throws.
    bool moduleChecksChildren = false;
};

// The module itself warns of what else a rule holds, of the other attributes of a set and of an
// <Include> or <Exclude>, where they are features, and of the names in <Attributes>.
const Vocabulary kKey{.attributes = {L"pattern"}};
const Vocabulary kOperation{.attributes = {L"types"}};
// Any attribute passes, but a child other than <Key> is noted: <Include a="1"><Kee/></Include>
// gives one note, for <Kee>.
const Vocabulary kIncludeOrExclude{.children = {{L"Key", &kKey}}, .moduleChecksAttributes = true};
const Vocabulary kAttributes{.moduleChecksChildren = true};
const Vocabulary kEntitySet{.children = {{L"Operation", &kOperation},
                                         {L"Include", &kIncludeOrExclude},
                                         {L"Exclude", &kIncludeOrExclude},
                                         {L"Attributes", &kAttributes}},
                            .moduleChecksAttributes = true};
// The reverse of a set: the attributes are checked here, and a child that is not listed is left to
// the module.
const Vocabulary kRule{.attributes = {L"id", L"name", L"allowOnChange", L"confidential", L"hash",
                                      L"identifier", L"severity", L"type"},
                       .children = {{L"DirectorySet", &kEntitySet},
                                    {L"FileSet", &kEntitySet},
                                    {L"GroupSet", &kEntitySet},
                                    {L"InstalledSoftwareSet", &kEntitySet},
                                    {L"PortSet", &kEntitySet},
                                    {L"ProcessSet", &kEntitySet},
                                    {L"UserSet", &kEntitySet}},
                       .moduleChecksChildren = true};
const Vocabulary kRules{.children = {{L"IntegrityRule", &kRule}}};
const Vocabulary kAgentConfiguration{
    .attributes = {L"systemIntegrityAllowOnChange", L"systemIntegrityOnchangeBackoffMinMS",
                   L"systemIntegrityOnchangeBackoffMaxMS", L"systemIntegrityFreeMbMin",
                   L"systemIntegrityCPULimit", L"systemIntegrityEventMode",
                   L"contentShortHandMapping"}};
// Lists no attributes and leaves none to the module, so any attribute of the root is noted. The
// same holds for <IntegrityRules>.
const Vocabulary kSecurityConfiguration{
    .children = {{L"AgentConfiguration", &kAgentConfiguration}, {L"IntegrityRules", &kRules}}};

bool IsSameName(const wxString& name, const wchar_t* known)
{
    return name.CmpNoCase(known) == 0;
}

// Gives null for a name that is not listed, which Check takes as an element that nothing reads.
const Vocabulary* FindChild(const Vocabulary& vocabulary, const wxString& name)
{
    const auto found = std::ranges::find_if(
        vocabulary.children, [&](const auto& child) { return IsSameName(name, child.first); });
    return found == vocabulary.children.end() ? nullptr : found->second;
}

// Gathers the notes in m_names during one recursive walk. An element's attributes are checked
// before its children, and the children in turn, which gives document order.
class NameCheck
{
public:
    // `vocabulary` is null for an element that nothing reads.
    void Check(const wxXmlNode& element, const Vocabulary* vocabulary)
    {
        // Below an unread element nothing more is noted; the walk goes on only to find misplaced
        // rules.
        if (vocabulary && !vocabulary->moduleChecksAttributes)
            CheckAttributes(element, *vocabulary);
        for (const wxXmlNode* child : ChildElements(element)) {
            const Vocabulary* known =
                vocabulary ? FindChild(*vocabulary, child->GetName()) : nullptr;
            // Stands before the test of moduleChecksChildren, so a rule nested in another rule
            // throws too, although kRule leaves unknown children to the module.
            if (!known && IsSameName(child->GetName(), L"IntegrityRule"))
                throw XmlError(ToBytes(Format("the rule stands in <%s>, not in <IntegrityRules>",
                                              element.GetName())),
                               child->GetLineNumber());
            if (!known && vocabulary && !vocabulary->moduleChecksChildren)
                Note(*child, "unknown element in <%s>: <%s>", element.GetName(), child->GetName());
            Check(*child, known);
        }
    }

    // Moves the notes out, so it is to be called once, after the walk.
    std::vector<IgnoredPart> TakeNames() { return std::move(m_names); }

private:
    void CheckAttributes(const wxXmlNode& element, const Vocabulary& vocabulary)
    {
        for (const auto* given = element.GetAttributes(); given; given = given->GetNext()) {
            const wxString& name = given->GetName();
            // For an empty list none_of is true, so each attribute given is noted.
            if (std::ranges::none_of(vocabulary.attributes,
                                     [&](const wchar_t* known) { return IsSameName(name, known); }))
                Note(element, "unknown attribute of <%s>: %s", element.GetName(), name);
        }
    }

    template <class... Arguments>
    void Note(const wxXmlNode& element, std::string_view format, const Arguments&... arguments)
    {
        m_names.push_back({element.GetLineNumber(), Format(format, arguments...)});
    }

    std::vector<IgnoredPart> m_names;
};

} // namespace

std::vector<IgnoredPart> FindUnknownNames(const wxXmlNode& root)
{
    NameCheck check;
    // The name of the root itself is not compared here; Prepare does that before it calls this
    // function.
    check.Check(root, &kSecurityConfiguration);
    return check.TakeNames();
}

} // namespace KivAgent
