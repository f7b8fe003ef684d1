// SQLite errors as SAException.
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

#include <string>

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::sqlite {

// Reads the error code, message and offset from the handle, so it must run before another call on
// that handle replaces them. Without a handle, rc supplies code and text, and the position is -1.
void throwEngineError(sqlite3* db, int rc) {
    const int native = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int position = db != nullptr ? sqlite3_error_offset(db) : -1;
    throw SAException(SA_DBMS_API_Error, native != 0 ? native : rc, SAString(std::move(text)),
                      position);
}

}  // namespace sqlapi::sqlite
