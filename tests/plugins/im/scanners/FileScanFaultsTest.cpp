/*
 * Makes things go wrong at chosen moments of a file scan and checks that it neither invents a
 * change nor loses one. HookedScanner wraps the walk over a set and the reading of each key with
 * hooks; a test fills the fixture's hooks, and CreateScanner copies them into the next scanner.
 * The usual course is a baseline, a fault during a scan, then a scan with the fault gone, which
 * must report just what really changed. Some tests start the scanner themselves, to stop it or
 * change a file while it reads.
 */
#include "plugins/im/scanners/FileIntegrityScanThread.h"
#include "plugins/im/stats/ScanProgress.h"
#include "tests/plugins/im/scanners/TreeFixture.h"
#include "tests/support/WaitUntil.h"

#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KivTest {
namespace {

using namespace KivCore;
using namespace KivPluginIm;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Key;
namespace fs = std::filesystem;

using Hook = std::function<void()>;

// The defaults do nothing, so a test can name just the hooks it needs, and assigning {} removes
// them all.
struct Hooks
{
    Hook beforeWalk = [] {};
    Hook afterWalk = [] {};
    Hook beforeKey = [] {};
    Hook afterKey = [] {};
};

class HookedScanner : public CFileIntegrityScanThread
{
public:
    HookedScanner(const CDom& dom, std::unique_ptr<CSqlSubscan> subscan, Hooks hooks)
        : CFileIntegrityScanThread(dom, std::move(subscan)), m_hooks(std::move(hooks))
    {
    }

private:
    bool MatchSet(const CEntitySetInfo& set, const CSqlIntegrityRule& rule) override
    {
        // Runs on the thread of the scanner, once for each set, so a hook can change the rights of
        // that thread without touching those of the test.
        m_hooks.beforeWalk();
        const bool matched = CFileIntegrityScanThread::MatchSet(set, rule);
        m_hooks.afterWalk();
        return matched;
    }

    // The hooks are to meet the reading of each key, which is therefore not done ahead.
    void OnRowsAhead(EntityInfoList::const_iterator, EntityInfoList::const_iterator) override {}

    void GatherAttributes(const wxString& key, EntityInfoList& rows) override
    {
        m_hooks.beforeKey();
        CFileIntegrityScanThread::GatherAttributes(key, rows);
        m_hooks.afterKey();
    }

    Hooks m_hooks;
};

class FileScanFaults : public TreeFixture
{
protected:
    std::unique_ptr<CIntegrityScanThread>
    CreateScanner(std::unique_ptr<CSqlSubscan> subscan) override
    {
        // The hooks are copied here. A hook that is set later takes effect from the next scan, not
        // in one that already has its scanner.
        return std::make_unique<HookedScanner>(dom, std::move(subscan), hooks);
    }

    Hooks hooks;
};

// Makes file permissions bind the calling thread, even that of the superuser.
void DropCapabilities()
{
    // The system call changes the calling thread alone. Run as a hook it binds the scanner, while
    // the test keeps the rights it needs to alter files between scans.
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capset, &header, none), 0);
}

TEST_F(FileScanFaults, WhatCannotBeReadHasNoDigestAndTheScanGoesOn)
{
    // Opening the FIFO to read could block, and the socket can't be opened at all. The scan has to
    // get past both with just their size.
    ASSERT_EQ(mknod(tree.Path("fifo").c_str(), S_IFIFO | 0600, 0), 0);
    ASSERT_EQ(mknod(tree.Path("socket").c_str(), S_IFSOCK | 0600, 0), 0);
    Link("device", "/dev/zero");
    Link("dangling", "nowhere");
    // This file opens without trouble, but reading at offset 0 fails because no memory is mapped
    // there. So it tests an error that comes after a successful opening.
    Link("read-fails", "/proc/self/mem");
    fs::permissions(tree.Write("unreadable", "abc"), fs::perms::none);
    tree.Write("closed/file", "abc");
    fs::permissions(tree.Path("closed"), fs::perms::none);
    tree.Write("well", "abc");
    AddFileSet({.followLinks = true});

    hooks.beforeWalk = DropCapabilities;
    Baseline();
    // Lets the test clean up the tree afterwards, even as a user whom the permissions bind.
    fs::permissions(tree.Path("closed"), fs::perms::owner_all);

    // These have no content that can be opened: three aren't regular files, one link has no
    // target, and one file denies reading. That is a lasting state and is stored, with the size
    // alone.
    for (const char* name : {"fifo", "socket", "device", "dangling", "unreadable"})
        EXPECT_THAT(AttributesOf(name), ElementsAre(Key("size"))) << name;
    // Neither can be read for now, which says nothing of them: they are left as they were.
    EXPECT_THAT(AttributesOf("closed/file"), IsEmpty());
    EXPECT_THAT(AttributesOf("read-fails"), IsEmpty());
    EXPECT_THAT(AttributesOf("well"), ElementsAre(Key("sha256"), Key("size")));
    EXPECT_THAT(log.Text(),
                HasSubstr("Reading failed at offset 0 of file " + tree.Path("read-fails")));
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr("File scanner skipping " +
                                                  tree.Path("read-fails") + ": Input/output")));
}

