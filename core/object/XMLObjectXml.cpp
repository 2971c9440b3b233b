#include "core/base/Log.h"
#include "core/object/XMLObject.h"
#include "core/object/XmlDocument.h"

namespace KivCore {

namespace {

constexpr const char* kTraceChannel = "kiv.xml";

wxString EscapeAttributeValue(const wxString& value)
{
    wxString escaped;
    for (const wchar_t character : AsWide(value)) {
        if (character < L' ' || character == L'"' || character == L'&' || character == L'<')
            escaped += Format("&#%d;", character);
        else
            escaped += character;
    }
    return escaped;
}

} // namespace

bool XMLObject::FromXML(const wxXmlNode& element)
{
    if (!element.GetName().IsSameAs(GetElementName(), false))
        return false;
    SetToDefaults();
    Parse(element);
    return true;
}

bool XMLObject::FromXML(std::string_view document)
{
    try {
        return FromXML(*ParseXml(document));
    } catch (const XmlError& error) {
        KIV_TRACE(kTraceChannel, "Malformed %s at line %d: %s", GetElementName(), error.Line(),
                  error.what());
        return false;
    }
}

void XMLObject::Parse(const wxXmlNode& element)
{
    m_elementWasParsed = true;
    for (const wxXmlAttribute* given = element.GetAttributes(); given; given = given->GetNext())
        ParseAttribute(given->GetName(), given->GetValue());

    for (const wxXmlNode* childElement : ChildElements(element)) {
        if (XMLObject* child = FindChildElement(childElement->GetName()))
            child->Parse(*childElement);
        else
            OnUnhandledChildElement(childElement->GetName());
    }
    EndElement();
}

void XMLObject::ParseAttribute(const wxString& name, const wxString& value)
{
    for (Attribute& attribute : m_attributes) {
        if (name.IsSameAs(attribute.name, false)) {
            if (!attribute.Parse(value))
                KIV_TRACE(kTraceChannel, "Ignoring %s=\"%s\" of %s", name, value, GetElementName());
            return;
        }
    }
    OnUnhandledAttribute(name, value);
}

XMLObject* XMLObject::FindChildElement(const wxString& name)
{
    for (XMLObject* child : m_children) {
        if (child->IsInline()) {
            if (XMLObject* item = child->FindChildElement(name))
                return item;
        } else if (name.IsSameAs(child->GetElementName(), false)) {
            return child;
        }
    }
    return nullptr;
}

void XMLObject::OnUnhandledAttribute(const wxString& name, const wxString&)
{
    KIV_TRACE(kTraceChannel, "Unhandled attribute %s of %s", name, GetElementName());
}

void XMLObject::OnUnhandledChildElement(const wxString& name)
{
    KIV_TRACE(kTraceChannel, "Unhandled element %s in %s", name, GetElementName());
}

wxString XMLObject::toString(bool indented) const
{
    wxString xml;
    ToXML(xml, indented, 0);
    return xml.Trim();
}

void XMLObject::ToXML(wxString& xml, bool indented, size_t depth) const
{
    const auto printChildren = [&](size_t childDepth) {
        EnumChildObjects([&](const XMLObject& child) {
            child.ToXML(xml, indented, childDepth);
            return true;
        });
    };
    if (IsInline())
        return printChildren(depth);

    const wxString indent(L' ', indented ? 2 * depth : 0);
    const wxString lineEnd = indented ? "\n" : "";
    xml << indent << '<' << FromUtf8(GetElementName());
    for (const Attribute& attribute : m_attributes)
        if (!attribute.isNull)
            xml += Format(" %s=\"%s\"", attribute.name, EscapeAttributeValue(attribute.ToText()));

    if (HasChildElements()) {
        xml << '>' << lineEnd;
        printChildren(depth + 1);
        xml << indent << "</" << FromUtf8(GetElementName()) << '>' << lineEnd;
    } else {
        xml << "/>" << lineEnd;
    }
}

} // namespace KivCore
