/*
 * Supplies the concrete receiver for this platform and the factory that hands it out as its base
 * type. The inherited loop does the work, and here only its pause has a body.
 */
#include "plugins/im/realtime/SystemIntegrityOnChangeThreadLegacy.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

// Monitors no files or directories: all that it records comes from the process poll.
class CSystemIntegrityOnChangeThreadUnix final : public CSystemIntegrityOnChangeThreadLegacy
{
public:
    CSystemIntegrityOnChangeThreadUnix(const CDom& dom, Backoff backoff)
        : CSystemIntegrityOnChangeThreadLegacy(dom, backoff)
    {
    }

private:
    // The result is dropped because the loop in OnRun asks TestDestroy again before its next pass.
    void OnMainLoopSleep(uint32_t durationMs) override { TestDestroy(durationMs); }
    void StartMonitoring(const std::list<CEntitySetInfo>&) override {}
};

} // namespace

std::unique_ptr<CSystemIntegrityOnChangeThreadLegacy>
CSystemIntegrityOnChangeThreadLegacy::CreateOnChangeThread(const CDom& dom, int backoffMinMs,
                                                           int backoffMaxMs)
{
    return std::make_unique<CSystemIntegrityOnChangeThreadUnix>(
        dom, Backoff{.minMs = backoffMinMs, .maxMs = backoffMaxMs});
}

} // namespace KivPluginIm
