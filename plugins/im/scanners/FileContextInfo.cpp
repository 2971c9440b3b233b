/*
 * Takes one file at a time from opening to its last piece. OnReadContentBegin settles that the
 * path leads to a regular, unprotected file and notes its size; OnReadContent then hands out
 * pieces from the one buffer until an empty piece marks the end. A read that would block goes
 * through WaitForData, which gives up on a stop or a timeout. Fail fills m_failure for errors,
 * while a stop leaves it empty, and that is how a caller tells the two apart.
 */
#include "plugins/im/scanners/FileContextInfo.h"

#include "core/base/Log.h"

#include <algorithm>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace KivPluginIm {

using namespace KivCore;

namespace {

constexpr unsigned kReadTimeoutSeconds = 10;
constexpr int kStopCheckIntervalMs = 100;

} // namespace

CFileContextInfo::CFileContextInfo(StopTest shouldStop, const char* traceChannel)
    : m_shouldStop(std::move(shouldStop)), m_traceChannel(traceChannel), m_buffer(readBufferSize)
{
}

void CFileContextInfo::ProtectDatabase(const wxString& path)
{
    // SQLite keeps the two companions beside the real file, not beside a link to it.
    std::error_code ignored;
    const wxString realPath =
        FromBytes(std::filesystem::weakly_canonical(ToBytes(path), ignored).native());
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // Identities are taken now, so a companion file that does not exist yet would stay
        // unprotected. Call this once the database has been read.
        if (struct stat status; GetStatusOfTarget(realPath + suffix, status))
            m_protectedFiles.push_back(FileIdentity::Of(status));
    }
}

bool CFileContextInfo::IsProtected(const struct stat& status) const
{
    return std::ranges::count(m_protectedFiles, FileIdentity::Of(status)) != 0;
}

CFileContextInfo::Opening CFileContextInfo::OnReadContentBegin(const wxString& path,
                                                               struct stat status)
{
    m_path = &path;
    m_failure.reset();
    const bool isLink = S_ISLNK(status.st_mode);
    if (isLink && !GetStatusOfTarget(path, status))
        return FailedToOpen(isLink);
    // This comes before the open because opening a protected file already leaves a descriptor that
    // must not be closed.
    if (!S_ISREG(status.st_mode) || IsProtected(status))
        return Opening::NoContent;

    // The name may lead to something else by now.
    Descriptor file = FileOpenReadonly(path, O_NONBLOCK | O_NOCTTY | (isLink ? 0 : O_NOFOLLOW));
    if (!file || fstat(file.Get(), &status) != 0)
        return FailedToOpen(isLink);
    if (IsProtected(status))
        file.Release(); // to lose a descriptor is better than to lose the locks
    // Release has emptied the descriptor of a protected file, so that case ends here too.
    if (!file || !S_ISREG(status.st_mode))
        return Opening::NoContent;

    m_file = std::move(file);
    m_size = static_cast<size_t>(status.st_size);
    m_offset = 0;
    return Opening::Opened;
}

CFileContextInfo::Opening CFileContextInfo::FailedToOpen(bool isLink) const
{
    // Tracing may change errno, and the caller reads it after Opening::Failed.
    const int error = errno;
    KIV_TRACE(m_traceChannel, "Unable to open %s err=%d", *m_path, error);
    errno = error;
    // A dangling link simply has no content, whereas a plain file that vanished is a failure.
    return isLink && IsMissingFileError(error) ? Opening::NoContent : Opening::Failed;
}

std::optional<std::string_view> CFileContextInfo::OnReadContent()
{
    // A file of 70000 bytes comes in pieces of 32768, 32768 and 4464; then nothing is wanted and
    // the empty piece is returned without a read. With size 0 the full buffer is asked for until
    // read itself returns 0.
    const size_t wanted = m_size ? std::min(m_size - m_offset, readBufferSize) : readBufferSize;
    if (wanted == 0)
        return std::string_view();
    if (m_offset > 0 && m_shouldStop())
        return std::nullopt;

    const Stopwatch waited;
    ssize_t count = 0;
    while ((count = read(m_file.Get(), m_buffer.data(), wanted)) < 0) {
        if (const int error = errno; error != EAGAIN && error != EINTR) {
            LogSysError("Reading failed at offset %lld of file %s", m_offset, *m_path);
            return Fail(error, SystemErrorText(error));
        }
        if (!WaitForData(waited))
            return std::nullopt;
    }
    if (count == 0 && HasShrunk()) {
        LogWarning("File %s shrank while it was read", *m_path);
        return Fail(0, "it shrank while it was read");
    }
    m_offset += static_cast<size_t>(count);
    return std::string_view(m_buffer.data(), static_cast<size_t>(count));
}

// A pseudo-file may end before the size it gives, but it goes on giving that size.
bool CFileContextInfo::HasShrunk() const
{
    struct stat status;
    return m_size != 0 && fstat(m_file.Get(), &status) == 0 &&
           static_cast<size_t>(status.st_size) != m_size;
}

bool CFileContextInfo::WaitForData(const Stopwatch& waited)
{
    while (waited.ElapsedMs() < kReadTimeoutSeconds * 1000) {
        if (m_shouldStop())
            return false;
        pollfd input{.fd = m_file.Get(), .events = POLLIN};
        const int ready = poll(&input, 1, kStopCheckIntervalMs);
        // Hang-ups and errors also count as ready; the caller's next read reports them.
        if (ready > 0)
            return true;
        if (const int error = errno; ready < 0 && error != EINTR) {
            LogSysError("poll(%s)", *m_path);
            Fail(error, SystemErrorText(error));
            return false;
        }
    }
    LogWarning("Timed out after %d seconds waiting for data on %s", kReadTimeoutSeconds, *m_path);
    Fail(0, Format("no data came for %u seconds", kReadTimeoutSeconds));
    return false;
}

std::nullopt_t CFileContextInfo::Fail(int error, const wxString& reason)
{
    m_failure = ReadFailure{.error = error, .reason = reason};
    return std::nullopt;
}

} // namespace KivPluginIm
