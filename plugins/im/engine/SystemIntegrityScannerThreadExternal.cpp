/*
 * Receives entities from a message queue instead of scanning for them, and runs them through the
 * usual comparison. OnProcessExternalEntities takes one message at a time until an entity with an
 * empty key ends the delivery, then moves on to post-processing. ProcessExternalEntity inserts the
 * row, copies its attributes into the shared attribute state, compares and commits. A false result
 * means that the delivery broke off through a database error or too many empty wake-ups, and not
 * through a stop request.
 */
#include "core/base/Encoding.h"
#include "plugins/im/engine/ExternalEntity.h"
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr long long kDefaultMaxDequeueErrors = 64;

long long MaxDequeueErrors(const CDom& dom)
{
    const auto limit = dom.GET<long long>(Property::kMaxDequeueErrors);
    // A limit of zero or less selects the default of 64.
    return limit > 0 ? limit : kDefaultMaxDequeueErrors;
}

} // namespace

// Only the end of the delivery leads on: post-processing would report whatever had not arrived yet
// as deleted.
bool CIntegrityScanThread::OnProcessExternalEntities()
{
    const std::string queue = ExternalEntityQueue(GetEntityType());
    KIV_TRACE(GetTraceMask(), "OnProcessExternalEntities() - waiting for data on queue %s", queue);

    while (const auto message = AwaitExternalMessage(queue)) {
        const auto entity = ParseExternalEntity(*message);
        // A message that cannot be parsed costs one entity but does not end the delivery.
        if (!entity) {
            LogError("Error parsing external entity data - ignoring it");
            continue;
        }
        KIV_TRACE(GetTraceMask(), "ProcessExternalEntities() - handling %s '%s'",
                  entity->m_entityType, entity->m_keyCanonical);
        if (entity->m_keyCanonical.empty()) {
            KIV_TRACE(GetTraceMask(), "Received special empty key in external entity data.");
            if (!ShouldShutdown())
                AdvanceToStep(ScanStep::PostProcessing);
            return true;
        }
        if (!ProcessExternalEntity(*entity))
            break;
    }
    // Reached without the end mark. After a stop request this is a normal end, otherwise a
    // failure, and the scan step stays where it was.
    return ShouldShutdown();
}

// Gives nothing after a stop request or too many wake-ups without a message.
std::optional<std::string> CIntegrityScanThread::AwaitExternalMessage(std::string_view queue)
{
    // The count starts anew with each call, so a message in between clears it. With a limit of 3,
    // the third empty wake-up leads to the abort.
    for (long long emptyWakeups = 0; !ShouldShutdown(); ++emptyWakeups) {
        if (emptyWakeups >= MaxDequeueErrors(GetDom())) {
            LogError("%d consecutive wake-ups of CDom::MsgBusDequeue() without data. Aborting "
                     "processing of external entity data.",
                     emptyWakeups);
            break;
        }
        if (auto message = GetDom().MsgBusDequeue(queue, kWaitForever))
            return message;
    }
    return std::nullopt;
}

bool CIntegrityScanThread::ProcessExternalEntity(CSqlEntity& entity)
{
    try {
        BeginTransaction();
        // The insert comes first because the attributes are filed under the new row's id.
        entity.SQLInsert(*m_db, m_statements->insertEntity);
        const Int64Set entityIds{entity.m_entityId};

        ClearEntityAttributeData();
        for (const CSqlAttribute& attribute : entity.m_attributes) {
            if (!ProcessExternalEntityAttribute(entity, entityIds, attribute))
                break;
        }
        DoPerEntityIncrementalScanProcessing(entity);
        // Committing per entity keeps the write lock from being held while the next message is
        // awaited, which may take any length of time.
        CommitTransaction();
        IncEntitiesTotalCount();
        return true;
    } catch (const wxSQLite3Exception&) {
        RollbackAfterDatabaseError();
        KIV_TRACE(GetTraceMask(), "Exiting and returning false because of a SQLite exception");
        return false;
    }
}

bool CIntegrityScanThread::ProcessExternalEntityAttribute(const CSqlEntity& entity,
                                                          const Int64Set& entityIds,
                                                          const CSqlAttribute& attribute)
{
    const auto is = [&](std::string_view name) { return EqualsAscii(attribute.m_name, name); };
    const wxString& value = attribute.m_value;
    wxString friendlyValue = attribute.m_friendlyValue;

    // The size and digests are also noted in members, as raw bytes for the digests, because
    // FindRenameSource works from those. An owner or group is looked up only if the message
    // brought no friendly name.
    if (is("size"))
        m_contentSize = LeadingInteger(value);
    else if (is("sha1"))
        m_sha1 = fromHexString(value);
    else if (is("sha256"))
        m_sha256 = fromHexString(value);
    else if (is("md5"))
        m_md5 = fromHexString(value);
    else if (is("owner") && friendlyValue.empty())
        friendlyValue = GetDom().LookupUserId(entity.m_keyCanonical, value);
    else if (is("group") && friendlyValue.empty())
        friendlyValue = GetDom().LookupGroupId(entity.m_keyCanonical, value);

    WriteAttribute(attribute.m_name, value, friendlyValue, entityIds, attribute.m_internalValue);
    return true;
}

} // namespace KivPluginIm
