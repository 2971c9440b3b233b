// The input is a configuration document, whose rules are stored and loaded again for matching.

#include "core/object/XmlDocument.h"
#include "plugins/im/coordinator/RuleStore.h"
#include "plugins/im/matching/EntityTypeInfo.h"
#include "plugins/im/matching/FileKeyMatch.h"
#include "tests/fuzz/Fuzzer.h"
#include "tests/support/TestHost.h"

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

namespace {

// Turns only an XmlError into false, so a refused document ends the run quietly, while another
// exception leaves Fuzz and shows up.
bool Load(CDom& dom, std::string_view document)
{
    try {
        dom.ConfigLoad(document);
        return true;
    } catch (const XmlError&) {
        return false;
    }
}

// Reads the rules back from the database, so UpdateStoredRules has to run first. Matching is then
// tried on a path below the base of the pattern's own set.
void MatchAgainstFileSets(CSqliteDatabase& db)
{
    CEntityTypeInfo files(std::make_unique<CSqlFileEntitySets>(),
                          std::make_unique<CFileIntegrityKeyMatch>(nullptr, wxPATH_UNIX));
    files.Init(db, false);
    for (const CEntitySetInfo& set : files.m_EntitySetInfo) {
        for (const CSqlIncludeExcludePattern& pattern : set.m_includeExcludePatterns)
            Require(pattern.m_regEx != nullptr, "every stored pattern compiles");
        files.IsIncluded(set.m_entitySet.GetSearchBase() + "/a/b.conf");
    }
}

} // namespace

void Fuzz(std::string_view input)
{
    // Being static, the host carries its database and properties from one input to the next, which
    // is why the function clears the stored rules before it returns.
    static TestHost host;
    const RuleContext context{.dom = host.dom, .db = host.db, .contentShortHandMapping = "sha256"};
    if (!Load(host.dom, input))
        return;

    UpdateStoredRules(context);
    MatchAgainstFileSets(host.db);

    // A rule that is stored anew gets a new baseline, which would swallow a change.
    Require(!StoredRulesDiffer(context), "the stored rules are the configured ones");
    // SQLite's total_changes() counts the rows written since the connection was opened, so an
    // equal count means that the second update wrote none.
    const auto changes = host.Rows("SELECT total_changes()");
    UpdateStoredRules(context);
    Require(host.Rows("SELECT total_changes()") == changes, "the same rules change nothing");

    host.dom.ConfigLoad("<SecurityConfiguration><IntegrityRules/></SecurityConfiguration>");
    UpdateStoredRules(context);
    Require(host.Rows("SELECT 1 FROM IntegrityRules UNION SELECT 1 FROM IncludeExcludes").empty(),
            "removed rules leave nothing behind");
    host.work.Write("agent-events.log", "");
}

} // namespace KivTest
