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
    // An exchange of two names is told as two renames, one right after the other, each onto the
    // other's old name. Those of a file and a directory, entities of two types, are told as any
    // other renames.
    enum class Exchange
    {
        None,
        First, // its new name held the entity that the second renames
        Second
    };

    Operation operation;
    std::string path;
    std::string oldPath;
    long long time = 0;
    Exchange exchange = Exchange::None;
};

struct ChangeBatch
{
    // In the order in which they happened.
    std::vector<Change> changes;
    // Why changes may be missing, in plain words. Only a scan can find those.
    std::set<std::string> gaps;
};

} // namespace KivAgent
