#pragma once

#include "tests/support/TempDir.h"

#include <array>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace KivTest {

namespace fs = std::filesystem;

// Changes a small tree at random, so that names are used again and again. Many attempts fail.
class Vandal
{
public:
    // Works in the directory "w".
    Vandal(const TempDir& tree, unsigned seed) : m_tree(tree), m_random(seed), m_seed(seed)
    {
        tree.MakeDir("w");
        tree.Write("target/a", "what links lead to");
    }

    unsigned Below(unsigned limit) { return m_random() % limit; }

    // To be called where the agent has taken every change so far. inotify tells of a change only
    // under the name that it was made through, and where that name is new, and goes before the
    // agent has read it, only a scan finds the change under the other names. So a file with other
    // names is changed only through those that it had here.
    void Settled()
    {
        m_settledNames.clear();
        for (const auto& entry : fs::recursive_directory_iterator(m_tree.Path("w"))) {
            if (const auto name = LinkedName(entry.path()))
                m_settledNames.insert(*name);
        }
    }

    void Act()
    {
        const fs::path path = AnyPath();
        const bool isLink = fs::is_symlink(path, m_ignored);
        switch (Below(14)) {
        case 0:
        case 1:
        case 2:
            if (!MayChangeThrough(path))
                return;
            if (Below(2))
                return Tell(Write(path, std::ios::app), "echo >>", path);
            return Tell(Write(path, std::ios::trunc), "echo >", path);
        case 3:
            Write(path.string() + ".tmp", std::ios::trunc);
            fs::rename(path.string() + ".tmp", path, m_ignored);
            return Tell(!m_ignored, "save", path);
        case 4:
            if (isLink || !MayChangeThrough(path))
                return;
            fs::permissions(path, Mode(path), m_ignored);
            return Tell(!m_ignored, "chmod", path);
        case 5:
        case 6: {
            const fs::path to = AnyPath();
            fs::rename(path, to, m_ignored);
            return Tell(!m_ignored, "mv", path, to);
        }
        case 7: {
            const fs::path with = AnyPath();
            const int done =
                renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, with.c_str(), RENAME_EXCHANGE);
            return Tell(done == 0, "exchange", path, with);
        }
        case 8:
            if (Below(4)) {
                fs::remove(path, m_ignored);
                return Tell(!m_ignored, "rm", path);
            }
            fs::remove_all(path, m_ignored);
            return Tell(!m_ignored, "rm -r", path);
        case 9:
        case 10:
            return Tell(fs::create_directory(path, m_ignored), "mkdir", path);
        case 11: {
            const fs::path target = m_tree.Path(Below(2) ? "no/target" : "target");
            fs::create_symlink(target, path, m_ignored);
            return Tell(!m_ignored, "ln -s", target, path);
        }
        case 12: {
            // A change through either name is a change of both.
            const fs::path other = AnyPath();
            fs::create_hard_link(path, other, m_ignored);
            return Tell(!m_ignored, "ln", path, other);
        }
        default:
            return MoveInOrOut(path);
        }
    }

    // What the acts since the last call did, as a shell would, one line each.
    std::string TakeStory() { return std::exchange(m_story, {}); }

private:
    // A name of a file that has other names, with the file's inode.
    using LinkedFileName = std::pair<std::string, ino_t>;

    static std::optional<LinkedFileName> LinkedName(const fs::path& path)
    {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode) || status.st_nlink < 2)
            return std::nullopt;
        return LinkedFileName{path, status.st_ino};
    }

    bool MayChangeThrough(const fs::path& path) const
    {
        const auto name = LinkedName(path);
        return !name || m_settledNames.contains(*name);
    }

    fs::path AnyPath()
    {
        constexpr std::array kNames{"a", "b", "c.conf", "d", "e.conf"};
        fs::path path = m_tree.Path("w");
        do {
            path /= kNames.at(Below(kNames.size()));
        } while (fs::is_directory(fs::symlink_status(path, m_ignored)) && Below(4));
        return path;
    }

    fs::perms Mode(const fs::path& path)
    {
        return fs::perms((fs::is_directory(path, m_ignored) || Below(2) ? 0700 : 0600) |
                         Below(8) * 8);
    }

    bool Write(const fs::path& path, std::ios::openmode mode)
    {
        std::ofstream file(path, mode);
        file << "content that is like no other: " << ++m_writes;
        return file.good();
    }

    void Tell(bool isDone, std::string_view what, const fs::path& path, const fs::path& other = {})
    {
        if (!isDone)
            return;
        const fs::path root = m_tree.Path();
        m_story += std::string(what) + ' ' + path.lexically_relative(root).string();
        if (!other.empty())
            m_story += ' ' + other.lexically_relative(root).string();
        m_story += '\n';
    }

    // A directory that is moved out brings on a scan, which would cover up for any fault.
    void MoveInOrOut(const fs::path& path)
    {
        const fs::path outside = m_tree.Path("outside" + std::to_string(Below(2)));
        if (Below(2)) {
            fs::rename(outside, path, m_ignored);
            Tell(!m_ignored, "mv", outside, path);
        } else if (m_seed % 3 == 0 || !fs::is_directory(path, m_ignored)) {
            fs::rename(path, outside, m_ignored);
            Tell(!m_ignored, "mv", path, outside);
        }
    }

    const TempDir& m_tree;
    std::mt19937 m_random;
    unsigned m_seed;
    int m_writes = 0;
    std::error_code m_ignored;
    std::set<LinkedFileName> m_settledNames;
    std::string m_story;
};

// For a longer search than the usual, set KIV_TEST_SEEDS.
inline unsigned SeedCount()
{
    const char* count = std::getenv("KIV_TEST_SEEDS");
    return count ? std::stoul(count) : 4;
}

} // namespace KivTest
