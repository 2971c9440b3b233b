/*
 * Checks what becomes of a change handed to the reporter: a row in IntegrityEvents or a JSON
 * document, depending on the event mode, and a syslog line in both modes. Documents and lines wait
 * after Report until Deliver sends them or Discard drops them, so tests read them after Deliver.
 * The lines travel over a real UDP socket and are read one at a time, in the order of the reports.
 * The tests of the line format and of the description of differences call that code directly and
 * need no delivery.
 */
#include "core/base/Encoding.h"
#include "plugins/im/engine/ChangeDescription.h"
#include "plugins/im/engine/JsonEvent.h"
#include "tests/plugins/im/engine/ScanFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using namespace testing;

// Has two versions, of "/was" and of "/is", and a syslog receiver on loopback.
class EventReporting : public ScanFixture
{
protected:
    // /was is stored first and gets id 1, /is gets id 2, and the expected rows rely on that. An
    // entity has to be stored before its attributes, which are filed under its m_entityId. The
    // reporter is a member and already exists when this body sets the destination, so it has to
    // look the setting up later.
    EventReporting()
    {
        Store(was, "/was", 1, "\x01\xab");
        Store(is, "/is", 4, "\x02\xcd");
        AddAttribute(was, {"size", "1"});
        AddAttribute(was, {"owner", "0", "root"});
        AddAttribute(is, {"size", "2"});
        AddAttribute(is, {"owner", "1", "bin"});

        // The port is left at 0, so the system picks a free one, and getsockname writes it back
        // for the destination below.
        sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        EXPECT_EQ(bind(m_receiver.Get(), generic, length), 0);
        EXPECT_EQ(getsockname(m_receiver.Get(), generic, &length), 0);
        const timeval patience{.tv_sec = 60};
        setsockopt(m_receiver.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        dom.Set("kiv.syslog.integrity.destination",
                Format("udp://127.0.0.1:%d", ntohs(address.sin_port)));
    }

    void Store(CSqlEntity& entity, const char* key, int severity, std::string_view hash)
    {
        entity.Set(entity.m_entityType, "File");
        entity.Set(entity.m_key, key);
        entity.Set(entity.m_integrityRuleSeverity, severity);
        AssignBytes(entity.m_attributeHash, hash);
        entity.SQLInsert(db);
    }

    void AddAttribute(const CSqlEntity& entity, const AttributeValue& attribute)
    {
        statements.InsertAttributes(1).Execute(nullptr, entity.m_entityId, attribute.name,
                                               attribute.value, attribute.friendlyValue, nullptr);
    }

    // With the versions that the code speaks of.
    EntityChange Change(ChangeCode code, const wxString& user = {}, const wxString& process = {})
    {
        return {code == ChangeCode::Create ? nullptr : &was,
                code == ChangeCode::Delete ? nullptr : &is,
                1,
                code,
                1999,
                user,
                process};
    }

    std::string ReceiveLine()
    {
        std::string line(65536, '\0');
        // Each call takes one datagram. When none arrives within the 60 seconds set above, recv
        // gives -1, which is raised to 0, so the test compares with an empty line instead of
        // hanging.
        line.resize(std::max<ssize_t>(recv(m_receiver.Get(), line.data(), line.size(), 0), 0));
        return line;
    }

    std::string CefLine(const EntityChange& change, int style = 2)
    {
        return CefSender(dom, db, "test").SyslogFormat(change, "owner,size", style);
    }

    CSqlEntity was;
    CSqlEntity is;
    ScannerStatements statements{db};
    EventReporter reporter{dom, db, statements, "File", "test"};

private:
    Descriptor m_receiver{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
};

TEST_F(EventReporting, StoresARowAndSendsALineForEachOperation)
{
    reporter.Report(Change(ChangeCode::Create));
    reporter.Report(Change(ChangeCode::Update, "eve", "/bin/vi"));
    reporter.Report(Change(ChangeCode::Delete));
    reporter.Report(Change(ChangeCode::Rename));
    reporter.Report({.integrityRuleId = 1, .recorded = 5});
    reporter.Deliver();

    // The severity is that of /is where there is one, otherwise that of /was. For owner the
    // friendly values are shown: the base64 texts are root and bin, not 0 and 1. A change without
    // versions leaves severity and key NULL.
    EXPECT_THAT(Rows("SELECT * FROM IntegrityEvents"),
                ElementsAre("1|1999|-1|1|1|4|NULL|2|NULL|NULL|File|/is|NULL",
                            "2|1999|-1|1|2|4|1|2|eve|/bin/vi|File|/is|"
                            "owner:cm9vdA==_Ymlu\nsize:MQ==_Mg==",
                            "3|1999|-1|1|3|1|1|NULL|NULL|NULL|File|/was|NULL",
                            "4|1999|-1|1|4|4|1|2|NULL|NULL|File|/was -> /is|NULL",
                            "5|5|-1|1|0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"));
    // The stored severities are translated for the line: 4 becomes 10, 1 becomes 3, and a missing
    // one becomes 9.
    for (const auto& [severity, extension] :
         {std::pair{"10", "created filePath=/is"},
          {"10", "updated suser=eve sproc=/bin/vi filePath=/is msg=owner,size"},
          {"3", "deleted filePath=/was"},
          {"10", "renamed oldfilePath=/was filePath=/is"},
          {"9", "unknown"}}) {
        EXPECT_THAT(ReceiveLine(),
                    AllOf(HasSubstr("CEF:0|"), HasSubstr("|30|Rule|" + std::string(severity) + '|'),
                          EndsWith(std::string(" act=") + extension)));
    }
    EXPECT_THAT(JsonEvents(), IsEmpty());
}

TEST_F(EventReporting, WritesBothVersionsInFullAsJson)
{
    SetEventMode(EventMode::Denormalized);
    AddAttribute(was, {"created", "junk"});
    AddAttribute(was, {"empty", ""});
    AddAttribute(is, {"lastModified", "5000000"});
    AddAttribute(is, {"lastAccessed", "5000000"});
    const long long id = GetIntegrityEventId() + 1;
    reporter.Report(Change(ChangeCode::Rename, "eve", "vi"));
    // The first change is already reported, so its document keeps the attributes deleted here and
    // the key replaced below. The second one finds no attributes and gives an empty list.
    db.ExecuteUpdate("DELETE FROM Attributes");
    is.m_key = FromBytes("/a\"\n\xff");
    reporter.Report(Change(ChangeCode::Create));
    reporter.Deliver();

    const auto head = [](long long eventId) {
        return R"({"integrityEventId":")" + std::to_string(eventId) +
               R"(","eventTime":"1999","eventType":"integrityMonitoring","entityType":"File",)"
               R"("integrityRuleId":"1","operationType":)";
    };
    // The byte 0xff is not valid UTF-8 and is told as U+1000FF. That escape stands in an ordinary
    // literal because a raw one would not translate it.
    const std::string key = R"("/a\"\n)"
                            "\U001000ff\"";
    // Attributes come in the order of their names, and the one with an empty value is left out.
    // The created value "junk" becomes 0 and lastModified is divided by a million, from 5000000 to
    // 5, while lastAccessed stays as stored. Fields without a value, such as the user of the
    // create, are missing altogether.
    EXPECT_THAT(
        JsonEvents(),
        ElementsAre(head(id) +
                        R"("rename","processName":"vi","user":"eve","severity":"1",)"
                        R"("key":"/was -> /is","wasKey":"/was","wasFastHash":"01ab","isKey":"/is",)"
                        R"("isFastHash":"02cd","wasAttributes":[{"name":"created","value":"0"},)"
                        R"({"name":"owner","value":"0","friendlyValue":"root"},)"
                        R"({"name":"size","value":"1"}],"isAttributes":[)"
                        R"({"name":"lastAccessed","value":"5000000"},)"
                        R"({"name":"lastModified","value":"5"},)"
                        R"({"name":"owner","value":"1","friendlyValue":"bin"},)"
                        R"({"name":"size","value":"2"}]})",
                    head(id + 1) + R"("create","severity":"4","key":)" + key + R"(,"isKey":)" +
                        key + R"(,"isFastHash":"02cd","isAttributes":[]})"));
    EXPECT_THAT(ReceiveLine(), HasSubstr("act=renamed"));
    EXPECT_THAT(ReceiveLine(), EndsWith("filePath=/a\"\\n\U001000ff"));
    EXPECT_THAT(Rows("SELECT * FROM IntegrityEvents"), IsEmpty());
}

