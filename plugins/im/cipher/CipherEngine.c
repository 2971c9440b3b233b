#define SQLITE_API static
#define SQLITE_OMIT_LOAD_EXTENSION

#define CODEC_TYPE CODEC_TYPE_AES128
#define HAVE_CIPHER_AEGIS 0
#define HAVE_CIPHER_ASCON128 0
#define HAVE_CIPHER_RC4 0
#define HAVE_CIPHER_SQLCIPHER 0

#include KIV_AMALGAMATION

#include "plugins/im/cipher/CipherEngine.h"

const struct CipherEngine kCipherEngine = {
    .open_v2 = sqlite3_open_v2,
    .close = sqlite3_close,
    .key = sqlite3_key,
    .rekey = sqlite3_rekey,
    .exec = sqlite3_exec,
    .errmsg = sqlite3_errmsg,
    .errstr = sqlite3_errstr,
    .backup_init = sqlite3_backup_init,
    .backup_step = sqlite3_backup_step,
    .backup_finish = sqlite3_backup_finish,
};
