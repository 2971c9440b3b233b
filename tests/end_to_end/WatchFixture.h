#pragma once

#include "core/base/Text.h"
#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "tests/end_to_end/AgentFixture.h"
#include "tests/end_to_end/Story.h"
#include "tests/support/TestHost.h"

#include <csignal>

namespace KivTest {

// Runs `watch` on rules that cover at least the files of the tree's directory "w".
class WatchFixture : public AgentFixture
{
protected:
    static std::string Settings(int eventMode = 2)
    {
        return "systemIntegrityAllowOnChange='true' systemIntegrityOnchangeBackoffMinMS='20' "
               "systemIntegrityOnchangeBackoffMaxMS='200' systemIntegrityEventMode='" +
               std::to_string(eventMode) + "'";
    }

    void StartWatching(Arguments options = {}, const Launch& launch = {})
    {
        tree.MakeDir("w");
        options.push_back("watch");
        agent = Start(options, launch);
        ASSERT_TRUE(agent->WaitForErr("watching\n")) << agent->Err();
    }

    // Waits until the agent is quiet, and returns the lines that it has printed since the last
    // call. The markers that it writes to that end are files of the directory `markers`.
    std::string Settle(const std::string& markers = "w")
    {
        // A file is reported after all that came before it, unless by a full scan. Of those, one
        // may be running and one more be due. Where a marker is not reported, the next would only
        // be waited for as long again.
        for (int i = 0; i < 3; ++i) {
            const std::string marker = markers + "/marker-" + std::to_string(++m_markerCount);
            tree.Write(marker, "");
            const testing::AssertionResult reported = agent->WaitForOut(marker + " (rule ");
            EXPECT_TRUE(reported) << agent->Err();
            if (!reported)
                break;
        }

        const std::vector<std::string> lines = Lines(agent->Out());
        std::string news;
        for (; m_linesTaken < lines.size(); ++m_linesTaken) {
            if (lines[m_linesTaken].find("/marker-") == std::string::npos)
                news += lines[m_linesTaken] + '\n';
        }
        return news;
    }

    void StopAndExpectNothingLeft()
    {
        agent->Signal(SIGTERM);
        const Outcome watch = agent->Wait();
        EXPECT_EQ(watch.status, 0) << watch;

        const Outcome scan = Run({"scan"});
        EXPECT_LT(scan.status, 2) << scan;
        EXPECT_THAT(Changes(scan.out), testing::Each(testing::HasSubstr("w/marker-")));
    }

    void Move(std::string_view from, std::string_view to) const
    {
        std::filesystem::rename(tree.Path(from), tree.Path(to));
    }

    // The current versions of the rule's entities in si.db.
    std::map<Story::Key, std::string> Baseline(const char* ruleId) const
    {
        return HashesBy("SELECT entityType, keyCanonical, lower(hex(attributeHash)) FROM Entitys "
                        "WHERE supercededBy ISNULL AND integrityRuleId=?1",
                        ruleId);
    }

    // The query selects the type, the key and a hash, for the rule ?1.
    std::map<Story::Key, std::string> HashesBy(const char* query, const char* ruleId) const
    {
        const KivCore::CDom dom(KivCore::FromBytes(home.Path("work")));
        KivCore::CSqliteDatabase db(dom, "test");
        EXPECT_TRUE(db.Open(dom.GetWorkdir() + "/si.db"));
        std::map<Story::Key, std::string> hashes;
        for (KivCore::Cursor row = db.ExecuteQuery(query, ruleId); row.NextRow();)
            hashes[Story::Key{std::string(row.GetBytes(0)), std::string(row.GetBytes(1))}] =
                std::string(row.GetBytes(2));
        return hashes;
    }

    std::unique_ptr<AgentProcess> agent;

private:
    int m_markerCount = 0;
    size_t m_linesTaken = 0;
};

} // namespace KivTest