TEST_F(EventReporting, WritesADocumentOfAnySize)
{
    SetEventMode(EventMode::Denormalized);
    // Longer than a UDP datagram can be; the document must still hold the value whole.
    const std::string value(100000, 'v');
    AddAttribute(is, {"long", value});
    reporter.Report(Change(ChangeCode::Create));
    reporter.Deliver();
    EXPECT_THAT(JsonEvents(),
                ElementsAre(HasSubstr(R"({"name":"long","value":")" + value + R"("},)")));
}

// The real-time step hands over what it has just stored, so that its events cost no query. What it
// stored is forgotten with the transaction: after a rollback the same ids are given to other rows.
TEST_F(EventReporting, TellsTheAttributesRememberedOnlyInTheirTransaction)
{
    SetEventMode(EventMode::Denormalized);
    reporter.RememberVersions();
    CSqlEntity copy;
    Store(copy, "/copy", 4, "\x02\xcd");
    const auto tell = [&](CSqlEntity& version) {
        reporter.Report({.is = &version, .integrityRuleId = 1, .code = ChangeCode::Create});
    };

    // The size in the table is 2, so a 3 can only come from what is remembered; /copy gets it
    // through its link to /is. Deliver and Discard both forget: afterwards /is falls back to 2,
    // and /copy, which has no attribute rows of its own, shows no size.
    reporter.RememberAttributes(is.m_entityId, {{"size", "3"}});
    reporter.RememberCopy(copy.m_entityId, is.m_entityId);
    tell(is);
    tell(copy);
    reporter.Deliver();
    reporter.RememberAttributes(is.m_entityId, {{"size", "4"}});
    reporter.Discard();
    tell(is);
    tell(copy);
    reporter.Deliver();

    const auto size = [](const char* value) {
        return HasSubstr(R"({"name":"size","value":")" + std::string(value) + R"("}])");
    };
    EXPECT_THAT(JsonEvents(), ElementsAre(size("3"), size("3"), size("2"), Not(HasSubstr("size"))));
}

