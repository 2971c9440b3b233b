#pragma once

#include "plugins/im/coordinator/SystemIntegrityThread.h"
#include "plugins/im/model/Reports.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHost.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>

namespace KivTest {

using Texts = std::vector<std::string>;

inline std::string Configuration(const std::string& rules, const std::string& settings = {})
{
    return "<SecurityConfiguration><AgentConfiguration " + settings + "/><IntegrityRules>" + rules +
           "</IntegrityRules></SecurityConfiguration>";
}

// A rule that is named like its id, and whose hash follows its content.
inline std::string Rule(int id, const std::string& sets, const std::string& attributes = {})
{
    const std::string number = std::to_string(id);
    return "<IntegrityRule id='" + number + "' name='rule " + number + "' hash='" +
           std::to_string(std::hash<std::string>()(sets)) + "' " + attributes + ">" + sets +
           "</IntegrityRule>";
}

// Runs the coordinator as the host's scripts do, until it is destroyed.
class CoordinatorThread : public KivCore::CRunnable
{
public:
    explicit CoordinatorThread(const KivCore::CDom& dom) : CRunnable(dom) { start(); }
    ~CoordinatorThread() override { StopThread("test"); }

    const char* GetThreadName() const override { return "coordinator"; }

private:
    void OnRun() override
    {
        KivPluginIm::CSystemIntegrityThread coordinator;
        coordinator.HandleVmotionStartup();
        if (!GetDom().IsStopRequested())
            coordinator.main();
    }
};

// The real coordinator and scanners over a tree with the files one/a and two/b.
class CoordinatorFixture : public testing::Test
{
protected:
    CoordinatorFixture();
    ~CoordinatorFixture() override;

    // A set of the files below a directory of the tree.
    std::string Files(const std::string& directory, const std::string& attributes = "<contents/>");
    std::string TwoRules() { return Rule(1, Files("one")) + Rule(2, Files("two")); }

    // Each of these returns when the rules have been processed and nothing is left to scan.
    void Start(const std::string& rules, const std::string& settings = {});
    void Reconfigure(const std::string& rules, const std::string& settings = {});
    void Scan(const char* request = KivPluginIm::Property::kNeedIncrementalScan);
    void Settle();

    void Stop() { coordinator.reset(); }
    // Sets a property as a script does.
    void Set(const char* property, KivCore::CDom::Value value = true);

    // The reported changes as "update one/a", oldest first; each call gives only the new ones.
    Texts NewChanges();
    // The keys of the current versions, sorted.
    Texts CurrentKeys();
    Texts Events(KivPluginIm::AgentEvent id) { return host.AgentEvents(static_cast<int>(id)); }
    uint64_t Raises(const char* condition) { return host.dom.ConditionQuery(condition); }
    // Makes the statements that `when` describes fail, until RepairDatabase.
    void BreakDatabase(const std::string& when);
    void RepairDatabase() { host.db.ExecuteScript("DROP TRIGGER Broken"); }

    LogCapture log;
    TestHost host;
    TempDir tree;
    std::optional<CoordinatorThread> coordinator;
    uint64_t unannouncedScans = 0; // those that Settle is not to wait for

private:
    void AwaitRuleProcessing(const std::function<void()>& cause);

    size_t m_changesSeen = 0;
};

} // namespace KivTest
