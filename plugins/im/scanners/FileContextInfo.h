#pragma once

#include "core/base/Clock.h"
#include "plugins/im/scanners/FileAccess.h"

#include <functional>

namespace KivPluginIm {

// Reads the content of one regular file after another for one thread, through one buffer.
class CFileContextInfo
{
public:
    // A piece must stay in the processor's cache between the copy and the digests: at 128 KiB a
    // large file took a third longer to hash.
    static constexpr size_t readBufferSize = 32 * 1024;

    enum class Opening
    {
        Opened,
        NoContent, // not a regular file, nor a link that leads to one
        Failed     // errno says why
    };

    // Why the content could not be had to its end.
    struct ReadFailure
    {
        int error = 0; // the system's, or 0 where the file shrank or fell silent
        wxString reason;
    };

    // Asked between two pieces of a file, and while one waits for data: true ends the reading.
    using StopTest = std::function<bool()>;

    CFileContextInfo(StopTest shouldStop, const char* traceChannel);

    // Keeps the files of an open SQLite database from being read, under whatever name: closing any
    // descriptor of them would drop the locks that the whole process holds on them.
    void ProtectDatabase(const wxString& path);

    // `status` describes the path itself; a link is followed. `path` must last until the end.
    Opening OnReadContentBegin(const wxString& path, struct stat status);
    // The next piece, valid until the next call and empty at the end. None when the thread is to
    // stop or, with a message logged and Failure set, when the rest of the file cannot be had.
    std::optional<std::string_view> OnReadContent();
    void OnReadContentEnd() { m_file.Close(); }
    // Of the file being read; none while it can be read, and after a stop.
    const std::optional<ReadFailure>& Failure() const { return m_failure; }

private:
    bool IsProtected(const struct stat& status) const;
    Opening FailedToOpen(bool isLink) const;
    bool WaitForData(const KivCore::Stopwatch& waited);
    bool HasShrunk() const;
    std::nullopt_t Fail(int error, const wxString& reason);

    StopTest m_shouldStop;
    const char* m_traceChannel;
    std::vector<FileIdentity> m_protectedFiles;
    std::vector<char> m_buffer;

    const wxString* m_path = nullptr;
    KivCore::Descriptor m_file;
    // As it was on opening, so that a growing file has an end. A pseudo-file gives 0 for unknown.
    size_t m_size = 0;
    size_t m_offset = 0;
    std::optional<ReadFailure> m_failure;
};

} // namespace KivPluginIm