TEST_F(EventReporting, HandsTheDocumentToEachTransportThatIsOn)
{
    SetEventMode(EventMode::Denormalized);
    // The first round, with both on, gives two documents; the second, with both off, adds none.
    for (const bool isOn : {true, false}) {
        dom.Set("kiv.events.im.overIoT", isOn);
        dom.Set("kiv.events.im.overHeartbeat", isOn);
        reporter.Report(Change(ChangeCode::Create));
        reporter.Deliver();
    }
    const Texts events = JsonEvents();
    ASSERT_THAT(events, SizeIs(2));
    EXPECT_EQ(events[0], events[1]);
}

// A document or a line goes out with the commit that accepts its change, and not at all when the
// change is rolled back.
TEST_F(EventReporting, SendsOnlyWhatIsDelivered)
{
    SetEventMode(EventMode::Denormalized);
    reporter.Report(Change(ChangeCode::Delete));
    reporter.Discard();
    reporter.Report(Change(ChangeCode::Create));
    EXPECT_THAT(JsonEvents(), IsEmpty());

    reporter.Deliver();
    EXPECT_THAT(JsonEvents(), ElementsAre(HasSubstr(R"("operationType":"create")")));
    // This is the first line to arrive, so the discarded delete has sent none.
    EXPECT_THAT(ReceiveLine(), HasSubstr("act=created"));
    reporter.Deliver();
    EXPECT_THAT(JsonEvents(), SizeIs(1));
}

TEST_F(EventReporting, LoadsOneAttributeByName)
{
    CSqlAttribute attribute;
    EXPECT_FALSE(statements.GetAttribute(is.m_entityId, "group", attribute));
    ASSERT_TRUE(statements.GetAttribute(is.m_entityId, "owner", attribute));
    EXPECT_EQ(ToUtf8(attribute.m_friendlyValue), "bin");
}

TEST_F(EventReporting, DropsAnUpdateWithoutADifferenceThatCounts)
{
    db.ExecuteUpdate("DELETE FROM Attributes");
    // /was has lost its attributes, so the one difference is a group of 0 against no group, which
    // does not count. The delete comes last as a marker: its line is the first to arrive, so
    // neither update has sent one.
    AddAttribute(is, {"group", "0"});
    for (const EventMode mode : {EventMode::Denormalized, EventMode::Normalized}) {
        SetEventMode(mode);
        reporter.Report(Change(ChangeCode::Update));
    }
    reporter.Report(Change(ChangeCode::Delete));
    reporter.Deliver();

    EXPECT_THAT(Rows("SELECT key FROM Entitys WHERE eventDropped=1"), ElementsAre("/is"));
    EXPECT_THAT(TakeEvents(), ElementsAre("delete /was"));
    EXPECT_THAT(JsonEvents(), IsEmpty());
    EXPECT_THAT(ReceiveLine(), HasSubstr("act=deleted"));
}

