/*
 * Registers the columns of the entity sets and treats those whose names begin with "monitor" as a
 * group of flags. MonitoredColumns and SetMonitorFlags walk the registered columns instead of
 * naming members, so they also serve the flags that derived classes add. A directory set
 * additionally compiles its expression once its columns are loaded.
 */
#include "plugins/im/records/EntitySet.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// This prefix alone makes a column a flag. Any other column named this way would be listed by
// MonitoredColumns and overwritten by SetMonitorFlags.
constexpr std::string_view kMonitorPrefix = "monitor";

bool IsMonitorFlag(const Attribute& column)
{
    return std::string_view(column.name).starts_with(kMonitorPrefix);
}

} // namespace

CSqlEntitySet::CSqlEntitySet()
{
    AddAttribute("entitySetId", m_entitySetId, Key);
    AddAttribute("integrityRuleId", m_integrityRuleId);
    AddAttribute("onChange", m_onChange);
}

const wxString& CSqlEntitySet::GetSearchBase() const
{
    // Static because the caller gets a reference, which must outlive the call.
    static const wxString none;
    return none;
}

std::vector<const char*> CSqlEntitySet::MonitoredColumns() const
{
    std::vector<const char*> names;
    for (const Attribute& column : Attributes())
        if (IsMonitorFlag(column) && column.GetNumber() != 0)
            names.push_back(column.name);
    // These are the columns' own name pointers, not copies of the text.
    return names;
}

void CSqlEntitySet::SetMonitorFlags(const WxStringSet& lowerCaseNames)
{
    for (Attribute& column : MutableAttributes()) {
        if (!IsMonitorFlag(column))
            continue;
        // The prefix has 7 letters, so "monitorSize" gives "Size" and then "size". The caller's
        // names must be in lower case already, and a name that fits no column is passed over.
        const wxString name = wxString(column.name + kMonitorPrefix.size()).Lower();
        column.SetNumber(lowerCaseNames.contains(name));
        // A cleared flag is a stored 0 too, not a missing value.
        column.isNull = false;
    }
}

CSqlDirectoryEntitySet::CSqlDirectoryEntitySet()
{
    AddAttribute("directory", m_directory);
    AddAttribute("directorySearchBase", m_directorySearchBase);
    AddAttribute("directoryRegEx", m_directoryRegEx);
    AddAttribute("followLinks", m_followLinks);
    AddAttribute("includeRemovable", m_includeRemovable);
    AddAttribute("monitorPermissions", m_monitorPermissions);
    AddAttribute("monitorCreated", m_monitorCreated);
    AddAttribute("monitorLastModified", m_monitorLastModified);
    AddAttribute("monitorLastAccessed", m_monitorLastAccessed);
    AddAttribute("monitorOwner", m_monitorOwner);
    AddAttribute("monitorGroup", m_monitorGroup);
    AddAttribute("monitorFlags", m_monitorFlags);
    AddAttribute("monitorFlagsAll", m_monitorFlagsAll);
    AddAttribute("monitorSymLinkPath", m_monitorSymLinkPath);
    AddAttribute("monitorInodeNumber", m_monitorInodeNumber);
    AddAttribute("monitorInodeGenerationNumber", m_monitorInodeGenerationNumber);
    AddAttribute("monitorDeviceNumber", m_monitorDeviceNumber);
    AddAttribute("operations", m_operations);
}

bool CSqlDirectoryEntitySet::EndElement()
{
    // The expression is a snapshot of the text at this moment: a later SetDirectoryRegEx changes
    // the text but not what GetSearchRegEx returns, until this runs again.
    m_searchRegEx = CompileRegEx(m_directoryRegEx, CaseRule::Default);
    return true;
}

// The directory set's constructor runs first, so a file set has all of its columns and these after
// them, which is also the order in which MonitoredColumns lists the flags.
CSqlFileEntitySet::CSqlFileEntitySet()
{
    AddAttribute("monitorSize", m_monitorSize);
    AddAttribute("monitorSha1", m_monitorSha1);
    AddAttribute("monitorSha256", m_monitorSha256);
    AddAttribute("monitorMd5", m_monitorMd5);
    AddAttribute("monitorBlocksAllocated", m_monitorBlocksAllocated);
    AddAttribute("monitorGrowing", m_monitorGrowing);
    AddAttribute("monitorShrinking", m_monitorShrinking);
}

} // namespace KivPluginIm
