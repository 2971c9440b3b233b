/*
 * Checks the queries for running processes and listening ports, first on a made-up proc directory
 * and then on the live host. FakeProc writes the files that the kernel would offer: Add creates a
 * process with its links, WriteTable a table of sockets. The two meet in the inode, which stands
 * in a table row and in the name of a descriptor's link, and so leads from a port to the program
 * behind it. The live tests start a shell or open a socket and look for it in the lists.
 */
#include "core/base/Format.h"
#include "tests/core/inventory/InventoryFixture.h"
#include "tests/support/HostObjects.h"

#include <bit>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace std::string_literals;
using testing::Contains;
using testing::Key;
using testing::Not;
namespace fs = std::filesystem;

struct FakeProcess
{
    int pid;
    std::string name = "p";
    // Target of the exe link; when it is empty, Add makes no link.
    std::string executable;
    // Inodes, to be matched with those in the rows given to WriteTable.
    std::vector<int> sockets;
    // Clock ticks between the boot and the start of the process.
    int startTicks = 100;
    const char* state = "S";
    int flags = 0;
    int threads = 1;
};

class FakeProc : public testing::Test
{
protected:
    FakeProc()
    {
        // The start of a process is counted from btime. The tcp and udp tables are there from the
        // beginning, while the two for IPv6 may be absent.
        m_root.Write("proc/stat", "cpu 1 2 3\nbtime 1700000000\n");
        WriteTable("tcp", {});
        WriteTable("udp", {});
    }

    void Add(const FakeProcess& process)
    {
        const std::string directory = "proc/" + std::to_string(process.pid);
        // After the name in parentheses the fields go by position: the parent is the 4th, the
        // flags the 9th, the threads the 20th and the start the 22nd. Adding or dropping a zero
        // here shifts those behind it.
        m_root.Write(directory + "/stat",
                     ToBytes(Format("%d (%s) %s 1 0 0 0 -1 %d 0 0 0 0 0 0 0 0 20 0 %d 0 %d 0\n",
                                    process.pid, process.name, process.state, process.flags,
                                    process.threads, process.startTicks)));
        m_root.Write(directory + "/status", kStatus);
        // The s suffix keeps the zero bytes, at the first of which a plain literal would end. They
        // separate the arguments, and those at the end must not show up as blanks.
        m_root.Write(directory + "/cmdline", "p\0-x\0a b\0\0\0"s);
        if (!process.executable.empty())
            fs::create_symlink(process.executable, m_root.Path(directory + "/exe"));
        for (const int inode : process.sockets) {
            const std::string number = std::to_string(inode);
            // The link leads nowhere, as only its text is read. The inode also serves as the
            // descriptor's number.
            fs::create_symlink("socket:[" + number + "]",
                               m_root.MakeDir(directory + "/fd") + '/' + number);
        }
    }

    struct Row
    {
        const char* local;
        const char* state;
        int inode;
    };

    // Replaces the whole table. The heading and the nonsense line have to be skipped by the
    // reader, and the owner in each row is 4000009, which differs from the ids in kStatus and so
    // shows where a user was taken from.
    void WriteTable(const std::string& name, const std::vector<Row>& rows)
    {
        wxString table = "  sl  local_address rem_address   st\nnonsense\n";
        for (const auto& [local, state, inode] : rows)
            table += Format("  0: %s 0:0 %s 0:0 00:0 0  4000009  0 %d 1\n", local, state, inode);
        m_root.Write("proc/net/" + name, ToBytes(table));
    }

    // The second number of each line is the effective id, the one expected in the results: user 0
    // and group 4000007.
    static constexpr const char* kStatus = "Name:\tp\nUid:\t1\t0\t2\t3\nGid:\t1\t4000007\t2\t3\n";
    TempDir m_root;
};

using Processes = FakeProc;
using Ports = FakeProc;

