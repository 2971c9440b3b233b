#pragma once

#include <wx/string.h>

#include <mutex>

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

    const wxString& Path() const { return m_path; }

private:
    const wxString m_path;
    std::mutex m_mutex;
};

} // namespace KivCore