TEST_F(EventReporting, DerivesTheSignatureFromTheRuleIdentifier)
{
    // 999999 is kept, while 1000000 is raised by a million. The last identifier still fits in a
    // signed 64-bit number, but would not with a million added, and falls back to 30 like the
    // unreadable ones. An empty error matches any log, so the first two rows check the signature
    // alone.
    for (const auto& [identifier, signature, error] :
         {std::tuple{"999999", "|999999|", ""},
          {"1000000", "|2000000|", ""},
          {"abc", "|30|", "(id=1) is not a number: abc"},
          {"99999999999999999999", "|30|", "is invalid: 99999999999999999999"},
          {"9223372036854775807", "|30|", "is invalid: 9223372036854775807"}}) {
        AddRule(1, "Rule", 2, identifier);
        EXPECT_THAT(CefLine(Change(ChangeCode::Create)), HasSubstr(signature));
        EXPECT_THAT(log.Text(), HasSubstr(error));
    }
}

TEST_F(EventReporting, ShapesTheLineByStyleAndByTheVersionsGiven)
{
    // Style 1 puts the combined key in fname, where style 2 writes oldfilePath and filePath. An
    // equals sign inside a value is escaped, since it otherwise separates a field from its value.
    EXPECT_THAT(CefLine(Change(ChangeCode::Rename, "", "a=b"), 1),
                EndsWith(" act=renamed sproc=a\\=b fname=/was -> /is"));
    EXPECT_THAT(CefLine({.was = &was, .code = ChangeCode::Update, .user = "eve"}),
                EndsWith(" act=updated suser=eve"));
    EXPECT_THAT(CefLine(Change(ChangeCode::Retired, "eve")), EndsWith(" act=unknown"));
}

TEST_F(EventReporting, CutsNoEscapeAndNoCharacterOfALine)
{
    const std::string fits(127, 'n');
    // Either ending takes two bytes, the bar because it is escaped, which makes 129 in all. It has
    // to go as a whole, leaving 127, and not be cut to half an escape or half a character.
    for (const char* last : {"|", "é"}) {
        AddRule(1, FromUtf8(fits + last));
        EXPECT_THAT(CefLine(Change(ChangeCode::Create)), HasSubstr('|' + fits + "|10|"));
    }
    // Each equals sign becomes two bytes, 80000 in all, well beyond the limit. The two keys differ
    // in length by one byte, so for one of them the limit falls inside an escape.
    for (const char* key : {"/", "/x"}) {
        is.m_key = key + wxString(L'=', 40000);
        EXPECT_THAT(CefLine(Change(ChangeCode::Create)),
                    AllOf(SizeIs(AllOf(Ge(65532U), Le(65533U))), EndsWith("\\=")));
    }
}

TEST(ChangeDescription, ShowsTheDifferencesThatCount)
{
    const auto line = [](const std::string& name, const char* was, const char* is) {
        return name + ':' + ToUtf8(toBase64String(was) + '_' + toBase64String(is));
    };
    // Times are compared after division by a million: 1000000 and 2000000 differ as 1 and 2, but 2
    // and 1 are both 0. A changed friendly value alone is no difference, and where the friendly
    // values are equal the raw ones are shown. A group of 0 without a friendly value equals a
    // missing group.
    const struct
    {
        AttributeValues was;
        AttributeValues is;
        std::string lines;
    } cases[] = {
        {{{"owner", "0", "root"}}, {{"owner", "0", "toor"}}, ""},
        {{{"owner", "1", "same"}}, {{"owner", "2", "same"}}, line("owner", "1", "2")},
        {{{"a", "1"}, {"c", "3"}},
         {{"b", "2"}, {"c", "3"}},
         line("a", "1", "") + '\n' + line("b", "", "2")},
        {{}, {{"created", "1"}, {"group", "0"}}, ""},
        {{{"group", "0", "root"}}, {}, line("group", "root", "")},
        {{{"created", ""}}, {{"created", "1"}}, ""},
        {{{"created", "2"}}, {{"created", "1"}}, ""},
        {{{"created", "1000000"}}, {{"created", "2000000"}}, line("created", "1", "2")},
        {{{"lastModified", "3000000"}}, {}, line("lastModified", "3", "0")},
    };
    for (const auto& [was, is, lines] : cases) {
        const ChangeDescription whole = GetUpdatedEventDescription(was, is, false);
        EXPECT_EQ(ToUtf8(whole.lines), lines);
        // What a document tells: the same differences, named alone.
        const ChangeDescription named = GetUpdatedEventDescription(was, is, false, false);
        EXPECT_EQ(named.names, whole.names);
        EXPECT_TRUE(named.lines.empty());
    }

    // With the third argument true, times are scaled differently: these two values lie 10000 apart
    // and come out as 1 and 2.
    EXPECT_EQ(ToUtf8(GetUpdatedEventDescription({{"lastAccessed", "116444736000010000"}},
                                                {{"lastAccessed", "116444736000020000"}}, true)
                         .lines),
              line("lastAccessed", "1", "2"));
}

} // namespace
} // namespace KivTest
