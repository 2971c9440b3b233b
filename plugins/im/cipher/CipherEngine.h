#pragma once

// The SQLite that has the ciphers. It is a second copy in the process, so all its functions are
// static and these few are reached by pointer: no call meant for the system's SQLite can land in
// it, and its handles mean nothing to the system's.

#ifdef __cplusplus
extern "C" {
#endif

struct sqlite3;
struct sqlite3_backup;

struct CipherEngine
{
    int (*open_v2)(const char* path, struct sqlite3** db, int flags, const char* vfs);
    int (*close)(struct sqlite3* db);
    int (*key)(struct sqlite3* db, const void* key, int length);
    int (*rekey)(struct sqlite3* db, const void* key, int length);
    int (*exec)(struct sqlite3* db, const char* sql, int (*onRow)(void*, int, char**, char**),
                void* context, char** error);
    const char* (*errmsg)(struct sqlite3* db);
    const char* (*errstr)(int result);
    struct sqlite3_backup* (*backup_init)(struct sqlite3* target, const char* targetSchema,
                                          struct sqlite3* source, const char* sourceSchema);
    int (*backup_step)(struct sqlite3_backup* backup, int pages);
    int (*backup_finish)(struct sqlite3_backup* backup);
};

extern const struct CipherEngine kCipherEngine;

#ifdef __cplusplus
}
#endif
