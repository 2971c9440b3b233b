#pragma once

#include "core/base/Descriptor.h"

#include <wx/string.h>

#include <mutex>
#include <span>

#include <sys/stat.h>

namespace KivCore {

// A file of lines that is only appended to, private to its owner. A line counts once its newline is
// there: what a killed process or a full disk left of one is cut off before the next is written.
class EventFile
{
public:
    explicit EventFile(const wxString& path) : m_path(path) {}

    // `line` holds no newline. Returns false, with errno set, when it was not stored. Any thread
    // may call.
    bool Append(std::string line);
    // The same for several lines, with one write: all are stored or none.
    bool Append(std::span<const std::string> lines);

    const wxString& Path() const { return m_path; }

private:
    bool IsOpenAtItsEnd() const;
    bool Open();

    const wxString m_path;
    std::mutex m_mutex;
    // Kept open while the path names it and nobody else has changed its length.
    Descriptor m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    off_t m_size = 0;
};

} // namespace KivCore
