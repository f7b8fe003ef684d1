// The SQLite batch insert: every buffered row through one cached INSERT as one atomic unit.
#include <cstdio>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/connection.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/ddl.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

namespace sqlapi::sqlite {

namespace {

constexpr const char* kSavepoint = "sqlapi_batch";

// Runs a statement of an error path; a failure here must not hide the error being reported.
void execQuietly(Session& session, const std::string& sql) noexcept {
    try {
        session.exec(sql);
    } catch (...) {
    }
}

}  // namespace

const std::string& SqliteConnection::batchInsertSql(const std::string& table, int values) {
    auto it = m_mapBatchTargets.find(table);
    if (it == m_mapBatchTargets.end() ||
        static_cast<int>(it->second.m_vecColumns.size()) < values) {
        // First batch into this table, or the table may have gained columns since.
        BatchTarget target;
        for (auto& column : describeTable(table))
            target.m_vecColumns.push_back(std::move(column.m_strName));
        it = m_mapBatchTargets.insert_or_assign(table, std::move(target)).first;
    }
    BatchTarget& target = it->second;
    const int columns = static_cast<int>(target.m_vecColumns.size());
    if (values > columns) {
        char text[160];
        std::snprintf(text, sizeof text, "a batch row holds %d values but the table has %d columns",
                      values, columns);
        throw SAException(SA_Library_Error, 0, text);
    }
    if (target.m_iValues != values) {
        std::string sql = "INSERT INTO " + quoteIdentifier(table) + "(";
        for (int j = 0; j < values; ++j) {
            if (j > 0)
                sql += ',';
            sql += quoteIdentifier(target.m_vecColumns[j]);
        }
        sql += ") VALUES(";
        for (int j = 0; j < values; ++j)
            sql += j > 0 ? ",?" : "?";
        sql += ')';
        target.m_strInsertSql = std::move(sql);
        target.m_iValues = values;
    }
    return target.m_strInsertSql;
}

void SqliteConnection::runBatchRows(const std::string& insertSql, const driver::BatchRows& rows) {
    Session::Lease lease = m_pSession->acquire(insertSql);
    sqlite3_stmt* stmt = lease.get();
    sqlite3* db = m_pSession->db();
    const int rowCount = rows.rowCount();
    const int columns = rows.columnCount();
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < columns; ++c) {
            const driver::BoundValue v = rows.value(r, c);
            int rc;
            switch (v.m_eType) {
                case SA_dtLong:
                    rc = sqlite3_bind_int64(stmt, c + 1, v.m_llInteger);
                    break;
                case SA_dtDouble:
                    rc = sqlite3_bind_double(stmt, c + 1, v.m_dReal);
                    break;
                case SA_dtString:
                    // The arena outlives the lease, which clears the bindings when it ends.
                    rc = sqlite3_bind_text64(stmt, c + 1, v.m_pText, v.m_nLength, SQLITE_STATIC,
                                             SQLITE_UTF8);
                    break;
                case SA_dtBytes:
                    rc = sqlite3_bind_blob64(stmt, c + 1, v.m_pText, v.m_nLength, SQLITE_STATIC);
                    break;
                default:
                    rc = sqlite3_bind_null(stmt, c + 1);
                    break;
            }
            if (rc != SQLITE_OK)
                throwEngineError(db, rc);
        }
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE)
            throwEngineError(db, rc);
        sqlite3_reset(stmt);
    }
}

void SqliteConnection::insertBatch(const std::string& table, const driver::BatchRows& rows) {
    if (rows.rowCount() == 0)
        return;
    const bool cached = m_mapBatchTargets.count(table) != 0;
    try {
        insertBatchOnce(table, rows);
    } catch (const SAException& e) {
        // A table made anew with other columns since the last batch leaves a stale insert text
        // (the engine says SQLITE_ERROR); nothing of the batch stayed, so it runs once more on
        // a fresh description of the table.
        if (!cached || e.ErrClass() != SA_DBMS_API_Error || e.ErrNativeCode() != SQLITE_ERROR)
            throw;
        insertBatchOnce(table, rows);
    }
}

void SqliteConnection::insertBatchOnce(const std::string& table, const driver::BatchRows& rows) {
    const std::string& insertSql = batchInsertSql(table, rows.columnCount());
    const bool outer = !inTransaction();
    m_pSession->exec(outer ? std::string("BEGIN IMMEDIATE")
                           : std::string("SAVEPOINT ") + kSavepoint);
    try {
        runBatchRows(insertSql, rows);
        m_pSession->exec(outer ? std::string("COMMIT") : std::string("RELEASE ") + kSavepoint);
    } catch (...) {
        // Some errors make SQLite roll back by itself; undo only what is still open.
        if (outer) {
            if (inTransaction())
                execQuietly(*m_pSession, "ROLLBACK");
        } else if (inTransaction()) {
            execQuietly(*m_pSession, std::string("ROLLBACK TO ") + kSavepoint);
            execQuietly(*m_pSession, std::string("RELEASE ") + kSavepoint);
        }
        m_mapBatchTargets.erase(table);  // described again next time, in case the table changed
        throw;
    }
}

}  // namespace sqlapi::sqlite
