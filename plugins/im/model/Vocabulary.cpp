#include "plugins/im/model/Vocabulary.h"

#include "plugins/im/model/Tokenize.h"

#include <vector>

namespace KivPluginIm {

namespace {

WxStringSet SetOf(const wxString& list)
{
    WxStringSet names;
    AddStringsToSet(list, names);
    return names;
}

} // namespace

bool IsKnownEntitySetName(const wxString& name)
{
    static const WxStringSet s_KnownEntitySetNames = SetOf(
        "directoryset,fileset,groupset,installedsoftwareset,portset,processset,registrykeyset,"
        "registryvalueset,serviceset,shareddirectoryset,systeminformationset,userset,wqlset");
    return s_KnownEntitySetNames.contains(name.Lower());
}

bool IsKnownFeatureName(const wxString& name)
{
    static const WxStringSet s_KnownFeatureNames =
        SetOf("commandline,executable,group,manufacturer,name,path,state,user,wherebaseinotherset");
    return s_KnownFeatureNames.contains(name.Lower());
}

bool IsKnownAttributeName(const wxString& name)
{
    static const WxStringSet s_KnownAttributeNames = SetOf(
        "blocksallocated,cannotchangepassword,class,commandline,contents,created,description,"
        "devicenumber,disabled,displayname,flags,flagsall,fullname,groups,group,growing,"
        "homedriveletter,homefolder,inodegenerationnumber,inodenumber,installeddate,"
        "installlocation,lastaccessed,lastmodified,listeners,lockedout,logonscript,logonshell,"
        "manufacturer,md5,members,name,owner,parent,passwordexpireddaysbeforedisabled,"
        "passwordexpiryindays,passwordexpiry,passwordhasexpired,passwordlastchanged,"
        "passwordmindaysbetweenchanges,passwordneverexpires,passwordwarningdays,path,permissions,"
        "processid,process,profilepath,securitydescriptorsize,sha1,sha256,shrinking,size,"
        "subgroups,symlinkpath,threads,user,version");
    return s_KnownAttributeNames.contains(name.Lower());
}

void AddStringsToSet(const wxString& list, WxStringSet& names)
{
    std::vector<wxString> pieces;
    Tokenize(pieces, list.Lower(), ",");
    names.insert(pieces.begin(), pieces.end());
}

} // namespace KivPluginIm
