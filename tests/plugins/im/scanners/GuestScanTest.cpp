/*
 * Tests file scans whose entities reach the scanner as XML messages instead of being read from the
 * local disk. A test puts the messages into a property for the Lua companion module, runs a scan,
 * and checks the events it returns, the rows in the database and the text in the log. Helper
 * functions build the messages, and a closing message tells the scanner that the delivery is
 * complete. The scans of one test share a database, so an incremental scan is compared with what
 * earlier scans stored.
 */
#include "core/lua/LuaInterpreter.h"
#include "plugins/im/engine/ExternalEntity.h"
#include "tests/plugins/im/engine/ScanFixture.h"
#include "tests/support/WaitUntil.h"

namespace KivPluginIm {
namespace {

using namespace KivCore;
using namespace KivTest;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// An entity with an empty canonical key ends a delivery. Until the scanner has seen it, it goes on
// waiting for more messages.
const std::string kEnd = "<Entity keyCanonical=''/>\n";

// The text in more goes into the tag as it is, so it must be a complete name='value' pair. Nothing
// is escaped, hence a value must not hold a quote or markup.
std::string Attribute(const std::string& name, const std::string& value,
                      const std::string& more = {})
{
    return "<Attribute name='" + name + "' value='" + value + "' " + more + "/>";
}

// Every document claims a place among the versions that is not its to choose.
std::string File(const std::string& key, const std::string& attributes, int setId = 1)
{
    // The key also serves as the canonical key. It must not be empty, or the message would read as
    // the end of the delivery.
    return ToBytes(Format(
        "<Entity entityId='1' supercededBy='-1' entityType='File' entitySetId='%d' "
        "integrityRuleId='1' key='%s' keyCanonical='%s'><Attributes>%s</Attributes></Entity>\n",
        setId, key, key, attributes));
}

// The size is the same for every file, so the digest alone tells two contents apart. A vanished
// key and a new key with equal digests are reported as a rename.
std::string Content(const std::string& digest)
{
    return Attribute("size", "100") + Attribute("sha256", digest);
}

class GuestScan : public ScanFixture
{
protected:
    GuestScan()
    {
        // This directory is where require 'kibo' finds the companion. ARefusedRequestFailsTheScan
        // points both paths elsewhere to make that lookup fail.
        const wxString companion = FromBytes(SourcePath("tests/support/companion"));
        CLuaInterpreter::SetModuleDirectories(companion, companion);
        dom.Set(Property::kVmsafeGuest, true);
        // The two rows become the sets 1 and 2 that File() refers to by number.
        db.ExecuteUpdate("INSERT INTO FileSets (integrityRuleId) VALUES (1), (1)");
    }

    void Deliver(const std::string& messages)
    {
        dom.Set("test.kibo.delivery", FromBytes(messages));
    }

    Texts Scan(ScanKind kind, const std::string& files)
    {
        // The end is added here, so callers pass just the files. An empty string stands for a
        // complete delivery without any file.
        Deliver(files + kEnd);
        return ScanFixture::Scan(kind, "File");
    }

