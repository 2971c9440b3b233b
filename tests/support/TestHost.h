#pragma once

#include "core/database/SqliteDatabase.h"
#include "core/host/Dom.h"
#include "tests/support/TempDir.h"

#include <vector>

namespace KivTest {

// A host as the agent sets it up, in a temporary work directory: the integrity database has its
// schema, "kix.im.dbPath" names it, and the handle is the calling thread's.
class TestHost
{
public:
    TestHost();

    // The texts of the agent events with that id, and the JSON events, oldest first.
    std::vector<std::string> AgentEvents(int id) const;
    std::vector<std::string> JsonEvents() const;

    // The rows of a query, each as its columns joined by "|", with NULL as "NULL".
    std::vector<std::string> Rows(const wxString& sql);

    TempDir work;
    KivCore::CDom dom{KivCore::FromBytes(work.Path())};
    KivCore::CSqliteDatabase db{dom, "test"}; // the test's own connection

private:
    KivCore::CDom::Scope m_scope{dom};
};

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

} // namespace KivTest
