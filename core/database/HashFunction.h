#pragma once

struct sqlite3;

namespace KivCore {

// Adds the aggregate HASH(value, method) to a connection. Returns SQLite's result code.
int CreateHashFunction(sqlite3* connection);

} // namespace KivCore
