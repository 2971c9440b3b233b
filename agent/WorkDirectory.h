#pragma once

#include "core/base/Descriptor.h"
#include "core/base/StopSignal.h"

#include <wx/string.h>

namespace KivAgent {

// The directory that holds the agent's state, locked against other agents while this object lives.
// Everything here throws Failure.
class WorkDirectory
{
public:
    // /var/lib/kiv-agent for root, else below the user's state directory.
    static wxString DefaultPath();

    // Creates what is missing of the path.
    explicit WorkDirectory(const wxString& path);

    // Absolute.
    const wxString& Path() const { return m_path; }

private:
    wxString m_path;
    KivCore::Descriptor m_lock;
};

// Creates the integrity database, or what it lacks, in one transaction.
void PrepareDatabase(const wxString& path, const wxString& schemaFile,
                     const KivCore::StopSignal& stop);

} // namespace KivAgent
