/*
 * Lets tests describe sets, changes and expected rows as short strings. Sets are written straight
 * into the database tables, so a receiver takes them up only when it is next opened. Changes pass
 * through Entity and Notify to the receiver, and Waiting and TakeMoved read back what it stored.
 */
#include "tests/plugins/im/realtime/ReceiverFixture.h"

#include "plugins/im/matching/PatternToRegEx.h"
#include "plugins/im/records/InventoryEntitySet.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

ReceiverFixture::ReceiverFixture()
{
    InitializeEntityCounts();
}

long long ReceiverFixture::AddFileSet(const StoredSet& set)
{
    return AddPathSet(CSqlFileEntitySet(), set);
}

long long ReceiverFixture::AddDirectorySet(const StoredSet& set)
{
    return AddPathSet(CSqlDirectoryEntitySet(), set);
}

long long ReceiverFixture::AddProcessSet(const std::vector<std::string>& criteria)
{
    CSqlProcessEntitySet row;
    row.Set(row.m_onChange, true);
    return AddSet(row, criteria);
}

long long ReceiverFixture::AddPathSet(CSqlDirectoryEntitySet&& row, const StoredSet& set)
{
    // Serves both path types: a file set's row converts to this base, and the row's own
    // GetEntityType later files its criteria under the right type.
    row.SetDirectorySearchBase(set.base);
    row.SetDirectoryRegEx(set.baseExpression);
    row.Set(row.m_onChange, set.onChange);
    return AddSet(row, set.criteria);
}

long long ReceiverFixture::AddSet(CSqlEntitySet& row, const std::vector<std::string>& criteria)
{
    // The insert has to come first, because the criteria below refer to the set's id.
    row.SQLInsert(host.db);
    for (const std::string& criterion : criteria) {
        // The first character must be the sign: "-x" stores the exclusion flag as true and "+x" as
        // false. The new row's id has to be read before another insert replaces it.
        host.db.ExecuteUpdate("INSERT INTO IncludeExcludes VALUES (NULL, ?, ?, ?)",
                              row.GetEntityType(), row.m_entitySetId, criterion[0] == '-');
        const long long element = host.db.LastInsertRowId();
        const wxString text = FromBytes(criterion.substr(1));
        // An equals sign makes the criterion a feature: "+executable=true" splits into
        // "executable" and "true". A pattern containing one therefore cannot be stored this way.
        if (text.Contains("=")) {
            host.db.ExecuteUpdate("INSERT INTO Features VALUES (?, ?, ?, 2)", element,
                                  text.BeforeFirst('='), text.AfterFirst('='));
        } else {
            host.db.ExecuteUpdate("INSERT INTO Patterns VALUES (?, ?, ?, 2)", element, text,
                                  PatternToRegEx(text, PatternForm::Pattern, wxPATH_NATIVE));
        }
    }
    return row.m_entitySetId;
}

void ReceiverFixture::DeleteSets()
{
    host.db.ExecuteScript(
        "DELETE FROM FileSets; DELETE FROM DirectorySets; DELETE FROM ProcessSets");
}

CHostMetaData ReceiverFixture::Entity(const std::string& path, const std::string& oldKey)
{
    // The trailing slash only marks the type and is not part of the key: "/etc/d/" becomes the
    // Directory "/etc/d".
    CHostMetaData entity = path.ends_with('/')
                               ? CHostMetaData("Directory", FromBytes(path).RemoveLast())
                               : CHostMetaData("File", FromBytes(path));
    if (!oldKey.empty())
        entity.AppendAttribute(kOldNameAttribute, FromBytes(oldKey));
    return entity;
}

void ReceiverFixture::Notify(const std::string& path, ChangeCode change, const std::string& oldKey)
{
    // The time is the same in every call, so the order in which changes are sent is all that tells
    // them apart in time.
    receiver.OnEntityChanged(Entity(path, oldKey), {.change = change, .time = 1});
}

ReceiverFixture::Strings ReceiverFixture::Waiting(const char* columns)
{
    // The columns are pasted into the statement and may thus be any SQL expression. A record with
    // several details gives several rows, in the order the details were inserted.
    return host.Rows(Format("SELECT %s FROM RealtimeChanges JOIN ChangeDetails "
                            "USING (realtimeChangeId) ORDER BY ChangeDetails.ROWID",
                            columns));
}

ReceiverFixture::Strings ReceiverFixture::TakeMoved(const char* columns)
{
    // Without this update the records could still be with the receiver and not in the database.
    receiver.Update();
    Strings moved = Waiting(columns);
    host.db.ExecuteUpdate("DELETE FROM RealtimeChanges");
    return moved;
}

uint64_t ReceiverFixture::ScanRequests() const
{
    return host.dom.ConditionQuery(Condition::kOnChangeDataAvailable);
}

int ReceiverFixture::MetricValue(std::string_view name)
{
    // An unknown name throws here instead of passing for a count of 0.
    return GetStatistics().metrics.at(std::string(name));
}

} // namespace KivTest
