#include "plugins/im/model/EntitySetTypes.h"

#include "plugins/im/model/Platform.h"

namespace KivPluginIm {

CFileOrDirSet::CFileOrDirSet()
{
    AddAttribute("followLinks", m_followLinks);
    AddAttribute("includeRemovable", m_includeRemovable);
}

wxString CFileOrDirSet::GetCommonStandardAttributes()
{
    return "created,group,lastModified,owner,permissions," +
           PlatformSpecificString("flags,", nullptr);
}

wxString CFileOrDirSet::GetCommonOtherAttributes()
{
    return "lastAccessed," +
           PlatformSpecificString("flagsAll,", "deviceNumber,inodeGenerationNumber,inodeNumber,");
}

wxString CDirSet::GetStandardAttributes() const
{
    return GetCommonStandardAttributes() + "symLinkPath,";
}

wxString CDirSet::GetAllowedAttributes() const
{
    return GetStandardAttributes() + GetCommonOtherAttributes();
}

wxString CFileSet::GetStandardAttributes() const
{
    return GetCommonStandardAttributes() + s_OurStandardAttributes;
}

wxString CFileSet::GetAllowedAttributes() const
{
    return GetCommonStandardAttributes() + GetCommonOtherAttributes() + s_OurOtherAttributes +
           s_OurStandardAttributes;
}

wxString CFileSet::GetAllowedFeatures() const
{
    return "executable," + CFileOrDirSet::GetAllowedFeatures();
}

wxString CGroupSet::GetStandardAttributes() const
{
    return "group,members," + PlatformSpecificString("subGroups,", nullptr);
}

wxString CGroupSet::GetAllowedAttributes() const
{
    return "group,members," + PlatformSpecificString("description,subGroups,", nullptr);
}

wxString CInstalledSoftwareSet::GetStandardAttributes() const
{
    return "installedDate,version,";
}

wxString CInstalledSoftwareSet::GetAllowedAttributes() const
{
    return "manufacturer,version,installedDate,size," +
           PlatformSpecificString("installLocation,name,parent,", nullptr);
}

wxString CInstalledSoftwareSet::GetAllowedFeatures() const
{
    return "manufacturer," + PlatformSpecificString("name,", nullptr);
}

wxString CPortSet::GetStandardAttributes() const
{
    return GetAllowedAttributes();
}

wxString CPortSet::GetAllowedAttributes() const
{
    return "group,listeners,path,process,processId,user," +
           PlatformSpecificString("created,", nullptr);
}

wxString CPortSet::GetAllowedFeatures() const
{
    return "group,path,process,user,";
}

wxString CProcessSet::GetStandardAttributes() const
{
    return "commandLine,group,parent,path,process,user,";
}

wxString CProcessSet::GetAllowedAttributes() const
{
    return "commandLine,group,parent,path,process,threads,user,";
}

wxString CProcessSet::GetAllowedFeatures() const
{
    return "commandLine,group,path,user,";
}

wxString CUserSet::GetStandardAttributes() const
{
    return "cannotChangePassword,disabled,groups,homeFolder,passwordHasExpired,"
           "passwordLastChanged,passwordNeverExpires,user," +
           PlatformSpecificString(
               "logonScript,profilePath,",
               "group,logonShell,passwordExpiryInDays,passwordMinDaysBetweenChanges,");
}

wxString CUserSet::GetAllowedAttributes() const
{
    return "cannotChangePassword,disabled,fullName,groups,homeFolder,lockedOut,"
           "passwordHasExpired,passwordLastChanged,passwordNeverExpires,user," +
           PlatformSpecificString(
               "description,homeDriveLetter,logonScript,profilePath,",
               "group,logonShell,passwordExpiredDaysBeforeDisabled,passwordExpiry,"
               "passwordExpiryInDays,passwordMinDaysBetweenChanges,passwordWarningDays,");
}

wxString CUserSet::GetAllowedFeatures() const
{
    return "disabled,group,lockedOut,passwordHasExpired,passwordNeverExpires,";
}

wxString CRegistryKeySet::GetStandardAttributes() const
{
    return "group,lastModified,owner,permissions,";
}

wxString CRegistryKeySet::GetAllowedAttributes() const
{
    return "class,group,lastModified,owner,permissions,securityDescriptorSize,";
}

wxString CRegistryValueSet::GetStandardAttributes() const
{
    return "contents,size,type,";
}

wxString CRegistryValueSet::GetAllowedAttributes() const
{
    return "contents,md5,sha1,sha256,size,type,";
}

wxString CServiceSet::GetStandardAttributes() const
{
    return "binaryPathName,dependsOn,description,firstFailure,group,loadOrderGroup,logOnAs,owner,"
           "permissions,processId,resetFailCountAfter,runProgram,secondFailure,startType,state,"
           "subsequentFailures,";
}

wxString CServiceSet::GetAllowedAttributes() const
{
    return "binaryPathName,dependsOn,description,displayName,firstFailure,group,loadOrderGroup,"
           "logOnAs,owner,permissions,processId,rebootMessage,resetFailCountAfter,runProgram,"
           "secondFailure,startType,state,subsequentFailures,";
}

wxString CServiceSet::GetAllowedFeatures() const
{
    return "state,";
}

CWqlSet::CWqlSet()
{
    AddAttribute("namespace", m_namespace);
    AddAttribute("wql", m_wql);
    AddAttribute("provider", m_provider);
    AddAttribute("timeout", m_timeout);
}

wxString CWqlSet::GetStandardAttributes() const
{
    return GetAllowedAttributes();
}

wxString CWqlSet::GetAllowedAttributes() const
{
    return {};
}

} // namespace KivPluginIm
