#include "plugins/im/realtime/RunningProcesses.h"

#include "core/base/Clock.h"
#include "core/base/Log.h"
#include "plugins/im/records/InventoryEntitySet.h"

namespace KivPluginIm {

using namespace KivCore;

namespace {

std::map<long long, CHostMetaData> ByPid(CHostMetaDataQueryResult poll)
{
    KIV_TRACE(kOnChangeTrace, "hmdqr objects: %u", poll.size());
    std::map<long long, CHostMetaData> processes;
    for (CHostMetaData& process : poll) {
        process.m_type = CSqlProcessEntitySet::EntityType();
        if (const long long pid = LeadingInteger(process.GetAttribute(L"pid")))
            processes.emplace(pid, std::move(process));
    }
    KIV_TRACE(kOnChangeTrace, "pidsRunningNow: %u", processes.size());
    return processes;
}

// A process without a creation time could not be read in full when it was first seen.
void Complete(CHostMetaData& known, const CHostMetaData& fresh)
{
    if (known.FindAttribute(L"created"))
        return;
    for (const CHostMetaData::Attribute& attribute : fresh.Attributes()) {
        if (!known.FindAttribute(attribute.name))
            known.AppendAttribute(attribute);
    }
}

} // namespace

std::vector<RunningProcesses::Difference> RunningProcesses::Update(CHostMetaDataQueryResult poll)
{
    auto previous = std::exchange(m_processes, ByPid(std::move(poll)));

    std::vector<Difference> differences;
    Int64Set survivors;
    for (auto& [pid, known] : previous) {
        const auto fresh = m_processes.find(pid);
        if (fresh != m_processes.end() && fresh->second.m_key == known.m_key) {
            Complete(known, fresh->second);
            fresh->second = std::move(known);
            survivors.insert(pid);
        } else {
            differences.push_back({known, {.change = ChangeCode::Delete}});
        }
    }
    for (const auto& [pid, process] : m_processes) {
        if (survivors.contains(pid))
            continue;
        Notification creation = DescribeCreation(process);
        // Nothing tells when a running process took up another program.
        if (previous.contains(pid))
            creation.time = 0;
        differences.push_back({process, std::move(creation)});
    }
    return differences;
}

Notification RunningProcesses::DescribeCreation(const CHostMetaData& process) const
{
    Notification creation{
        .change = ChangeCode::Create,
        .time = FileTimestampToJTime(LeadingInteger(process.GetAttribute(L"created"))),
        .user = process.GetAttribute(L"user"),
        .pid = process.GetAttribute(L"parent"),
    };
    if (const auto parent = m_processes.find(LeadingInteger(creation.pid));
        parent != m_processes.end()) {
        creation.process = parent->second.GetAttribute(L"path");
        if (const wxString user = parent->second.GetAttribute(L"user"); !user.empty())
            creation.user = user;
    }
    return creation;
}

} // namespace KivPluginIm
