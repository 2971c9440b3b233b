#include "agent/changes/Inotify.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/inotify.h>

namespace KivAgent {
namespace {

using testing::Contains;
using testing::Each;
using testing::Field;
using testing::IsEmpty;
using testing::Not;

class InotifyTest : public testing::Test
{
protected:
    int Watch(const std::string& path)
    {
        const KivCore::Descriptor directory(open(m_dir.Path(path).c_str(), O_RDONLY | O_DIRECTORY));
        const std::optional<int> watch = m_inotify.AddWatch(directory);
        EXPECT_TRUE(watch.has_value()) << path;
        return watch.value_or(-1);
    }

    // Those of reads until one finds nothing.
    std::vector<Inotify::Event> AllEvents()
    {
        std::vector<Inotify::Event> all;
        for (std::vector<Inotify::Event> read; !(read = m_inotify.Read(0)).empty();)
            std::ranges::move(read, std::back_inserter(all));
        return all;
    }

    static auto OfWatch(int watch)
    {
        return Field(&Inotify::Event::place, Field(&Inotify::Place::watch, watch));
    }

    KivTest::TempDir m_dir;
    std::string m_kept = m_dir.MakeDir("kept");
    std::string m_removed = m_dir.MakeDir("removed");
    std::string m_gone = m_dir.MakeDir("gone");
    // One event a read, so that a removal comes between events that have been read and others.
    Inotify m_inotify = [] {
        setenv("KIV_TEST_EVENTS_PER_READ", "1", 1);
        Inotify inotify;
        unsetenv("KIV_TEST_EVENTS_PER_READ");
        return inotify;
    }();
};

// The IN_IGNORED that a removal queues can come between the two renames of an exchange that the
// kernel tells meanwhile, where it would hide that they belong together. A watch that ends because
// its directory has gone still tells so.
TEST_F(InotifyTest, ReadsNothingMoreOfAWatchOnceItIsRemovedButTheEndOfOneThatEndsByItself)
{
    const int kept = Watch("kept");
    const int removed = Watch("removed");
    const int gone = Watch("gone");
    m_dir.Write("removed/before", "x");
    m_dir.Write("kept/before", "x");
    ASSERT_THAT(m_inotify.Read(0), testing::AllOf(Not(IsEmpty()), Each(OfWatch(removed))));

    m_inotify.RemoveWatch(removed);
    m_dir.Write("removed/after", "x");
    m_dir.Write("kept/after", "x");
    std::filesystem::remove(m_gone);
    const std::vector<Inotify::Event> events = AllEvents();
    EXPECT_THAT(events, Not(Contains(OfWatch(removed))));
    EXPECT_THAT(events, Contains(OfWatch(kept)));
    EXPECT_THAT(events,
                Contains(testing::AllOf(OfWatch(gone), Field(&Inotify::Event::mask, IN_IGNORED))));

    // Its end has been read already.
    m_inotify.RemoveWatch(gone);
    m_dir.Write("kept/later", "x");
    EXPECT_THAT(AllEvents(), testing::AllOf(Not(IsEmpty()), Each(OfWatch(kept))));
}

} // namespace
} // namespace KivAgent
