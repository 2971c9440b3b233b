#pragma once

#include "plugins/im/realtime/ChangeReceiver.h"

#include <shared_mutex>

namespace KivPluginIm {

// The receiver that scripts drive as SLB.im.OnChange. It has no thread: the host's change engine
// calls Change for each notification, and a script calls Update whenever the time that it last
// returned has passed. Any thread may call any function.
class CSystemIntegrityOnChangeThread final : public CChangeReceiver
{
public:
    // The receiver that is registered with a host, if any. It is not destroyed while this lives.
    class Registered
    {
    public:
        explicit Registered(const KivCore::CDom& dom);

        explicit operator bool() const { return m_receiver != nullptr; }
        CSystemIntegrityOnChangeThread* operator->() const { return m_receiver; }

    private:
        std::shared_lock<std::shared_mutex> m_hold;
        CSystemIntegrityOnChangeThread* m_receiver = nullptr;
    };

    CSystemIntegrityOnChangeThread(const KivCore::CDom& dom, int backoffMinMs, int backoffMaxMs);
    // Closes the receiver, but leaves the registration of another alone.
    ~CSystemIntegrityOnChangeThread();

    const char* GetThreadName() const { return "CSystemIntegrityOnChangeThread"; }

    // Publishes the receiver in the property "kix.im.OnChangeEngine", in place of any other.
    void Register(KivCore::CDom& dom);

    // Loads the real-time sets; until then notifications are dropped. Call it again after a change
    // of the rules: pending records and the registration are kept. A failure to open is logged,
    // and notifications go on being dropped.
    void Open();
    // Does the work that is due and returns the milliseconds until the next call.
    int Update();
    // Moves the pending records, and clears the registration whichever receiver holds it.
    void Close();

    // Change(_, event) -> true. The event's fields are operationType, realpath, time, procUser,
    // processName, pid and oldname; a path that ends in "/" is a directory's.
    int Change(lua_State* L);
    // GetDirList(_ [, directories [, extensions]]) -> directories, extensions. Appends where the
    // real-time sets lie; a set that is based on the root gives the extensions of its patterns.
    // Warns of each set that reaches further than the list.
    int GetDirList(lua_State* L);

    // Every notification that is dropped is counted in one of the metrics.
    void OnEntityChanged(const KivCore::CHostMetaData& entity,
                         const Notification& notification) override;
    void PruneCachedRecords() override;

private:
    void RecordNotification(const KivCore::CHostMetaData& entity,
                            const Notification& notification) override;
    bool OnEntityChangedInternal(const KivCore::CHostMetaData& entity,
                                 const Notification& notification) override;
    std::optional<ChangeStore::Record> FindOrAddRecord(const KivCore::CHostMetaData& entity,
                                                       ChangeCode change);
};

} // namespace KivPluginIm