// The summary of a scan tells how much of what the rules name it could not look at: once each,
// however many sets name it, and only where the content is wanted.
TEST_F(FileScanFaults, CountsWhatItMayNotRead)
{
    for (const char* name :
         {"main/closed/file", "main/unreadable", "main/well", "sizes/unreadable"})
        tree.Write(name, "abc");
    for (const char* name : {"main/closed", "main/unreadable", "sizes/unreadable"})
        fs::permissions(tree.Path(name), fs::perms::none);
    // Two sets ask for digests below main, but the closed directory and the unreadable file count
    // once each. The file below sizes doesn't count, since its size can be had without opening it.
    AddFileSet({.base = "main"});
    AddFileSet({.attributes = {"sha1"}, .base = "main"});
    AddFileSet({.attributes = {"size"}, .base = "sizes"});

    hooks.beforeWalk = DropCapabilities;
    ResetScanProgress();
    Baseline();
    fs::permissions(tree.Path("main/closed"), fs::perms::owner_all);
    EXPECT_EQ(GetUnreadEntries(), (UnreadEntries{.directories = 1, .files = 1}));
}

TEST_F(FileScanFaults, WhatVanishesAfterTheWalkCountsAsNotSeen)
{
    for (const char* name : {"brief", "directory/file", "known"})
        tree.Write(name, "abc");
    AddFileSet({});
    // The walk has already found the file when it is removed, so the scanner meets the gap on
    // reading it. It was never stored, so there is nothing to report.
    hooks.afterWalk = [&] { fs::remove(tree.Path("brief")); };
    Baseline();
    EXPECT_THAT(Keys(), ElementsAre("directory/file", "known"));

    tree.Write("brief", "abc");
    hooks.afterWalk = [&] {
        for (const char* name : {"brief", "directory", "known"})
            fs::remove_all(tree.Path(name));
        // A file now stands where a directory was, so looking up directory/file fails for another
        // reason than a missing name. It must count as deleted all the same. The new file itself
        // came after the walk and is found by the next scan.
        tree.Write("directory", "");
    };
    // The file "brief" was created and removed between two looks at its content, so it has neither
    // a creation nor a deletion.
    EXPECT_THAT(Changes(), ElementsAre("delete directory/file", "delete known"));

    hooks = {};
    EXPECT_THAT(Changes(), ElementsAre("create directory"));
    EXPECT_THAT(Failures(), IsEmpty());
}

TEST_F(FileScanFaults, AFileOfAnotherUserIsHashed)
{
    // The superuser can give a file away; others need one that already belongs to someone else and
    // is readable to all. Linux lets just the owner or a privileged process open a file with
    // O_NOATIME, so this file must be read without it.
    if (geteuid() == 0) {
        const std::string path = tree.Write("theirs", "abc");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        ASSERT_EQ(chown(path.c_str(), 1, 1), 0);
    } else {
        Link("theirs", "/etc/passwd");
    }
    AddFileSet({.followLinks = true});

    hooks.beforeWalk = DropCapabilities;
    Baseline();
    EXPECT_THAT(AttributesOf("theirs"), ElementsAre(Key("sha256"), Key("size")));
}

