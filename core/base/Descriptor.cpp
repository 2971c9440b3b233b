/*
 * Moves and closes an owned descriptor and carries whole buffers through it, repeating calls that
 * a signal interrupts.
 */
#include "core/base/Descriptor.h"

#include <cerrno>

#include <unistd.h>

namespace KivCore {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Releasing before closing lets a self-move keep its descriptor.
    const int taken = other.Release();
    Close();
    m_descriptor = taken;
    return *this;
}

void Descriptor::Close()
{
    if (m_descriptor == -1)
        return;
    const int error = errno;
    close(Release());
    errno = error;
}

bool Descriptor::WriteAll(std::string_view bytes) const
{
    // Leaves errno alone, so the error of a failed open still reaches the caller.
    if (m_descriptor == -1)
        return false;
    while (!bytes.empty()) {
        const ssize_t written = TEMP_FAILURE_RETRY(write(m_descriptor, bytes.data(), bytes.size()));
        if (written < 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool Descriptor::ReadAll(std::string& bytes) const
{
    if (m_descriptor == -1)
        return false;
    bytes.clear();
    char buffer[16384];
    ssize_t count = 0;
    while ((count = TEMP_FAILURE_RETRY(read(m_descriptor, buffer, sizeof buffer))) > 0)
        bytes.append(buffer, static_cast<size_t>(count));
    // Zero means end of file; after an error, `bytes` holds what was read before it.
    return count == 0;
}

} // namespace KivCore
