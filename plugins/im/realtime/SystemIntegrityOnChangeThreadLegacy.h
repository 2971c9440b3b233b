#pragma once

#include "core/host/Runnable.h"
#include "plugins/im/realtime/ChangeReceiver.h"

namespace KivPluginIm {

// The receiver for a host without a change engine: a thread of its own, which the coordinator
// starts and stops. It keeps the sets that it loaded at its start, and moves its pending records
// when it ends, so do not wait for that while holding the database's write lock.
class CSystemIntegrityOnChangeThreadLegacy : public KivCore::CRunnable, public CChangeReceiver
{
public:
    // The receiver of this platform, not yet started.
    static std::unique_ptr<CSystemIntegrityOnChangeThreadLegacy>
    CreateOnChangeThread(const KivCore::CDom& dom, int backoffMinMs, int backoffMaxMs);

    const char* GetThreadName() const override { return "CSystemIntegrityOnChangeThreadLegacy"; }

    void OnEntityChanged(const KivCore::CHostMetaData& entity,
                         const Notification& notification) override;
    void MoveOnChangeRecords() override;

protected:
    CSystemIntegrityOnChangeThreadLegacy(const KivCore::CDom& dom, Backoff backoff);

    void OnRun() override;
    void OnExit() override;

    // The pause between two passes of the loop. It ends early when the thread is to stop.
    virtual void OnMainLoopSleep(uint32_t durationMs) = 0;
    // Has the platform report the changes in the directory sets, and then in the file sets.
    virtual void StartMonitoring(const std::list<CEntitySetInfo>& sets) = 0;

private:
    bool Open();
    bool OnEntityChangedInternal(const KivCore::CHostMetaData& entity,
                                 const Notification& notification) override;
    std::optional<ChangeStore::Record> AddRecord(const KivCore::CHostMetaData& entity,
                                                 ChangeCode change);
};

} // namespace KivPluginIm
