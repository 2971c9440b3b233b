#include "core/base/Log.h"
#include "core/lua/Stack.h"
#include "plugins/im/realtime/MissRecording.h"
#include "plugins/im/realtime/SystemIntegrityOnChangeThread.h"
#include "plugins/im/stats/HostNames.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr int kEventPosition = 2;

// In the order of their change codes.
constexpr std::string_view kOperations[] = {"nil", "create", "update", "delete", "rename"};
constexpr std::string_view kExchangeHalves[] = {"none", "first", "second"};

// The form that the scanners give a key: no doubled separator, and none at the end.
wxString ToKey(const wxString& path)
{
    std::wstring key;
    for (const wchar_t character : AsWide(path)) {
        if (character != L'/' || !key.ends_with(L'/'))
            key += character;
    }
    if (key.size() > 1 && key.ends_with(L'/'))
        key.pop_back();
    return key;
}

// Pushes a field of the event and returns its position.
int PushField(lua_State* L, std::string_view name)
{
    Lua::GetField(L, kEventPosition, name);
    return lua_gettop(L);
}

wxString ReadText(lua_State* L, std::string_view name)
{
    return Lua::ToText(L, PushField(L, name)).value_or(wxString());
}

Notification ReadNotification(lua_State* L)
{
    const Lua::StackGuard guard(L);
    return {
        .change = static_cast<ChangeCode>(
            Lua::CheckOption(L, PushField(L, "operationType"), kOperations[0], kOperations)),
        .time = Lua::ToInteger(L, PushField(L, "time")).value_or(0),
        .user = ReadText(L, "procUser"),
        .process = ReadText(L, "processName"),
        .pid = ReadText(L, "pid"),
        .exchange = static_cast<ExchangeHalf>(
            Lua::CheckOption(L, PushField(L, "exchange"), kExchangeHalves[0], kExchangeHalves)),
    };
}

CHostMetaData ReadEntity(lua_State* L)
{
    const Lua::StackGuard guard(L);
    const wxString path = ReadText(L, "realpath");
    const bool hasName = !path.empty() && !AsWide(path).ends_with(L'/');
    CHostMetaData entity(hasName ? CSqlFileEntitySet::EntityType()
                                 : CSqlDirectoryEntitySet::EntityType(),
                         ToKey(path));
    if (const wxString oldName = ReadText(L, "oldname"); !oldName.empty())
        entity.AppendAttribute(kOldNameAttribute, ToKey(oldName));
    return entity;
}

} // namespace

int CSystemIntegrityOnChangeThread::Change(lua_State* L)
{
    if (!lua_istable(L, kEventPosition))
        throw Lua::ArgumentError(kEventPosition, "Expected event");
    const Notification notification = ReadNotification(L);
    const CHostMetaData entity = ReadEntity(L);

    KIV_TRACE(s_Trace, "Change %s for %s", entity.m_type, entity.m_key);
    OnEntityChanged(entity, notification);
    return Lua::Results(L, true);
}

void CSystemIntegrityOnChangeThread::OnEntityChanged(const CHostMetaData& entity,
                                                     const Notification& notification)
{
    KIV_TRACE(s_Trace, "OnEntityChange for %s", entity.m_key);
    const std::lock_guard lock(m_lock);
    if (!m_store) {
        IncMetric(Metric::kRealtimeDroppedDbNoInit, 1);
        KIV_TRACE(s_Trace, "skipping OnEntityChange for %s, db not initiazed", entity.m_key);
    } else if (!RunIntake(entity, notification)) {
        IncRtEvtDroppedDbErr();
    }
}

void CSystemIntegrityOnChangeThread::RecordNotification(const CHostMetaData& entity,
                                                        const Notification& notification)
{
    if (OnEntityChangedInternal(entity, notification) ||
        notification.change != ChangeCode::Rename || notification.exchange != ExchangeHalf::None)
        return;

    // Nothing is on record under the new name, but the old one is gone all the same. Of an
    // exchange, the other half tells what has taken it.
    Notification deletion = notification;
    deletion.change = ChangeCode::Delete;
    OnEntityChangedInternal({entity.m_type, entity.GetAttribute(kOldNameAttribute)}, deletion);
}

bool CSystemIntegrityOnChangeThread::OnEntityChangedInternal(const CHostMetaData& entity,
                                                             const Notification& notification)
{
    KIV_TRACE(s_Trace, "OnEntityChangedInternal %s %s", entity.m_type, entity.m_key);
    const auto record = FindOrAddRecord(entity, notification.change);
    if (!record) {
        IncMetric(Metric::kRealtimeDroppedNotInRules, 1);
        return false;
    }

    const bool isNew = m_store->AddChange(*record, notification.ToDetail(entity));
    if (isNew)
        IncMetric(Metric::kRealtimeAdded2Cache, 1);
    KIV_TRACE(s_Trace, "%s %s recordThisChange %d", entity.m_type, entity.m_key, isNew);
    return isNew;
}

// None when no set wants the entity. The tests go from the cheapest to the dearest.
std::optional<ChangeStore::Record>
CSystemIntegrityOnChangeThread::FindOrAddRecord(const CHostMetaData& entity, ChangeCode change)
{
    const bool isPath = IsFile(entity) || IsDirectory(entity);
    if (isPath && IsCachedMiss(entity)) {
        KIV_TRACE(s_Trace, "already cached as RTIMMiss %s %s", entity.m_type, entity.m_key);
        return std::nullopt;
    }

    if (const auto record = m_store->FindRecord(entity)) {
        if (record->isWanted)
            return record;
        KIV_TRACE(s_Trace, "%s %s is cached as not included by any rules", entity.m_type,
                  entity.m_key);
        return std::nullopt;
    }

    const Inclusion inclusion = m_sets.FindWantingSets(entity, change);
    if (inclusion)
        return m_store->AddRecord(entity, inclusion.entitySetIds);

    KIV_TRACE(s_Trace,
              "%s %s is not included by any rules - caching its status unmatched_reason %d",
              entity.m_type, entity.m_key, inclusion.reason);
    if (!isPath)
        m_store->AddRecord(entity, {});
    else if (RecordMiss(m_sets, entity, inclusion.reason))
        m_dom.ConditionRaise(Condition::kRtimMissUpdated);
    return std::nullopt;
}

} // namespace KivPluginIm