TEST_F(Processes, AreDescribedByTheirExecutable)
{
    // The name holds a parenthesis, a false state and parent, and a newline. A reader that stopped
    // at the first closing parenthesis would take R as the state and 9 as the parent.
    Add({.pid = 12, .name = "a) R 9 (b\n", .executable = "/opt/a b", .threads = 3});
    // In nanoseconds: at 100 ticks a second, the 100 ticks add one second to btime.
    const long long created = 1'700'000'000'000'000'000 + 100'000'000'000 / sysconf(_SC_CLK_TCK);
    const Attributes expected{{"pid", "12"},
                              {"parent", "1"},
                              {"process", "a b"},
                              {"path", "/opt/a b"},
                              {"threads", "3"},
                              {"userId", "0"},
                              {"user", UserText(0)},
                              {"groupId", "4000007"},
                              {"group", GroupText(4000007)},
                              {"commandLine", "p -x a b"},
                              {"created", std::to_string(created)}};
    EXPECT_EQ(Ask(GetHmdRunningProcesses, m_root.Path()), (Objects{{"/opt/a b/12", expected}}));
}

TEST_F(Processes, AreThoseThatLiveAndKeepTheirIdentity)
{
    // This file exists under a name that ends just like the link of a deleted program, so the
    // ending has to stay.
    const std::string oddlyNamed = m_root.Write("odd (deleted)", "");
    Add({.pid = 2, .name = "ksoftirqd/0", .flags = 0x200000});
    // Differs from the listed process 2 in its name and in the flag 0x20, and must be left out.
    Add({.pid = 3, .name = "kworker/0:1-events", .flags = 0x200020});
    Add({.pid = 4, .name = "zombie", .state = "Z"});
    Add({.pid = 5, .name = "ending", .flags = 0x4});
    Add({.pid = 6, .executable = oddlyNamed});
    // The first thread has ended but another still runs, so the process counts, and its program is
    // found through task 8.
    Add({.pid = 7, .name = "headless", .state = "Z", .flags = 0x4, .threads = 2});
    m_root.Write("proc/7/task/8/status", kStatus);
    fs::create_symlink("/opt/hidden", m_root.Path("proc/7/task/8/exe"));
    // A process can vanish while it is being read. A directory without stat, or a stat that breaks
    // off, is passed over without failing the query.
    m_root.MakeDir("proc/9");
    m_root.Write("proc/10/stat", "10 (cut) S 1");

    EXPECT_THAT(Ask(GetHmdRunningProcesses, m_root.Path()),
                HasKeys("[ksoftirqd/0]/2", oddlyNamed + "/6", "/opt/hidden/7"));
}

TEST_F(Processes, StayTheSameWhenTheirExecutableIsReplaced)
{
    const std::string program = m_root.Path("program");
    fs::copy_file("/bin/sh", program);
    IdleShell child(program);
    const Attributes before = Ask(GetHmdRunningProcesses)[child.Key()];
    EXPECT_THAT(before, Has({{"parent", std::to_string(getpid())},
                             {"userId", std::to_string(geteuid())},
                             {"commandLine", "sh -c echo; read line"}}));

    // Renaming a new file over the program leaves the old one running but deleted, and the kernel
    // then marks the exe link. The key and the path must not change with it.
    fs::rename(m_root.Write("upgrade", ""), program);
    Attributes after = Ask(GetHmdRunningProcesses)[child.Key()];
    after["created"] = before.at("created"); // it moves when the clock is set
    EXPECT_EQ(after, before);

    child.Stop();
    EXPECT_THAT(Ask(GetHmdRunningProcesses), Not(Contains(Key(child.Key()))));
}

