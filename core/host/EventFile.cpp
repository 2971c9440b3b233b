#include "core/host/EventFile.h"

#include "core/base/File.h"

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <unistd.h>

namespace KivCore {

namespace {

// The offset after the last newline among the first `size` bytes, or -1 when they cannot be read.
off_t EndOfLastLine(const Descriptor& file, off_t size)
{
    std::array<char, 512> block;
    while (size > 0) {
        const off_t length = std::min<off_t>(size, block.size());
        size -= length;
        if (pread(file.Get(), block.data(), length, size) != length)
            return -1;
        const size_t newline = std::string_view(block.data(), length).rfind('\n');
        if (newline != std::string_view::npos)
            return size + static_cast<off_t>(newline) + 1;
    }
    return 0;
}

bool CutTornLine(const Descriptor& file)
{
    const off_t size = lseek(file.Get(), 0, SEEK_END);
    const off_t end = size < 0 ? -1 : EndOfLastLine(file, size);
    return end >= 0 && (end == size || ftruncate(file.Get(), end) == 0);
}

} // namespace

bool EventFile::Append(std::string line)
{
    return Append(std::span(&line, 1));
}

bool EventFile::Append(std::span<const std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        (text += line) += '\n';

    // Opened again once the path names another file, so that one which was moved away or removed
    // is begun again, or once another has written to it.
    const std::lock_guard lock(m_mutex);
    if (!IsOpenAtItsEnd() && !Open())
        return false;
    if (m_file.WriteAll(text)) {
        m_size += static_cast<off_t>(text.size());
        return true;
    }

    // Of lines that were not stored, none may stay.
    const int error = errno;
    if (ftruncate(m_file.Get(), m_size) != 0)
        CutTornLine(m_file);
    m_file.Close();
    errno = error;
    return false;
}

bool EventFile::IsOpenAtItsEnd() const
{
    struct stat status;
    return m_file && GetFileTimestamps(m_path, nullptr, nullptr, nullptr, nullptr, &status) &&
           status.st_dev == m_device && status.st_ino == m_inode && status.st_size == m_size;
}

bool EventFile::Open()
{
    m_file = OpenFile(m_path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    struct stat status;
    if (!m_file || !CutTornLine(m_file) || fstat(m_file.Get(), &status) != 0) {
        const int error = errno;
        m_file.Close();
        errno = error;
        return false;
    }
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_size = status.st_size;
    return true;
}

} // namespace KivCore
