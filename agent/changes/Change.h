#pragma once

#include <set>
#include <string>
#include <vector>

namespace KivAgent {

// One change in the file system. Paths are absolute, are bytes, and end with a slash for a
// directory or a link to one.
struct Change
{
    enum class Operation
    {
        Create, // also for a name that replaces another
        Update,
        Delete,
        Rename
    };

    Operation operation;
    std::string path;
    std::string oldPath;
    long long time = 0;
};

struct ChangeBatch
{
    // In the order in which they happened.
    std::vector<Change> changes;
    // Why changes may be missing, in plain words. Only a scan can find those.
    std::set<std::string> gaps;
};

} // namespace KivAgent
