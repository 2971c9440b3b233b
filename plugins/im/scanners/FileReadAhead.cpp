/*
 * Examines files, either directly or on worker threads that run ahead of the scanner, and hands
 * over their status and digests by path. Jobs queue in the order of Add(): workers claim them from
 * the front by raising m_claimed, and Take() also removes from the front, so the claimed jobs are
 * the leading part of the queue. The mutex guards the queue, the counter and the results, while
 * the examining itself runs unlocked. A result may be old by the time it is used, which HoldNow()
 * is there to check.
 */
#include "plugins/im/scanners/FileReadAhead.h"

#include "core/base/Clock.h"

#include <algorithm>

namespace KivPluginIm {

using namespace KivCore;

namespace {

// More threads gain nothing on small files, whose reading is not the bottleneck.
constexpr size_t kMaxThreads = 4;
// How often a waiting Take asks whether to go on.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// Timestamps of whole seconds are those of a file system that keeps no finer ones.
constexpr long long kTimestampTickMs = 50;
constexpr long long kTimestampSecondMs = 2000;

long long Millis(const timespec& time)
{
    return time.tv_sec * 1000LL + time.tv_nsec / 1000000;
}

bool AreSame(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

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
    // Taken before the status is read, so that a change made during the look counts as later than
    // readAt.
    const long long readAt = TimeNowMillis();
    FileFacts facts{.file = FileStatus::Of(path), .readAt = readAt};
    const auto& status = facts.file.status;
    const auto& digests = S_ISLNK(status.st_mode) ? request.ofLink : request.ofFile;
    if (facts.file.error != 0 || digests.none())
        return facts;

    facts.opening = m_content.OnReadContentBegin(path, status);
    // Copied at once, before a later call can overwrite errno. It has a meaning only where the
    // opening failed.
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

bool FileFacts::HoldNow(const wxString& path) const
{
    // Facts without a complete result do not hold: an opened file needs its digests, and otherwise
    // only NoContent passes. A file that could not be opened is therefore looked at again.
    const struct stat& was = file.status;
    if (file.error != 0 || !S_ISREG(was.st_mode) ||
        (opening == CFileContextInfo::Opening::Opened
             ? !digests
             : opening != CFileContextInfo::Opening::NoContent))
        return false;
    if (!IsSettled(was, readAt))
        return false;

    // Device and inode reveal another file renamed onto the path, even one of equal size and
    // times. The change time reveals a rewrite whose modification time was set back.
    const FileStatus now = FileStatus::Of(path);
    const struct stat& is = now.status;
    return now.error == 0 && is.st_dev == was.st_dev && is.st_ino == was.st_ino &&
           is.st_mode == was.st_mode && is.st_nlink == was.st_nlink && is.st_uid == was.st_uid &&
           is.st_gid == was.st_gid && is.st_size == was.st_size &&
           AreSame(is.st_mtim, was.st_mtim) && AreSame(is.st_ctim, was.st_ctim) &&
           now.created == file.created;
}

bool FileFacts::IsSettled(const struct stat& status, long long time)
{
    // With a change time of exactly 10 s and a look at 11.5 s, 10000 < 9500 fails and the file is
    // not settled. At 10.005 s the finer tick applies, and 10005 < 11450 holds.
    const long long tick = status.st_ctim.tv_nsec == 0 ? kTimestampSecondMs : kTimestampTickMs;
    return Millis(status.st_ctim) < time - tick;
}

// Shared by the queue and the worker that claimed it, so a job forgotten in mid-look lives until
// the worker lets go of it. The result and isDone are written under the mutex; isForgotten is read
// without it, hence the atomic.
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
    // hardware_concurrency() may return 0 for unknown, which the inner max turns into 1 before the
    // subtraction can wrap. Two processors give 1 thread, eight give 4.
    return std::min<size_t>(std::max(std::thread::hardware_concurrency(), 1U) - 1, kMaxThreads);
}

// Each thread gets its own copy of the path but only the pointer to the trace channel, whose text
// must outlive the threads. With no threads nothing is ever claimed, and Take() leaves every look
// to its caller.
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
        // Besides emptying the queue, this makes the stop test of each running look return true,
        // so that the joins below need not wait for a large file to be read to its end.
        Forget(m_jobs.size());
    }
    m_added.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

void FileReadAhead::Add(std::vector<Path> paths)
{
    {
        const std::lock_guard lock(m_mutex);
        for (Path& path : paths)
            m_jobs.push_back(std::make_shared<Job>(std::move(path.path), path.request));
    }
    if (paths.size() == 1)
        m_added.notify_one();
    else if (!paths.empty())
        m_added.notify_all();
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
    // Forgetting the earlier jobs has lowered m_claimed too, so 0 means that no worker has this
    // one. With three claimed and the wanted job fourth, the count falls to 0 and the caller looks
    // itself.
    if (m_claimed == 0) {
        Forget(1);
        return std::nullopt;
    }

    const std::shared_ptr<Job> job = m_jobs.front();
    while (!job->isDone) {
        // m_done is signalled for whichever job is finished, so isDone is tested again after each
        // wakeup. The lock is released around keepWaiting() to let workers deliver meanwhile.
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
    // The counter stops at 0 when unclaimed jobs are dropped: with two claimed, forgetting five
    // takes it to 1, then 0, where it stays.
    for (; count > 0; --count) {
        m_jobs.front()->isForgotten = true;
        m_jobs.pop_front();
        m_claimed -= std::min<size_t>(m_claimed, 1);
    }
}

void FileReadAhead::Work(const char* traceChannel, const wxString& dbPath)
{
    // Declared before the examiner, whose stop test refers to it. That test reads the job only
    // during a look, when one has been claimed.
    std::shared_ptr<Job> job;
    FileExaminer examiner([&job] { return job->isForgotten.load(std::memory_order_relaxed); },
                          traceChannel, dbPath);
    std::unique_lock lock(m_mutex);
    while (true) {
        m_added.wait(lock, [this] { return m_stopping || m_claimed < m_jobs.size(); });
        if (m_stopping)
            return;
        // Claimed under the lock, so no two workers get the same job. It stays in the queue, where
        // Take() can find it and wait.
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
