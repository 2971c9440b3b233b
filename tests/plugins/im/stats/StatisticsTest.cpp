/*
 * Drives the shared counters through their free functions and checks the snapshots that
 * GetStatistics returns.
 */
#include "plugins/im/stats/Statistics.h"

#include <gtest/gtest.h>

namespace KivPluginIm {
namespace {

// The table count follows both kinds of deletion: 1 created - 1 marker deleted - 3 incomplete =
// -3. "other" is set first to show that initializing leaves it alone.
TEST(Statistics, KeepsTheEntityCountsInStep)
{
    SetMetric("other", 9);
    InitializeEntityCounts();
    IncMarkersCreatedCount();
    IncMarkersDeletedCount(1);
    IncIncompleteDeletedCount(3);

    auto metrics = GetStatistics().metrics;
    // Counted before the zero entries are erased, since those must exist too.
    EXPECT_EQ(metrics.size(), 17);
    std::erase_if(metrics, [](const auto& metric) { return metric.second == 0; });
    EXPECT_EQ(metrics, (decltype(metrics){{"entitiesCreated", 1},
                                          {"entitiesDeleted", 4},
                                          {"entitiesInTable", -3},
                                          {"entitiesIncompleteDeleted", 3},
                                          {"entitiesMarkeredCreated", 1},
                                          {"entitiesMarkeredDeleted", 1},
                                          {"other", 9}}));
}

TEST(Statistics, FreezesTheHitsOfARemovedRuleUntilItReturns)
{
    IncRuleCountStat(7001);
    trackDeletedRuleStat("R", 7001);
    // This hit raises only the active count to 2; the deleted entry keeps the 1 it had when
    // tracking began.
    IncRuleCountStat(7001);
    EXPECT_EQ(GetStatistics().activeRuleStats.at(7001), 2);
    EXPECT_EQ(GetStatistics().inactiveRuleStats.at("Deleted - R"), 1);

    untrackDeletedRuleStat("R");
    EXPECT_FALSE(GetStatistics().inactiveRuleStats.contains("Deleted - R"));
}

} // namespace
} // namespace KivPluginIm
