#pragma once

#include <span>
#include <string>
#include <vector>

namespace KivPluginIm {

// A record that waits in the side database, as the move weighs it.
struct WaitingRecord
{
    long long id;
    long long firstChanged;
    bool isHeldTooLong; // its first change is as old as the maximum back-off
    bool isQuiet;       // its last change is older than the minimum back-off
    bool isExchange;    // a half of an exchange, whose other half is a rename from its key
    std::string key;    // in UTF-8; a file and a directory at one path share it
    std::string oldKey; // of a rename, else empty
};

// The ids of the records, given in the order of their ids, that have settled, in the same order.
//
// A record has settled once it has been held for the maximum back-off, or once it is quiet and so
// is every record that it is tied to. No record overtakes an earlier one of its key, and a rename
// onto a key, which starts a record of its own, holds the records of the key before it: what they
// saw there is gone. A rename ties itself to what is at or below its key and its old key: the
// records there whose first change is no later than it, of what it took along or replaced, move no
// later than it, those whose first change is no earlier, of what came there since, no earlier. The
// change engine tells the renames of the entries of a renamed directory after those of the read
// that it is in, so it is the times that tell the order here, not the ids. The two halves of an
// exchange move together.
std::vector<long long> SettledIds(std::span<const WaitingRecord> records);

} // namespace KivPluginIm
