#pragma once

#include "plugins/im/engine/ContentHasher.h"
#include "plugins/im/scanners/FileContextInfo.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace KivPluginIm {

// The digests that the sets of a key ask for: of a file, and of a link, which only a set that
// follows links reads.
struct DigestRequest
{
    bool operator==(const DigestRequest&) const = default;
    DigestRequest& operator|=(const DigestRequest& other);

    ContentHasher::Request ofFile;
    ContentHasher::Request ofLink;
};

// What one look at a path found.
struct FileFacts
{
    // Whether a look at the path now would find the same: it still leads to the regular file that
    // was read, and neither that file nor its name has changed since, as its change time says.
    // Anything else is looked at again.
    bool HoldNow(const wxString& path) const;
    // Whether every change of the file after `time`, in milliseconds of the system clock, moves
    // the change time in `status`: a change within the same tick of the clock as the one before it
    // may leave it as it was.
    static bool IsSettled(const struct stat& status, long long time);

    FileStatus file;
    // When the look began, in milliseconds of the system clock.
    long long readAt = 0;
    // NoContent also where no digest was asked for, or the path could not be examined.
    CFileContextInfo::Opening opening = CFileContextInfo::Opening::NoContent;
    int openError = 0;
    // Where the content was read to its end; otherwise why not, unless the reading was stopped.
    std::optional<ContentHasher::Digests> digests;
    std::optional<CFileContextInfo::ReadFailure> failure;
};

// Looks at one path after another, on one thread.
class FileExaminer
{
public:
    // The content of the database at `dbPath` is never read.
    FileExaminer(CFileContextInfo::StopTest shouldStop, const char* traceChannel,
                 const wxString& dbPath);

    // `beforePiece` runs before each piece of content is read.
    FileFacts Examine(
        const wxString& path, const DigestRequest& request,
        const std::function<void()>& beforePiece = [] {});

private:
    CFileContextInfo m_content;
    ContentHasher m_hasher;
};

// Looks at the paths that a scanner is coming to on threads of its own, so that the scanner's
// thread is left with the database. What it holds is bounded by what the scanner adds: a path, its
// status and its digests, never its content.
//
// One thread adds and takes; the destructor stops the others, at once, and waits for them.
class FileReadAhead
{
public:
    // As many as the processors allow, leaving one for the scanner; 0 on a single processor.
    static size_t DefaultThreadCount();

    FileReadAhead(const char* traceChannel, const wxString& dbPath, size_t threadCount);
    FileReadAhead(const FileReadAhead&) = delete;
    FileReadAhead& operator=(const FileReadAhead&) = delete;
    ~FileReadAhead();

    struct Path
    {
        wxString path;
        DigestRequest request;
    };
    void Add(const wxString& path, const DigestRequest& request) { Add({{path, request}}); }
    // In their order, and wakes the threads once.
    void Add(std::vector<Path> paths);
    // Forgets what was added and not yet taken.
    void Clear();
    // The facts of the first waiting path that is `path` with that request, after forgetting
    // those added before it. None where no other thread has begun to look at it, for the caller to
    // look itself, or when `keepWaiting`, asked now and then while it waits, returns false.
    std::optional<FileFacts> Take(const wxString& path, const DigestRequest& request,
                                  const std::function<bool()>& keepWaiting);

private:
    struct Job;

    void Work(const char* traceChannel, const wxString& dbPath);
    void Forget(size_t count);

    std::mutex m_mutex;
    std::condition_variable m_added;
    std::condition_variable m_done;
    // In the order of Add; the first m_claimed have been taken up by a thread.
    std::deque<std::shared_ptr<Job>> m_jobs;
    size_t m_claimed = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace KivPluginIm
