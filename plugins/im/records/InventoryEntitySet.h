/*
 * Makes one entity set class out of each description of columns. A description gives the type
 * name, the element name and the list of flag names, and the template registers a column with its
 * own bool for each name. The general columns come first, from the base class. The number of flags
 * follows from the list, so a flag is added by adding its name there.
 */
#pragma once

#include "plugins/im/records/EntitySet.h"

#include <array>

// The sets of the entity types that are not files. Each adds nothing but monitor flags, which are
// read and written by name through MonitoredColumns and SetMonitorFlags.

namespace KivPluginIm {

// Columns must offer kType, kElement and kFlags as compile-time constants, and each name in kFlags
// must begin with "monitor", or MonitoredColumns and SetMonitorFlags pass it over. The base
// class's defaults for hierarchical names stay in force: no search base and no expression.
template <class Columns>
class CSqlInventoryEntitySet : public CSqlEntitySet
{
public:
    KIV_ELEMENT_NAME(Columns::kElement)

    CSqlInventoryEntitySet()
    {
        // Name and bool are paired by position, and the order of the names becomes the order in
        // which MonitoredColumns returns them.
        for (size_t i = 0; i < m_flags.size(); ++i)
            AddAttribute(Columns::kFlags[i], m_flags[i]);
    }

    // The static form gives the type name without an object; GetEntityType gives the same name
    // through a base pointer.
    static constexpr const char* EntityType() { return Columns::kType; }
    const char* GetEntityType() const override { return EntityType(); }

private:
    // The braces start every flag as false. For groups the array has 4 elements, one for each name
    // in GroupSetColumns.
    std::array<bool, Columns::kFlags.size()> m_flags{};
};

// As an example, SetMonitorFlags with "members" and "subgroups" sets the last two flags and clears
// the first two, and MonitoredColumns then returns "monitorMembers" and "monitorSubGroups".
struct GroupSetColumns
{
    static constexpr const char* kType = "Group";
    static constexpr const char* kElement = "GroupSet";
    // The array's length and element type are deduced from the names, so there is no count to keep
    // in step.
    static constexpr std::array kFlags{"monitorDescription", "monitorGroup", "monitorMembers",
                                       "monitorSubGroups"};
};
using CSqlGroupEntitySet = CSqlInventoryEntitySet<GroupSetColumns>;
using CSqlGroupEntitySets = KivCore::ListOf<CSqlGroupEntitySet>;

// Names of several words are matched as one lower-case word: "monitorInstalledDate" answers to
// "installeddate".
struct InstalledSoftwareSetColumns
{
    static constexpr const char* kType = "InstalledSoftware";
    static constexpr const char* kElement = "InstalledSoftwareSet";
    static constexpr std::array kFlags{"monitorInstalledDate", "monitorInstallLocation",
                                       "monitorManufacturer",  "monitorName",
                                       "monitorParent",        "monitorSize",
                                       "monitorVersion"};
};
using CSqlInstalledSoftwareEntitySet = CSqlInventoryEntitySet<InstalledSoftwareSetColumns>;
using CSqlInstalledSoftwareEntitySets = KivCore::ListOf<CSqlInstalledSoftwareEntitySet>;

// Whole names are compared, so "process" sets monitorProcess and leaves monitorProcessId cleared.
struct PortSetColumns
{
    static constexpr const char* kType = "Port";
    static constexpr const char* kElement = "PortSet";
    static constexpr std::array kFlags{"monitorCreated", "monitorGroup",   "monitorListeners",
                                       "monitorPath",    "monitorProcess", "monitorProcessId",
                                       "monitorUser"};
};
using CSqlPortEntitySet = CSqlInventoryEntitySet<PortSetColumns>;
using CSqlPortEntitySets = KivCore::ListOf<CSqlPortEntitySet>;

// Some names, such as monitorGroup and monitorPath, stand in other sets too. That does no harm,
// since each class has its own flags and a lookup stays within one object.
struct ProcessSetColumns
{
    static constexpr const char* kType = "Process";
    static constexpr const char* kElement = "ProcessSet";
    static constexpr std::array kFlags{"monitorCommandLine", "monitorGroup",   "monitorParent",
                                       "monitorPath",        "monitorProcess", "monitorThreads",
                                       "monitorUser"};
};
using CSqlProcessEntitySet = CSqlInventoryEntitySet<ProcessSetColumns>;
using CSqlProcessEntitySets = KivCore::ListOf<CSqlProcessEntitySet>;

// All 21 entries are plain on or off flags, also those whose names speak of days: they choose
// whether an attribute is monitored and hold no number of days.
struct UserSetColumns
{
    static constexpr const char* kType = "User";
    static constexpr const char* kElement = "UserSet";
    static constexpr std::array kFlags{"monitorCannotChangePassword",
                                       "monitorDescription",
                                       "monitorDisabled",
                                       "monitorFullName",
                                       "monitorGroup",
                                       "monitorGroups",
                                       "monitorHomeDriveLetter",
                                       "monitorHomeFolder",
                                       "monitorLockedOut",
                                       "monitorLogonScript",
                                       "monitorLogonShell",
                                       "monitorPasswordExpiredDaysBeforeDisabled",
                                       "monitorPasswordExpiry",
                                       "monitorPasswordExpiryInDays",
                                       "monitorPasswordHasExpired",
                                       "monitorPasswordLastChanged",
                                       "monitorPasswordMinDaysBetweenChanges",
                                       "monitorPasswordNeverExpires",
                                       "monitorPasswordWarningDays",
                                       "monitorProfilePath",
                                       "monitorUser"};
};
using CSqlUserEntitySet = CSqlInventoryEntitySet<UserSetColumns>;
using CSqlUserEntitySets = KivCore::ListOf<CSqlUserEntitySet>;

} // namespace KivPluginIm
