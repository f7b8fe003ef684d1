// Binding one value to a parameter of an SQLite statement, shared by statements and batches.
#pragma once

#include <sqlite3.h>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

namespace sqlapi::sqlite {

// Binds value to the 1-based position of stmt; keep tells the engine whether to copy a text or
// a blob. Throws the engine's error. Inline where statements bind a value and where batches
// bind their rows.
[[gnu::always_inline]] inline void bindValue(sqlite3_stmt* stmt, int position,
                                             const driver::BoundValue& value,
                                             sqlite3_destructor_type keep) {
    int rc = SQLITE_OK;
    switch (value.m_eType) {
        case SA_dtLong:
            rc = sqlite3_bind_int64(stmt, position, value.m_llInteger);
            break;
        case SA_dtDouble:
            rc = sqlite3_bind_double(stmt, position, value.m_dReal);
            break;
        case SA_dtString:
            rc = sqlite3_bind_text64(stmt, position, value.m_pText != nullptr ? value.m_pText : "",
                                     value.m_nLength, keep, SQLITE_UTF8);
            break;
        case SA_dtBytes:
            rc = sqlite3_bind_blob64(stmt, position, value.m_pText, value.m_nLength, keep);
            break;
        default:
            rc = sqlite3_bind_null(stmt, position);
            break;
    }
    if (rc != SQLITE_OK)
        throwEngineError(sqlite3_db_handle(stmt), rc);
}

}  // namespace sqlapi::sqlite
