/*
 * Sets up a work directory with a database built from the project's schema, and reads back what
 * was left there. Events come from log files and rows from the test's own connection. Both logs
 * are read anew on each call, so later events show up in the next result.
 */
#include "tests/support/TestHost.h"

#include "core/base/File.h"

#include <sstream>

namespace KivTest {

using namespace KivCore;

TestHost::TestHost()
{
    const wxString path = FromBytes(work.Path("si.db"));
    if (!db.Open(path, CSqliteDatabase::SyncMode::Off, CSqliteDatabase::JournalMode::Wal,
                 CSqliteDatabase::IfMissing::Create))
        throw std::runtime_error(ToBytes(db.OpenError()));

    // The schema is committed before the path is published in dom. A schema file that cannot be
    // read throws from value().
    Transaction transaction(db, Transaction::Immediate);
    db.ExecuteScript(FromUtf8(ReadWholeFile(FromBytes(SourcePath("agent/schema.sql"))).value()));
    transaction.Commit();
    dom.Set("kix.im.dbPath", path);
}

std::vector<std::string> TestHost::AgentEvents(int id) const
{
    std::vector<std::string> texts;
    for (const std::string& line : Lines(work.Read("agent-events.log"))) {
        std::istringstream fields(line);
        long long time = 0;
        int lineId = 0;
        // For id 7, the line "1000 7 disk is full" yields "disk is full": ignore() drops the
        // single separator after the id, and getline keeps the spaces in the rest.
        if (fields >> time >> lineId && lineId == id)
            std::getline(fields.ignore(), texts.emplace_back());
    }
    return texts;
}

std::vector<std::string> TestHost::JsonEvents() const
{
    return Lines(work.Read("events.jsonl"));
}

std::vector<std::string> TestHost::Rows(const wxString& sql)
{
    std::vector<std::string> rows;
    for (Cursor cursor = db.ExecuteQuery(sql); cursor.NextRow();) {
        std::string& row = rows.emplace_back();
        for (int column = 0; column < cursor.ColumnCount(); ++column) {
            row += column > 0 ? "|" : "";
            // A NULL and the text "NULL" look the same here; an empty text stays empty, as in
            // "a||b".
            row += cursor.IsNull(column) ? "NULL" : cursor.GetBytes(column);
        }
    }
    return rows;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // "a\n\nb\n" gives "a", "" and "b": empty lines count, but the final line end adds none.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace KivTest
