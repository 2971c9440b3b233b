#include "plugins/im/scanners/FileReadAhead.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// More threads gain nothing on small files, whose reading is not the bottleneck.
constexpr size_t kMaxThreads = 4;
// How often a waiting Take asks whether to go on.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

} // namespace

DigestRequest& DigestRequest::operator|=(const DigestRequest& other)
{
    ofFile |= other.ofFile;
    ofLink |= other.ofLink;
    return *this;
}

FileExaminer::FileExaminer(CFileContextInfo::StopTest shouldStop, const char* traceChannel,
                           const wxString& dbPath)
    : m_content(std::move(shouldStop), traceChannel)
{
    m_content.ProtectDatabase(dbPath);
}

FileFacts FileExaminer::Examine(const wxString& path, const DigestRequest& request,
                                const std::function<void()>& beforePiece)
{
    FileFacts facts{.file = FileStatus::Of(path)};
    const auto& status = facts.file.status;
    const auto& digests = S_ISLNK(status.st_mode) ? request.ofLink : request.ofFile;
    if (facts.file.error != 0 || digests.none())
        return facts;

    facts.opening = m_content.OnReadContentBegin(path, status);
    facts.openError = errno;
    if (facts.opening != CFileContextInfo::Opening::Opened)
        return facts;
    facts.digests = m_hasher.HashContent(path, digests, [&] {
        beforePiece();
        return m_content.OnReadContent();
    });
    m_content.OnReadContentEnd();
    if (!facts.digests)
        facts.failure = m_content.Failure();
    return facts;
}

struct FileReadAhead::Job
{
    const wxString path;
    const DigestRequest request;
    // Set when nobody will take it.
    std::atomic<bool> isForgotten = false;
    bool isDone = false;
    FileFacts facts;
};

size_t FileReadAhead::DefaultThreadCount()
{
    return std::min<size_t>(std::max(std::thread::hardware_concurrency(), 1U) - 1, kMaxThreads);
}

FileReadAhead::FileReadAhead(const char* traceChannel, const wxString& dbPath, size_t threadCount)
{
    for (size_t i = 0; i < threadCount; ++i)
        m_threads.emplace_back(&FileReadAhead::Work, this, traceChannel, dbPath);
}

FileReadAhead::~FileReadAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        Forget(m_jobs.size());
    }
    m_added.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void FileReadAhead::Add(const wxString& path, const DigestRequest& request)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::make_shared<Job>(path, request));
    }
    m_added.notify_one();
}

void FileReadAhead::Clear()
{
    const std::lock_guard lock(m_mutex);
    Forget(m_jobs.size());
}

std::optional<FileFacts> FileReadAhead::Take(const wxString& path, const DigestRequest& request,
                                             const std::function<bool()>& keepWaiting)
{
    std::unique_lock lock(m_mutex);
    const auto found = std::ranges::find_if(
        m_jobs, [&](const auto& job) { return job->path == path && job->request == request; });
    if (found == m_jobs.end())
        return std::nullopt;
    Forget(static_cast<size_t>(found - m_jobs.begin()));
    if (m_claimed == 0) {
        Forget(1);
        return std::nullopt;
    }

    const std::shared_ptr<Job> job = m_jobs.front();
    while (!job->isDone) {
        if (m_done.wait_for(lock, kWaitSlice) == std::cv_status::no_timeout)
            continue;
        lock.unlock();
        const bool goOn = keepWaiting();
        lock.lock();
        if (!goOn)
            return std::nullopt;
    }
    Forget(1);
    return std::move(job->facts);
}

// Called with the lock held.
void FileReadAhead::Forget(size_t count)
{
    for (; count > 0; --count) {
        m_jobs.front()->isForgotten = true;
        m_jobs.pop_front();
        m_claimed -= std::min<size_t>(m_claimed, 1);
    }
}

void FileReadAhead::Work(const char* traceChannel, const wxString& dbPath)
{
    std::shared_ptr<Job> job;
    FileExaminer examiner([&job] { return job->isForgotten.load(std::memory_order_relaxed); },
                          traceChannel, dbPath);
    std::unique_lock lock(m_mutex);
    while (true) {
        m_added.wait(lock, [this] { return m_stopping || m_claimed < m_jobs.size(); });
        if (m_stopping)
            return;
        job = m_jobs[m_claimed++];
        lock.unlock();
        FileFacts facts = examiner.Examine(job->path, job->request);
        lock.lock();
        job->facts = std::move(facts);
        job->isDone = true;
        m_done.notify_all();
    }
}

} // namespace KivPluginIm
