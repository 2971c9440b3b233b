#include "plugins/im/matching/EntityTypeInfo.h"

#include "plugins/im/matching/FileKeyMatch.h"
#include "tests/plugins/im/scanners/TreeFixture.h"

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;

class EntityTypeInfo : public TreeFixture
{
protected:
    Int64Set LoadedSets(bool onChangeEnabled, bool limitToScan)
    {
        files.Init(db, onChangeEnabled, limitToScan);
        Int64Set ids;
        for (const CEntitySetInfo& set : files.m_EntitySetInfo)
            ids.insert(set.m_entitySet.m_entitySetId);
        return ids;
    }

    CEntityTypeInfo files{
        std::make_unique<CSqlFileEntitySets>(),
        std::make_unique<CFileIntegrityKeyMatch>(
            [](const wxString& path, int) { return path.EndsWith(".sh"); }, wxPATH_NATIVE)};
};

TEST_F(EntityTypeInfo, NamesTheSetsThatWantAKeyOrTheHighestReasonAgainstIt)
{
    const long long etc = AddFileSet({.base = "/etc"});
    const long long ssh = AddFileSet({.base = "/etc/ssh"});
    AddPattern(ssh, "*_config");
    const long long homes =
        AddFileSet({.base = "/srv/home", .expression = "^/srv/home/u[^/]*(/.+)?$"});
    AddPattern(homes, ".ssh/*");
    const long long sites =
        AddFileSet({.base = "/srv/www", .expression = "^/srv/www/[^/]*(/.+)?$"});
    const long long scripts = AddFileSet({.base = "/usr/bin"});
    AddFeature(scripts, "executable", "true");
    const long long nested = AddFileSet({.base = "/usr"});
    AddFeature(nested, "whereBaseInOtherSet", "true");
    files.Init(db, true);

    const struct
    {
        const char* key;
        Int64Set sets;
        int reason = 0; // when there is no set
    } cases[] = {
        {"/etc/passwd", {etc}},
        {"/etc/ssh/sshd_config", {etc, ssh}},
        {"/etc/ssh/moduli", {etc}},
        {"/etc", {}, 2},
        {"/etc2/x", {}, 0},
        {"/srv/x", {}, 2},
        {"/srv/home/user/.ssh/config", {homes}},
        {"/srv/home/user/notes/config", {}, 1},
        {"/srv/home/guest/.ssh/config", {}, 0},
        {"/srv/www/site/index", {sites}},
        {"/srv/www/site", {}, 2},
        {"/usr/bin/tool.sh", {scripts, nested}},
        {"/usr/bin/notes", {nested}},
        {"/usr/lib/tool.sh", {}, 0},
    };
    for (const auto& [key, sets, reason] : cases) {
        const Inclusion inclusion = files.IsIncluded(key);
        EXPECT_EQ(inclusion.entitySetIds, sets) << key;
        if (!inclusion) {
            EXPECT_EQ(static_cast<int>(inclusion.reason), reason) << key;
        }
    }
}

TEST_F(EntityTypeInfo, TakesPatternsRelativeToTheRoot)
{
    AddPattern(AddFileSet({.base = "/"}), "etc/*");
    files.Init(db, true);

    EXPECT_TRUE(files.IsIncluded("/etc/passwd"));
    EXPECT_FALSE(files.IsIncluded("/var/etc/passwd"));
}

TEST_F(EntityTypeInfo, KeepsOnlyTheSetsAskedFor)
{
    const long long realtime = AddFileSet({});
    const long long scanned = AddFileSet({});
    db.ExecuteUpdate("UPDATE FileSets SET onChange=0, integrityRuleId=2 WHERE entitySetId=?1",
                     scanned);

    EXPECT_EQ(LoadedSets(true, false), Int64Set{realtime});
    EXPECT_EQ(LoadedSets(false, true), (Int64Set{realtime, scanned}));
    BeginScan(ScanKind::Incremental, "File", {2});
    EXPECT_EQ(LoadedSets(false, true), Int64Set{scanned});
    db.ExecuteUpdate("UPDATE Scans SET endTime=1");
    EXPECT_EQ(LoadedSets(false, true), (Int64Set{realtime, scanned}));
}

} // namespace
} // namespace KivTest
