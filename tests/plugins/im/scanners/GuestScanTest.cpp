#include "core/lua/LuaInterpreter.h"
#include "plugins/im/engine/ExternalEntity.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHost.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using namespace KivTest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using ScanStep = CSqlSubscan::ScanStep;

const std::string kEnd = "<Entity keyCanonical=''/>\n";

std::string Attribute(const std::string& name, const std::string& value,
                      const std::string& more = {})
{
    return "<Attribute name='" + name + "' value='" + value + "' " + more + "/>";
}

// Every document claims a place among the versions that is not its to choose.
std::string File(const std::string& key, const std::string& attributes, int setId = 1)
{
    return ToBytes(Format(
        "<Entity entityId='1' supercededBy='-1' entityType='File' entitySetId='%d' "
        "integrityRuleId='7' key='%s' keyCanonical='%s'><Attributes>%s</Attributes></Entity>\n",
        setId, key, key, attributes));
}

std::string Content(const std::string& digest)
{
    return Attribute("size", "100") + Attribute("sha256", digest);
}

class GuestScan : public testing::Test, protected TestHost
{
protected:
    GuestScan()
    {
        const wxString companion = FromBytes(SourcePath("tests/support/companion"));
        CLuaInterpreter::SetModuleDirectories(companion, companion);
        dom.Set(Property::kVmsafeGuest, true);
        db.ExecuteScript("INSERT INTO IntegrityRules (integrityRuleId, name) VALUES (7, 'Guest');"
                         "INSERT INTO FileSets (integrityRuleId) VALUES (7), (7);");
    }

    // With `resumed`, the scanner takes the last run's place in the middle of its delivery.
    std::unique_ptr<CIntegrityScanThread> Start(ScanKind kind, const std::string& delivery,
                                                bool resumed = false)
    {
        dom.Set("test.kibo.delivery", FromBytes(delivery));
        CSqlScan scan;
        scan.Set(scan.m_incrementalScan, kind);
        scan.SQLInsert(db);

        auto subscan = std::make_unique<CSqlSubscan>();
        subscan->Set(subscan->m_scanId, scan.m_scanId);
        subscan->Set(subscan->m_entityType, "File");
        subscan->Set(subscan->m_scanStep,
                     resumed ? ScanStep::ProcessExternalEntities : ScanStep::Init);
        subscan->SQLInsert(db);
        if (!resumed) {
            m_marker.SetAttributeNull(m_marker.m_entityId, true);
            m_marker.SQLInsert(db);
            m_marker.SQLDelete(db);
        }

        auto scanner =
            CIntegrityScanThread::CreateIntegrityScanThread(dom, nullptr, std::move(subscan));
        scanner->SetHighestEntityIdAtStartOfScan(m_marker.m_entityId);
        scanner->start();
        return scanner;
    }

    void Scan(ScanKind kind, const std::string& delivery) { Start(kind, delivery + kEnd)->join(); }

    std::vector<std::string> Events()
    {
        return Rows("SELECT change, key FROM IntegrityEvents ORDER BY integrityEventId");
    }
    std::vector<std::string> CurrentKeys()
    {
        return Rows("SELECT key FROM Entitys WHERE supercededBy ISNULL ORDER BY key");
    }

    LogCapture m_log;
    CSqlEntity m_marker;
};

TEST_F(GuestScan, FindsEveryKindOfChangeInWhatTheCompanionDelivers)
{
    const wxString uuid = "'); error('run') --\\\n]]";
    dom.Set(Property::kUuid, uuid);
    Scan(ScanKind::Baseline, File("/same", Content("aa")) + "<Entity\n<Other/>\n" +
                                 File("/edited", Content("bb")) + File("/moved", Content("cc")) +
                                 File("/gone", Content("dd")));
    EXPECT_EQ(dom.GetWxString("test.kibo.request"), "baseline " + uuid);
    EXPECT_THAT(CurrentKeys(), ElementsAre("/edited", "/gone", "/moved", "/same"));
    EXPECT_THAT(m_log.Text(), HasSubstr("Error parsing external entity data - ignoring it"));

    Scan(ScanKind::Incremental, File("/same", Content("aa")) + File("/edited", Content("b2")) +
                                    File("/there", Content("cc")) +
                                    File("/new", Attribute("size", "100")));
    EXPECT_EQ(dom.GetWxString("test.kibo.request"), "incremental " + uuid);
    EXPECT_THAT(Events(), testing::UnorderedElementsAre("2|/edited", "1|/new", "3|/gone",
                                                        "4|/moved -> /there"));
    EXPECT_THAT(AgentEvents(3010), IsEmpty());
}

