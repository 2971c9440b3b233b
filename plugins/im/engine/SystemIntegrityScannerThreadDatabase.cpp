/*
 * Owns the scanner's database connection and groups its writes into transactions. BeginTransaction
 * opens one on first need, work then piles up in queues and in the subscan record, and
 * CommitTransaction writes the queues, the events and the checkpoint together. RollbackTransaction
 * empties the same queues and restores the subscan's progress, so memory and database agree again
 * after an error.
 */
#include "plugins/im/engine/SystemIntegrityScannerThread.h"
#include "plugins/im/stats/Statistics.h"

namespace KivPluginIm {

using namespace KivCore;

bool CIntegrityScanThread::OpenSystemIntegrityDb()
{
    CDom& dom = GetDom();
    if (!m_db.emplace(dom, GetTraceMask()).Open(dom.GetWxString(Property::kDbPath)))
        return false;
    m_statements.emplace(*m_db);
    m_skippedKeys.emplace(*m_db, GetEntityType());
    m_reporter.emplace(dom, *m_db, *m_statements, GetEntityType(), GetTraceMask());
    return true;
}

void CIntegrityScanThread::CloseSystemIntegrityDb()
{
    // Comes first because it still uses the reporter. The objects built on the database follow,
    // and the database itself goes last.
    RollbackTransaction();
    m_reporter.reset();
    m_fileLinks.reset();
    m_skippedKeys.reset();
    m_statements.reset();
    if (m_db && m_db->IsOpen())
        m_db->DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats);
    m_db.reset();
}

void CIntegrityScanThread::BeginTransaction()
{
    if (m_transaction)
        return;
    // Immediate takes SQLite's write lock at once, so waiting for another writer happens here and
    // not at a later statement.
    m_transaction.emplace(*m_db, Transaction::Immediate);
    m_transactionAge.Restart();
    m_subscanAtBegin.CopyFrom(*m_subscan);
}

void CIntegrityScanThread::CommitTransaction()
{
    if (!m_transaction)
        return;
    // The queues are written before the checkpoint and in the same transaction, so a stored
    // checkpoint does not run ahead of its rows. If a step throws, m_transaction is still set and
    // RollbackTransaction can clean up.
    StoreMatchedEntities();
    DropUnchangedEntities();
    m_attributes.StoreKept(*m_statements);
    m_reporter->Deliver();
    m_subscan->SQLUpdate(m_statements->updateSubscan);
    m_transaction->Commit();
    m_transaction.reset();
}

void CIntegrityScanThread::RollbackTransaction()
{
    if (!m_transaction)
        return;
    m_transaction.reset();
    // Queued work must not reach the next transaction: an id waiting for deletion could by then
    // belong to another row.
    m_matchedCount = 0;
    m_unchanged.clear();
    m_unchangedPrevious.clear();
    m_reporter->Discard();
    // The ids of rows that were rolled back are given out again.
    m_attributes.Clear();
    m_attributes.ForgetKept();

    // Not the whole record: other threads read its scan id and its type.
    const auto restore = [&](auto column) {
        (*m_subscan).*column = m_subscanAtBegin.*column;
        // The null flag is kept apart from the value, so both have to be restored.
        m_subscan->SetAttributeNull((*m_subscan).*column,
                                    m_subscanAtBegin.IsAttributeNull(m_subscanAtBegin.*column));
    };
    restore(&CSqlSubscan::m_scanStep);
    restore(&CSqlSubscan::m_checkpointInfo);
    restore(&CSqlSubscan::m_numEntitiesDeleted);
}

void CIntegrityScanThread::RollbackAfterDatabaseError()
{
    RollbackTransaction();
    // A stop request ends the wait for the write lock with an error that is no failure.
    if (!ShouldShutdown()) {
        GetDom().DoAgentEventWriteAndLog(AgentEvent::IntegrityError,
                                         "%s scanner accessing si.db: %s", GetEntityType(),
                                         DescribeCurrentException());
    }
}

void CIntegrityScanThread::PauseAfterDatabaseError(const wxString& key)
{
    constexpr uint32_t kPauseMs = 500;
    GetDom().DoAgentEventWriteAndLog(AgentEvent::IntegrityError,
                                     "%s scanner accessing si.db for %s: %s", GetEntityType(), key,
                                     DescribeCurrentException());
    TestDestroy(kPauseMs);
}

bool CIntegrityScanThread::IsCommitDue() const
{
    const uint32_t age = m_transactionAge.ElapsedMs();
    return m_transaction &&
           (age > kCommitIntervalMs || m_reporter->WaitingCount() >= kMaxWaitingEvents ||
            (age > kContendedCommitIntervalMs && m_db->IsWriterWaiting()));
}

void CIntegrityScanThread::CommitIfDue()
{
    if (m_scanKind != ScanKind::Realtime && IsCommitDue())
        CommitTransaction();
}

void CIntegrityScanThread::AdvanceToStep(ScanStep step)
{
    // The checkpoint is cleared together with the change of step, because its form differs:
    // matching stores "7:/etc/hosts", gathering stores the bare key.
    BeginTransaction();
    m_subscan->Set(m_subscan->m_scanStep, step);
    m_subscan->m_checkpointInfo.clear();
    m_subscan->SetAttributeNull(m_subscan->m_checkpointInfo, true);
    CommitTransaction();
}

void CIntegrityScanThread::ReportIntegrityEvent(const EntityChange& change)
{
    m_reporter->Report(change);
    // Inside a transaction the event waits for the commit, and a rollback discards it.
    if (!m_transaction)
        m_reporter->Deliver();
}

void CIntegrityScanThread::SetSupercededBy(CSqlEntity& entity, std::optional<long long> successor)
{
    // Without a successor the column becomes NULL, though the field in memory reads 0; the null
    // flag tells this from a stored 0.
    entity.m_supercededBy = successor.value_or(0);
    entity.SetAttributeNull(entity.m_supercededBy, !successor);
    if (successor)
        m_statements->updateSupercededBy.Execute(*successor, entity.m_entityId);
    else
        m_statements->updateSupercededBy.Execute(nullptr, entity.m_entityId);
}

void CIntegrityScanThread::DeleteEntity(const CSqlEntity& entity)
{
    m_reporter->Forget(entity.m_entityId);
    IncEntitiesDeletedCount(entity.SQLDelete(m_statements->deleteEntity));
}

} // namespace KivPluginIm