TEST_F(FileScanFaults, ReadingAFileChangesNoAccessTimeThatIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only the superuser may give a file to another user";
    const std::string ours = tree.Write("ours", "abc");
    const std::string theirs = tree.Write("theirs", "abc");
    ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
    ASSERT_EQ(chown(theirs.c_str(), 1, 1), 0);
    const auto setTimes = [&](timespec accessed, timespec modified) {
        const timespec times[] = {accessed, modified};
        for (const std::string& path : {ours, theirs})
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // UTIME_OMIT leaves the access time as it is, whatever reading has done to it by then.
    constexpr timespec kKept = {0, UTIME_OMIT};
    AddFileSet({.attributes = {"lastAccessed", "sha256"}});

    // The first round runs with full rights, the second without, when the scanner no longer has
    // the owner's rights over "theirs".
    for (const Hook& asUser : {Hook([] {}), Hook(DropCapabilities)}) {
        hooks.beforeWalk = asUser;
        // Read before it was modified: the system notes the next read, however it keeps times.
        setTimes({1000, 0}, {2000, 0});
        Baseline();
        EXPECT_THAT(Changes(), IsEmpty());
        EXPECT_THAT(Changes(), IsEmpty());

        // Modified in the future: the system notes every read.
        setTimes(kKept, {4000000000, 0});
        EXPECT_THAT(Changes(), IsEmpty());
        EXPECT_THAT(Changes(), IsEmpty());

        // An access time set from outside is a real change and must be reported, once. 3000 s are
        // stored as 3000000000000 ns.
        setTimes({3000, 0}, kKept);
        EXPECT_THAT(Changes(), ElementsAre("update ours", "update theirs"));
        EXPECT_EQ(AttributesOf("theirs")["lastAccessed"], "3000000000000");
        EXPECT_THAT(Changes(), IsEmpty());
        EXPECT_THAT(Changes(), IsEmpty());
    }
}

TEST_F(FileScanFaults, RunningOutOfDescriptorsNeitherFakesNorHidesAChange)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "UBSan needs a pipe to check a virtual call";
#endif
    rlimit usual = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
    // Lowers just the soft limit and keeps the hard one, so that the limit can be raised again. It
    // holds for the whole process: descriptors already open go on working, but no new one can be
    // had.
    const auto limitTo = [&](rlim_t count) -> Hook {
        return [limit = rlimit{count, usual.rlim_max}] { setrlimit(RLIMIT_NOFILE, &limit); };
    };
    tree.Write("directory/file", "1");
    AddFileSet({});
    Baseline();
    tree.Write("directory/file", "2");

    // The first fault strikes while directories are listed, the second while the file is read.
    for (const Hooks& faulty :
         {Hooks{.beforeWalk = limitTo(0), .afterWalk = limitTo(usual.rlim_cur)},
          Hooks{.beforeKey = limitTo(0), .afterKey = limitTo(usual.rlim_cur)}}) {
        hooks = faulty;
        EXPECT_THAT(Changes(), IsEmpty());
        // A baseline under the same fault must not take the file for deleted or store it without
        // its digest. If it did, the last scan of this test wouldn't find the plain update.
        Baseline();
    }
    EXPECT_THAT(log.Text(), HasSubstr("File scanner cannot list " + tree.Path()));
    EXPECT_THAT(Failures(), testing::Contains(HasSubstr(tree.Path("directory/file"))));

    hooks = {};
    EXPECT_THAT(Changes(), ElementsAre("update directory/file"));
}

TEST_F(FileScanFaults, TheDatabaseKeepsItsLocksWhenARuleCoversIt)
{
    const std::string database = ToBytes(dom.GetWxString(Property::kDbPath));
    // Closing any descriptor of a file drops all POSIX locks that the process holds on it, and
    // SQLite relies on such locks. So the scanner must know the database by its identity, even
    // under another name, and not open it.
    fs::create_hard_link(database, tree.Path("hard-link"));
    Link("link", database + "-shm");
    AddFileSet({.followLinks = true});
    // As where kix.im.dbPath names a database outside the work directory.
    dom.Set(Property::kWorkPath, FromBytes(tree.Path("agent")));
    // Telling whether a file is executable may also call for its content, so this feature gives
    // the scanner a second reason to open the database.
    AddFeature(AddFileSet({.base = work.Path()}), "executable", "false");
    Baseline();

    // The locks of this process count as another's for a lock of an open file description.
    for (const char* suffix : {"", "-shm"}) {
        const Descriptor file = OpenFile(FromBytes(database + suffix), O_RDWR);
        // The other members are zero: a length of 0 means up to the end of the file, and this kind
        // of lock requires a process id of 0.
        flock lock{.l_type = F_WRLCK};
        ASSERT_EQ(fcntl(file.Get(), F_OFD_GETLK, &lock), 0);
        EXPECT_NE(lock.l_type, F_UNLCK) << suffix;
    }
    // The log of the database is stored with its size and without a digest, since a digest would
    // mean opening it.
    EXPECT_THAT(Rows("SELECT name FROM EntityAttributes WHERE key LIKE '%si.db-wal'"),
                ElementsAre("size"));
}

TEST_F(FileScanFaults, AStopInsideAHugeFileEndsTheScanWithoutAnEvent)
{
    const std::string path = tree.Write("huge", "abc");
    AddFileSet({});
    Baseline();
    // The file is sparse: it reads as 1 TiB of zeros but takes hardly any room on the disk.
    // Hashing it lasts far longer than the test, so the stop is sure to come in the middle.
    fs::resize_file(path, 1ULL << 40);

    std::atomic<bool> reached = false;
    hooks.beforeKey = [&] { reached = true; };
    const auto scanner = QueueScanner(BeginScan(ScanKind::Incremental, "File"));
    scanner->start();
    EXPECT_TRUE(WaitUntil([&] { return reached.load(); }));
    scanner->StopThread("test");
    EXPECT_FALSE(scanner->m_scanFinished);

    // Cutting the file back to 3 bytes restores "abc". No change now means that the stopped scan
    // stored nothing of the file.
    fs::resize_file(path, 3);
    EXPECT_THAT(Changes(), IsEmpty());
}