TEST_F(GuestScan, ConvertsFlagsAndNamesOwners)
{
    dom.Set(Property::kVmsafeGuest, false);
    dom.Set(Property::kTestExternalEntities, true);
    const std::string attributes = Attribute("flags", "183") + Attribute("flagsAll", "16439") +
                                   Attribute("flagsOther", "8") + Attribute("owner", "0") +
                                   Attribute("group", "0", "friendlyValue='given'");
    for (const std::string& message : {File("/a", attributes), kEnd})
        dom.MsgBusEnqueue(ExternalEntityQueue("File"), message);
    Scan(ScanKind::Baseline, "");

    EXPECT_EQ(dom.GetWxString("test.kibo.request"), "");
    EXPECT_THAT(Rows("SELECT name, value, friendlyValue FROM Attributes ORDER BY name"),
                ElementsAre("flags|23|Readonly,Hidden,System,Directory",
                            "flagsAll|16439|Readonly,Hidden,System,Directory,Archived,Encrypted",
                            "flagsOther|8|NULL", "group|0|given", "owner|0|root"));
}

TEST_F(GuestScan, EachSetFollowsTheSizeFromScanToScan)
{
    const auto scan = [&](ScanKind kind, int size) {
        const std::string internal = "internalValue='" + std::to_string(size) + "'";
        Scan(kind, File("/log", Attribute("shrinking", "", internal), 1) +
                       File("/log", Attribute("growing", "", internal), 2));
        return Rows("SELECT value FROM EntityAttributes WHERE supercededBy ISNULL ORDER BY name");
    };
    EXPECT_THAT(scan(ScanKind::Baseline, 100), ElementsAre("true", "true"));
    EXPECT_THAT(scan(ScanKind::Incremental, 150), ElementsAre("true", "false"));
    EXPECT_THAT(scan(ScanKind::Incremental, 120), ElementsAre("false", "true"));
    EXPECT_THAT(scan(ScanKind::Incremental, 110), ElementsAre("false", "true"));
}

TEST_F(GuestScan, ARefusedRequestFailsTheScan)
{
    Scan(ScanKind::Baseline, File("/a", ""));
    for (const CDom::Value& result : {CDom::Value(1LL), CDom::Value(wxString("busy"))}) {
        dom.Set("test.kibo.result", result);
        Scan(ScanKind::Incremental, "");
    }
    CLuaInterpreter::SetModuleDirectories("/nowhere", "/nowhere");
    Scan(ScanKind::Incremental, "");

    EXPECT_THAT(AgentEvents(3010), testing::SizeIs(3));
    EXPECT_THAT(m_log.Text(),
                HasSubstr("Unexpected non number return from require 'kibo'; return"));
    EXPECT_THAT(m_log.Text(), HasSubstr("module 'kibo' not found"));
    EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(GuestScan, ADeliveryThatBreaksOffReportsNothingAsDeleted)
{
    const std::string files = File("/a", "") + File("/b", "") + File("/c", "");
    Scan(ScanKind::Baseline, files);

    dom.Set(Property::kMaxDequeueErrors, 3LL);
    const auto scanner = Start(ScanKind::Incremental, File("/a", ""));
    EXPECT_TRUE(WaitUntil([&] {
        scanner->Awaken();
        return !scanner->isRunning();
    }));
    scanner->StopThread("test");
    EXPECT_THAT(m_log.Text(), HasSubstr("3 consecutive wake-ups"));

    db.ExecuteScript("CREATE TRIGGER Fault BEFORE INSERT ON Entitys WHEN NEW.key='/b' "
                     "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
    Scan(ScanKind::Incremental, files);
    db.ExecuteScript("DROP TRIGGER Fault;");
    EXPECT_THAT(AgentEvents(3010),
                ElementsAre("File scan aborted", HasSubstr("disk on fire"), "File scan aborted"));

    // The rest of that delivery is still in the queue.
    Scan(ScanKind::Incremental, files);
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_THAT(CurrentKeys(), ElementsAre("/a", "/b", "/c"));
}

TEST_F(GuestScan, ARestartTakesBackOnlyWhatTheInterruptedScanDid)
{
    Scan(ScanKind::Baseline,
         File("/a", Content("aa")) + File("/b", Content("bb")) + File("/c", ""));
    db.ExecuteUpdate(
        "INSERT INTO IntegrityEvents (change, key, wasEntity) VALUES (3, '/purged', 1)");

    const auto scanner =
        Start(ScanKind::Incremental, File("/c", "") + File("/a", Content("a2")) +
                                         File("/b", Content("b2")) + File("/d", ""));
    EXPECT_TRUE(WaitUntil([&] { return Events().size() == 4; }));
    scanner->StopThread("test");
    EXPECT_FALSE(scanner->m_scanFinished);

    Start(ScanKind::Incremental, File("/a", Content("aa")) + File("/b", Content("b2")) + kEnd, true)
        ->join();
    EXPECT_THAT(Events(), ElementsAre("3|/purged", "2|/b", "3|/c"));
    EXPECT_THAT(CurrentKeys(), ElementsAre("/a", "/b"));
}

} // namespace
} // namespace KivPluginIm