    // An incremental scan whose delivery has no end.
    std::unique_ptr<CIntegrityScanThread> StartEndlessScan(const std::string& files)
    {
        // Without kEnd the thread does not finish after the last file, so the caller has to wait
        // for the state it needs and then stop the scanner.
        Deliver(files);
        auto scanner = QueueScanner(BeginScan(ScanKind::Incremental, "File"));
        scanner->start();
        return scanner;
    }
};

TEST_F(GuestScan, FindsEveryKindOfChangeInWhatTheCompanionDelivers)
{
    // These characters would close a quoted Lua string as well as a long-bracket one and start a
    // comment. The request can equal the uuid only if it is passed on as data and never run as
    // code.
    const wxString uuid = "'); error('run') --\\\n]]";
    dom.Set(Property::kUuid, uuid);
    // Between two good files stand a tag that is never closed and an element of another name.
    // Neither may stop the delivery: all four files must be stored and the error must show up in
    // the log.
    Scan(ScanKind::Baseline, File("/same", Content("aa")) + "<Entity\n<Other/>\n" +
                                 File("/edited", Content("bb")) + File("/moved", Content("cc")) +
                                 File("/gone", Content("dd")));
    EXPECT_EQ(dom.GetWxString("test.kibo.request"), "baseline " + uuid);
    EXPECT_THAT(CurrentKeys(), ElementsAre("/edited", "/gone", "/moved", "/same"));
    EXPECT_THAT(log.Text(), HasSubstr("Error parsing external entity data - ignoring it"));

    // /edited goes from bb to b2 and is an update. /moved is missing while /there brings its
    // digest cc, which makes a rename. /gone is missing and nobody has dd, so it is a delete. /new
    // has no digest that could match and is a create.
    const Texts events =
        Scan(ScanKind::Incremental, File("/same", Content("aa")) + File("/edited", Content("b2")) +
                                        File("/there", Content("cc")) +
                                        File("/new", Attribute("size", "100")));
    EXPECT_EQ(dom.GetWxString("test.kibo.request"), "incremental " + uuid);
    EXPECT_THAT(events, testing::UnorderedElementsAre("update /edited", "create /new",
                                                      "delete /gone", "rename /moved -> /there"));
    EXPECT_THAT(Failures(), IsEmpty());
}

TEST_F(GuestScan, ConvertsFlagsAndNamesOwners)
{
    // With these two properties the entities come from the message bus queue and the companion is
    // not asked, which the empty request below confirms. The messages are queued before the scan
    // starts, the end included.
    dom.Set(Property::kVmsafeGuest, false);
    dom.Set(Property::kTestExternalEntities, true);
    // 183 is 128+32+16+4+2+1, and flags keeps 16+4+2+1 = 23 of it. 16439 is 16384+32+16+4+2+1, and
    // flagsAll keeps all six bits with their names. The 8 in flagsOther has no name, so its
    // friendly value stays NULL. Owner 0 is looked up as root, whereas the group keeps the
    // friendly value it was delivered with.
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
    // The size travels in internalValue and the value is left empty, so the scan has to work out
    // true or false itself. Set 1 asks for shrinking and set 2 for growing, but the rows are
    // ordered by name: growing comes first in the results below.
    const auto scan = [&](ScanKind kind, int size) {
        const std::string internal = "internalValue='" + std::to_string(size) + "'";
        Scan(kind, File("/log", Attribute("shrinking", "", internal), 1) +
                       File("/log", Attribute("growing", "", internal), 2));
        return Rows("SELECT value FROM EntityAttributes WHERE supercededBy ISNULL ORDER BY name");
    };
    EXPECT_THAT(scan(ScanKind::Baseline, 100), ElementsAre("true", "true"));
    EXPECT_THAT(scan(ScanKind::Incremental, 150), ElementsAre("true", "false"));
    // 120 is more than the baseline's 100 but less than the 150 of the scan before, so the file
    // counts as shrinking. The comparison is with the previous scan, not with the baseline.
    EXPECT_THAT(scan(ScanKind::Incremental, 120), ElementsAre("false", "true"));
    EXPECT_THAT(scan(ScanKind::Incremental, 110), ElementsAre("false", "true"));
}

TEST_F(GuestScan, ARefusedRequestFailsTheScan)
{
    Scan(ScanKind::Baseline, File("/a", ""));
    // A number other than zero and a value that is no number both refuse the request. /a is in
    // neither delivery, yet no delete may be reported, because a failed scan says nothing about
    // missing files.
    for (const CDom::Value& result : {CDom::Value(1LL), CDom::Value(wxString("busy"))}) {
        dom.Set("test.kibo.result", result);
        EXPECT_THAT(Scan(ScanKind::Incremental, ""), IsEmpty());
    }
    CLuaInterpreter::SetModuleDirectories("/nowhere", "/nowhere");
    EXPECT_THAT(Scan(ScanKind::Incremental, ""), IsEmpty());

    EXPECT_THAT(Failures(), testing::SizeIs(3));
    EXPECT_THAT(log.Text(), HasSubstr("Unexpected non number return from require 'kibo'; return"));
    EXPECT_THAT(log.Text(), HasSubstr("module 'kibo' not found"));
}

TEST_F(GuestScan, ADeliveryThatBreaksOffReportsNothingAsDeleted)
{
    const std::string files = File("/a", "") + File("/b", "") + File("/c", "");
    Scan(ScanKind::Baseline, files);

    // Each Awaken() without a new message counts as one fruitless wake-up. After three in a row
    // the scan gives up by itself, which the loop below waits for.
    dom.Set(Property::kMaxDequeueErrors, 3LL);
    const auto scanner = StartEndlessScan(File("/a", ""));
    EXPECT_TRUE(WaitUntil([&] {
        scanner->Awaken();
        return !scanner->isRunning();
    }));
    scanner->StopThread("test");
    EXPECT_THAT(log.Text(), HasSubstr("3 consecutive wake-ups"));

    // The delivery is /a, /b, /c and the end. The trigger makes the scan fail at /b, when /a has
    // been taken and the rest has not.
    db.ExecuteScript("CREATE TRIGGER Fault BEFORE INSERT ON Entitys WHEN NEW.key='/b' "
                     "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
    EXPECT_THAT(Scan(ScanKind::Incremental, files), IsEmpty());
    db.ExecuteScript("DROP TRIGGER Fault;");
    // The first entry comes from the scan that gave up waiting, the other two from the database
    // error and the abort that follows it.
    EXPECT_THAT(Failures(),
                ElementsAre("File scan aborted", HasSubstr("disk on fire"), "File scan aborted"));

    // The rest of that delivery is still in the queue.
    EXPECT_THAT(Scan(ScanKind::Incremental, files), IsEmpty());
    // Had the scan above taken the leftover /c and its end for its own delivery, /a and /b would
    // have counted as deleted.
    EXPECT_THAT(CurrentKeys(), ElementsAre("/a", "/b", "/c"));
}

TEST_F(GuestScan, ARestartTakesBackOnlyWhatTheInterruptedScanDid)
{
    Scan(ScanKind::Baseline,
         File("/a", Content("aa")) + File("/b", Content("bb")) + File("/c", ""));
    // This event is older than the interrupted scan. The restart must leave it alone, and it reads
    // back as "delete /purged" at the end.
    db.ExecuteUpdate(
        "INSERT INTO IntegrityEvents (change, key, wasEntity) VALUES (3, '/purged', 1)");

    const auto interrupted = StartEndlessScan(File("/c", "") + File("/a", Content("a2")) +
                                              File("/b", Content("b2")) + File("/d", ""));
    // Four events are the purged one, the updates of /a and /b and the create of /d; /c is
    // unchanged. Stopping earlier would leave the restart with less to take back.
    EXPECT_TRUE(WaitUntil([&] { return Rows("SELECT 1 FROM IntegrityEvents").size() == 4; }));
    interrupted->StopThread("test");

    // The newest subscan row is loaded again as a restart would find it. The step it stores
    // decides where the new scanner resumes, hence the assertion before it is used.
    auto subscan = std::make_unique<CSqlSubscan>();
    subscan->Set(subscan->m_subscanId, db.ExecuteScalar("SELECT max(subscanId) FROM Subscans"));
    subscan->SQLLoad(db);
    ASSERT_EQ(subscan->m_scanStep, CSqlSubscan::ScanStep::ProcessExternalEntities);
    const auto resumed = CreateScanner(std::move(subscan));
    // The mark recorded when the interrupted scan began separates the entities that existed before
    // it from those it added.
    resumed->SetHighestEntityIdAtStartOfScan(
        db.ExecuteScalar("SELECT max(startingHighestExistingEntityId) FROM Scans"));
    Deliver(File("/a", Content("aa")) + File("/b", Content("b2")) + kEnd);
    resumed->start();
    resumed->join();

    // /a is back at its baseline digest aa, and /d is no longer delivered, so the events of both
    // are gone without a trace. /b differs from the baseline as before, and /c is now missing.
    EXPECT_THAT(TakeEvents(), ElementsAre("delete /purged", "update /b", "delete /c"));
    EXPECT_THAT(CurrentKeys(), ElementsAre("/a", "/b"));
}

} // namespace
} // namespace KivPluginIm