TEST_F(FileScanFaults, AHugeFileKeepsNoOtherWriterWaiting)
{
    AddFileSet({});
    Baseline();
    tree.Write("first", "abc");
    fs::resize_file(tree.Write("huge", ""), 1ULL << 40);

    std::atomic<int> keysBegun = 0;
    hooks.beforeKey = [&] { ++keysBegun; };
    const auto scanner = QueueScanner(BeginScan(ScanKind::Incremental, "File"));
    scanner->start();
    // At the second key, "first" has been read and the scanner is busy with "huge".
    EXPECT_TRUE(WaitUntil([&] { return keysBegun == 2; }));

    std::atomic<bool> written = false;
    const std::jthread writer([&] {
        // An immediate transaction asks for the write lock at once, so it would have to wait if
        // the scanner kept a transaction open while it reads.
        const Transaction transaction(db, Transaction::Immediate);
        // The event for the small file is already there to be taken, though the scan is far from
        // its end.
        EXPECT_THAT(TakeEvents(), ElementsAre("create " + tree.Path("first")));
        written = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return written.load(); }));
    scanner->StopThread("test");
}

// Whether this process has the file open.
bool IsOpen(const std::string& path)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        // A descriptor may be closed between the listing and this call. The error code then gives
        // an empty path, which doesn't match, where the other overload would throw.
        if (fs::read_symlink(entry.path(), error) == path)
            return true;
    }
    return false;
}

TEST_F(FileScanFaults, AFileThatShrinksWhileItIsReadKeepsItsPreviousVersion)
{
    const std::string path = tree.Write("file", "abc");
    AddFileSet({.attributes = {"sha256"}});
    Baseline();
    fs::resize_file(path, 1ULL << 40);

    const auto scanner = QueueScanner(BeginScan(ScanKind::Incremental, "File"));
    scanner->start();
    // The file may be cut only once the scanner has it open; sooner, it would simply be read at
    // its old length and no fault would occur.
    EXPECT_TRUE(WaitUntil([&] { return IsOpen(path); }));
    fs::resize_file(path, 3);
    scanner->join();
    // A file that can't be read to its expected end is skipped with a failure, and the scan still
    // counts as finished.
    EXPECT_TRUE(scanner->m_scanFinished);
    EXPECT_THAT(TakeEvents(), IsEmpty());
    EXPECT_THAT(Failures(), ElementsAre(HasSubstr("File scanner skipping " + path)));

    EXPECT_THAT(Changes(), IsEmpty());
}

TEST_F(FileScanFaults, AFileThatChangesItsLengthWhileItIsReadGivesNoPartialDigest)
{
    // Three buffers long, so that the content takes several reads and the new length comes between
    // the first and the next.
    constexpr size_t kLength = 3 * CFileContextInfo::readBufferSize;
    CFileContextInfo content([] { return false; }, "test");
    ContentHasher hasher;
    const auto hashWhileResizingTo = [&](size_t length) {
        const wxString path = FromBytes(tree.Write("file", std::string(kLength, 'x')));
        EXPECT_EQ(content.OnReadContentBegin(path, {.st_mode = S_IFREG}),
                  CFileContextInfo::Opening::Opened);
        const auto digests =
            hasher.HashContent(path, ContentHasher::Request().set(ContentHasher::Sha256), [&] {
                const auto piece = content.OnReadContent();
                // Runs after every piece. From the second time on, the file already has that
                // length and nothing changes.
                fs::resize_file(tree.Path("file"), length);
                return piece;
            });
        return digests ? (*digests)[ContentHasher::Sha256] : "";
    };

    const std::string whole = hashWhileResizingTo(kLength);
    // The digest is in raw form, 32 bytes for SHA-256, not in hexadecimal digits.
    EXPECT_EQ(whole.size(), 32U);
    EXPECT_EQ(hashWhileResizingTo(10), "");
    EXPECT_THAT(log.Text(), HasSubstr("shrank while it was read"));
    // What is added while the file is read stays out: the digest covers the length that the file
    // had at the start, and so equals that of the unchanged file.
    EXPECT_EQ(hashWhileResizingTo(2 * kLength), whole);
}

} // namespace
} // namespace KivTest
