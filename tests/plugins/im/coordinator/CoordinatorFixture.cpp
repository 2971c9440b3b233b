/*
 * Implements the harness that runs the real coordinator thread against a small file tree and waits
 * until it has come to rest. Start and Reconfigure wait for the rules to be processed, Scan sets a
 * request, and these end in Settle, which compares how often conditions were raised. Results are
 * then read straight from the database.
 */
#include "tests/plugins/im/coordinator/CoordinatorFixture.h"

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

CoordinatorFixture::CoordinatorFixture()
{
    tree.Write("one/a", "a");
    tree.Write("two/b", "b");
    host.dom.Set(Property::kFeatureOn, true);
}

CoordinatorFixture::~CoordinatorFixture()
{
    // The thread has to end before the event mode that it works under is reset.
    Stop();
    SetEventMode(EventMode::Unset);
}

std::string CoordinatorFixture::Files(const std::string& directory, const std::string& attributes)
{
    return "<FileSet base='" + tree.Path(directory) + "'><Attributes>" + attributes +
           "</Attributes></FileSet>";
}

void CoordinatorFixture::Start(const std::string& rules, const std::string& settings)
{
    Stop();
    // The configuration is loaded ahead of the thread, so the first processing already finds the
    // rules.
    host.dom.ConfigLoad(Configuration(rules, settings));
    AwaitRuleProcessing([&] { coordinator.emplace(host.dom); });
}

void CoordinatorFixture::Reconfigure(const std::string& rules, const std::string& settings)
{
    AwaitRuleProcessing([&] { host.dom.ConfigLoad(Configuration(rules, settings)); });
}

void CoordinatorFixture::AwaitRuleProcessing(const std::function<void()>& cause)
{
    // Taken before the cause, since the coordinator may be done before the wait begins.
    const uint64_t before = Raises(Condition::kConfigProcessed);
    cause();
    ASSERT_TRUE(WaitUntil([&] { return Raises(Condition::kConfigProcessed) > before; }));
    // With the feature off there is no scan to wait for.
    if (host.dom.GET<bool>(Property::kFeatureOn))
        Settle();
}

void CoordinatorFixture::Scan(const char* request)
{
    Set(request);
    Settle();
}

void CoordinatorFixture::Settle()
{
    // The status turns idle just before the host is told, and an aborted scan is never told of.
    ASSERT_TRUE(WaitUntil([&] {
        const auto status = CSystemIntegrityThread::GetStatus(host.dom);
        // Idle alone is not enough. With three scans initiated, one of them aborted, two
        // completions and unannouncedScans of 1 satisfy the last condition.
        return status->m_pendingScanBitmask == 0 &&
               status->m_imScanType == CImScanStatus::ImScanType::ImIdle &&
               Raises(Condition::kScanCompleted) + unannouncedScans >=
                   Raises(Condition::kScanInitiated);
    })) << log.Text();
}

void CoordinatorFixture::Set(const char* property, CDom::Value value)
{
    host.dom.Set(property, std::move(value));
    // Without a coordinator the property is just stored, so a test can set it ahead of Start.
    if (coordinator)
        coordinator->Awaken();
}

Texts CoordinatorFixture::NewChanges()
{
    // SQL counts characters from 1 and a slash follows the root, hence the 2: for a root of 6
    // characters the text from position 8 is "one/a". SQLite accepts OFFSET only after a LIMIT,
    // and -1 means no limit. The offset counts rows, so it holds as long as no event already seen
    // is deleted.
    Texts changes = host.Rows(
        Format("SELECT CASE change WHEN 1 THEN 'create ' WHEN 2 THEN 'update ' WHEN 3 THEN "
               "'delete ' ELSE 'rename ' END || substr(key, %d) FROM IntegrityEvents "
               "WHERE change != 5 ORDER BY integrityEventId LIMIT -1 OFFSET %d",
               tree.Path().size() + 2, m_changesSeen));
    m_changesSeen += changes.size();
    return changes;
}

Texts CoordinatorFixture::CurrentKeys()
{
    return host.Rows(
        Format("SELECT substr(key, %d) FROM Entitys WHERE supercededBy ISNULL ORDER BY 1",
               tree.Path().size() + 2));
}

void CoordinatorFixture::BreakDatabase(const std::string& when)
{
    // The trigger has a fixed name, so one statement can be broken at a time.
    host.db.ExecuteScript("CREATE TRIGGER Broken BEFORE " + when +
                          " BEGIN SELECT RAISE(ABORT, 'broken'); END");
}

} // namespace KivTest
