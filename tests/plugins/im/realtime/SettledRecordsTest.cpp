/*
 * Checks which waiting records may be handed on and which must stay because they are busy or tied
 * to one that is. Each case writes its records in a compact notation, Records turns them into
 * structures, and the one parameterized test compares the ids SettledIds returns.
 */
#include "plugins/im/realtime/SettledRecords.h"

#include <gmock/gmock.h>

namespace KivTest {
namespace {

using KivPluginIm::SettledIds;
using KivPluginIm::WaitingRecord;
using testing::ElementsAreArray;

// Ids count from 1 in the order given, and so do the times of the first changes unless "@time"
// follows; a rename is written "new<old", a half of an exchange "new<>old".
struct SettlingCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::vector<std::string_view> records; // "key" or "key<oldKey", after "~" where busy, "!"
                                           // where held too long
    std::vector<long long> settled;
};

// Peels each description from the outside in: the time after "@", then the leading marks, then the
// keys around "<". For example, "~/e/f</d/f@1" gives a first change at 1, not quiet, with key /e/f
// and old key /d/f.
std::vector<WaitingRecord> Records(const std::vector<std::string_view>& descriptions)
{
    std::vector<WaitingRecord> records;
    for (std::string_view text : descriptions) {
        const auto id = static_cast<long long>(records.size() + 1);
        WaitingRecord& record =
            records.emplace_back(WaitingRecord{.id = id, .firstChanged = id, .isQuiet = true});
        if (const size_t at = text.find('@'); at != text.npos) {
            record.firstChanged = std::stoll(std::string(text.substr(at + 1)));
            text = text.substr(0, at);
        }
        // One assignment serves both marks: "~" sets isQuiet to false and "!" sets isHeldTooLong
        // to true.
        for (; text.starts_with('~') || text.starts_with('!'); text.remove_prefix(1))
            (text[0] == '~' ? record.isQuiet : record.isHeldTooLong) = text[0] == '!';
        const size_t from = text.find('<');
        record.key = text.substr(0, from);
        if (from != text.npos) {
            // For "/b<>/a" two characters are skipped after the key, for "/b</a" only one.
            record.isExchange = text.substr(from).starts_with("<>");
            record.oldKey = text.substr(from + (record.isExchange ? 2 : 1));
        }
    }
    return records;
}

class SettledRecords : public testing::TestWithParam<SettlingCase>
{
};

// A record waits with a busy one that shares its key or holds a directory above or below it,
// unless a rename separates them: in "/o", "/n</o", "~/o" the first two settle, since the busy
// record concerns what came to /o afterwards. Names are compared by component, so /d.tmp does not
// hold back a rename of /d. The case with "@" shows that times of first change count as well as
// ids.
INSTANTIATE_TEST_SUITE_P(
    , SettledRecords,
    testing::Values(
        SettlingCase{"QuietRecordsOfKeysApart", {"/a", "~/b", "/c"}, {1, 3}},
        SettlingCase{"TheRecordOfAKeyWithARenameOntoItThatWaits", {"/n", "~/n</d"}, {}},
        SettlingCase{"ARecordAfterOneOfItsKeyThatWaits", {"~/n", "/n</d", "/c"}, {3}},
        SettlingCase{"WhatWasAtAKeyBeforeItWasRenamedAwayAndTheRenameWhileTheKeyIsBusySince",
                     {"/o", "/n</o", "~/o"},
                     {1, 2}},
        SettlingCase{"OneHeldTooLongThoughItsKeyWaits", {"!/n", "~/n</d"}, {1}},
        SettlingCase{"TheHalvesOfAnExchangeOneOfWhichARenameSinceHolds",
                     {"/a<>/b", "/b<>/a", "/c", "~/b</c"},
                     {3}},
        SettlingCase{"TwoRenamesOfWhichTheLaterWaits", {"/a</b", "/b</a", "~/b</c"}, {1}},
        SettlingCase{"WhatCameToTheOldKeyOfARenameThatWaits", {"~/n</o", "/o", "/o/f"}, {}},
        SettlingCase{"WhatCameBelowTheKeyOfARenameThatWaits", {"~/n</o", "/n/f", "/m"}, {3}},
        SettlingCase{"ARenameOfADirectoryThatAnEntryWaitingToBeTakenLeft",
                     {"~/e</d/x", "/c</d", "/d/y", "/m"},
                     {4}},
        SettlingCase{"ARenameThatTookAnEntryWhoseRecordWaits", {"~/d/f", "/c</d"}, {}},
        SettlingCase{
            "ARenameThatTookAnEntryWhoseRenameWasToldAfterIt", {"/c</d@2", "~/e/f</d/f@1"}, {}},
        SettlingCase{"ARenameBeforeWhatIsBusyBelowItsKeySince", {"/n</o", "~/n/f"}, {1}},
        SettlingCase{"ARenameOfANeighbourWithALongerName", {"~/d.tmp/f", "/c</d"}, {2}}),
    [](const testing::TestParamInfo<SettlingCase>& settling) { return settling.param.name; });

TEST_P(SettledRecords, AreTheQuietOnesTiedToNoneThatWaits)
{
    // The match is by position, so the ids have to come back in the order listed, and an empty
    // list demands that nothing is settled.
    EXPECT_THAT(SettledIds(Records(GetParam().records)), ElementsAreArray(GetParam().settled));
}

} // namespace
} // namespace KivTest
