#pragma once

#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/stats/Statistics.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestHost.h"

#include <gmock/gmock.h>

namespace KivTest {

using Texts = std::vector<std::string>;

// Stores rules and sets, and runs subscans as the coordinator would. Events are stored as rows
// unless the test sets another mode.
class ScanFixture : public testing::Test, public TestHost
{
protected:
    using ScanKind = KivPluginIm::ScanKind;

    ScanFixture();
    ~ScanFixture() override;

    // Rule 1, "Rule", of severity 2, is there from the start. A rule of the same id is replaced.
    void AddRule(int id, const wxString& name, int severity = 2, const wxString& identifier = {});
    // Stores a set that monitors the attributes ("size") and returns its id. Without a rule id of
    // its own it belongs to rule 1.
    long long AddSet(KivPluginIm::CSqlEntitySet& set, const WxStringSet& attributes);

    // Opens a scan with one subscan and returns the id of that.
    long long BeginScan(ScanKind kind, const wxString& entityType, const Int64Set& ruleIds = {});
    // A scanner for the subscan, at its first step and under a new marker; not yet started.
    std::unique_ptr<KivPluginIm::CIntegrityScanThread> QueueScanner(long long subscanId);
    // Runs such a scanner until it ends. When the subscan is finished, closes the scan: true.
    bool RunSubscan(long long subscanId);
    // A whole scan, which must finish. Returns TakeEvents().
    Texts Scan(ScanKind kind, const wxString& entityType, const Int64Set& ruleIds = {});

    // The event rows since the last call, without retirements: "create /a", "rename /a -> /b".
    Texts TakeEvents();
    // The key of each current version, in ascending order.
    Texts CurrentKeys();
    // The texts of the agent events that report a failure.
    Texts Failures() const;

    // The factory's scanner, unless the test has one of its own.
    virtual std::unique_ptr<KivPluginIm::CIntegrityScanThread>
    CreateScanner(std::unique_ptr<KivPluginIm::CSqlSubscan> subscan);

    LogCapture log;

private:
    long long NextMarker();

    long long m_lastEventTaken = 0;
};

} // namespace KivTest
