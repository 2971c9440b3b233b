#include "core/database/HashFunction.h"

#include "core/base/Digest.h"
#include "core/database/SqliteDatabase.h" // before the macros of sqlite3.h, which break wxSQLite3

#include <sqlite3.h>

#include <exception>

namespace KivCore {

namespace {

// The method is an argument of each row, so without rows there is none to go by.
constexpr const char* kMethodWithoutRows = "sha1";

// SQLite keeps one pointer for each aggregation, from its first row until Finish.
Digest** DigestSlot(sqlite3_context* context)
{
    void* const slot = sqlite3_aggregate_context(context, sizeof(void*));
    if (!slot)
        throw std::bad_alloc();
    return static_cast<Digest**>(slot);
}

std::string_view BytesOf(sqlite3_value* value)
{
    const auto* const bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return {bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(value))};
}

void AddRow(sqlite3_context* context, int, sqlite3_value** arguments)
try {
    Digest*& digest = *DigestSlot(context);
    if (!digest)
        digest = std::make_unique<Digest>(BytesOf(arguments[1]).data()).release();
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL)
        digest->UpdateWithNull();
    else
        digest->UpdateWithValue(BytesOf(arguments[0]));
} catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
}

void Finish(sqlite3_context* context)
try {
    const std::unique_ptr<Digest> digest(*DigestSlot(context));
    const std::string hash = digest ? digest->Finish() : Digest(kMethodWithoutRows).Finish();
    sqlite3_result_blob64(context, hash.data(), hash.size(), SQLITE_TRANSIENT);
} catch (const std::exception& error) {
    sqlite3_result_error(context, error.what(), -1);
}

} // namespace

int CreateHashFunction(sqlite3* connection)
{
    return sqlite3_create_function(connection, "HASH", 2, SQLITE_UTF8, nullptr, nullptr, AddRow,
                                   Finish);
}

} // namespace KivCore