TEST_F(Ports, AreTheListeningAndUnconnectedSockets)
{
    if (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the tables are those of a little-endian host";
    WriteTable("tcp", {{"0100007F:0016", "0A", 1}, {"0100007F:9C40", "01", 2}, {"7F:1", "0A", 3}});
    WriteTable("tcp6", {{"00000000000000000000000000000000:0016", "0A", 4},
                        {"0000000000000000FFFF00000100007F:0050", "0A", 5}});
    WriteTable("udp", {{"00000000:0035", "07", 6}, {"0100007F:9C41", "01", 7}});
    WriteTable("udp6", {{"00000000000000000000000001000000:007B", "07", 8}});

    Objects ports = Ask(GetHmdListenPorts, m_root.Path());
    EXPECT_THAT(ports, HasKeys("tcp/127.0.0.1/22", "tcp/::/22", "tcp/127.0.0.1/80",
                               "udp/0.0.0.0/53", "udp/::1/123"));
    // No process holds this socket, so the user comes from the table.
    EXPECT_EQ(ports["tcp/::/22"],
              (Attributes{{"listeners", "1"}, {"userId", "4000009"}, {"user", UserText(4000009)}}));
}

TEST_F(Ports, ShowAProgramThatJoinsButNotAWorker)
{
    // Returns a copy, which outlives the map that Ask made for the call.
    const auto port = [&] { return Ask(GetHmdListenPorts, m_root.Path())["tcp/0.0.0.0/80"]; };
    WriteTable("tcp", {{"00000000:0050", "0A", 1}, {"00000000:0050", "0A", 2}});
    Add({.pid = 500, .executable = "/bin/web", .sockets = {1, 2}});
    const Attributes alone = port();
    EXPECT_THAT(alone, Has({{"listeners", "2"},
                            {"processId", "500"},
                            {"process", "web"},
                            {"path", "/bin/web"},
                            {"user", UserText(0)},
                            {"groupId", "4000007"}}));

    // Runs the same program as process 500 and shares its socket, so the port's description must
    // not change.
    Add({.pid = 20, .executable = "/bin/web", .sockets = {1}, .startTicks = 200});
    EXPECT_EQ(port(), alone);

    // Process 30 has the smaller number and the first row, yet 500 stays in front because it
    // started earlier, at 100 ticks against 300.
    WriteTable("tcp", {{"00000000:0050", "0A", 3}, {"00000000:0050", "0A", 1}});
    Add({.pid = 30, .executable = "/tmp/spy", .sockets = {3}, .startTicks = 300});
    EXPECT_THAT(port(), Has({{"path", "/bin/web,/tmp/spy"}, {"processId", "500,30"}}));
}

TEST_F(Ports, OfThisHostHaveTheirOwner)
{
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const LoopbackSocket socket(type);
        EXPECT_THAT(Ask(GetHmdListenPorts)[socket.Key()],
                    Has({{"processId", std::to_string(getpid())},
                         {"path", fs::canonical("/proc/self/exe")}}));
    }
}

// Another user may not read what a process of root runs, nor which of them holds a socket. The
// lists are whole all the same.
TEST(HostLists, LeaveOutWhatOnlyRootMayRead)
{
    const std::optional<uid_t> other = UnprivilegedUser();
    if (geteuid() != 0 || !other)
        GTEST_SKIP() << "the test takes the place of another user";
    const LoopbackSocket socket(SOCK_STREAM);
    // The slash keeps process 12 from matching a key that ends in 112.
    const std::string parent = "/" + std::to_string(getppid());
    struct stat parentStatus = {};
    ASSERT_EQ(stat(("/proc" + parent).c_str(), &parentStatus), 0);

    ASSERT_EQ(seteuid(*other), 0);
    const auto ports = GetHmdListenPorts({});
    const auto processes = GetHmdRunningProcesses({});
    // Asked for as the other user, like the query itself. Root has to be back before the first
    // ASSERT that can leave the test.
    const std::string parentUser = UserText(parentStatus.st_uid);
    ASSERT_EQ(seteuid(0), 0);

    ASSERT_TRUE(ports && processes);
    EXPECT_NE(std::ranges::find(*ports, FromBytes(socket.Key()), &CHostMetaData::m_key),
              ports->end());
    const auto found = std::ranges::find_if(*processes, [&](const CHostMetaData& object) {
        return object.m_key.EndsWith(FromBytes(parent));
    });
    ASSERT_NE(found, processes->end());
    EXPECT_EQ(found->GetAttribute("user"), FromBytes(parentUser));
    EXPECT_FALSE(found->FindAttribute("path"));
}

} // namespace
} // namespace KivTest
