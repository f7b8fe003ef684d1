// The SQLite driver's connection: one database file opened with WAL journal, a busy time-out and
// foreign keys on; statements from the session's cache, transactions, batch inserts, and the
// catalog and DDL of catalog.h and ddl.h.
//
// Ownership: owns its Session together with the statements it made (see session.h); destroying
// the connection closes the session. Threads: one at a time. Errors: SAException.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/session.h"

namespace sqlapi::sqlite {

class SqliteConnection final : public driver::Connection {
public:
    // Opens (creating if missing) the file params.m_strDatabase. Option "busyTimeoutMs": how
    // long a statement waits for a file locked by another connection, in milliseconds (default
    // 5000; a text that is no whole number >= 0 throws). Throws SAException when the engine
    // refuses the file, and SA_Library_Error for an empty path (SQLite would open a private
    // temporary database instead of the shared file).
    explicit SqliteConnection(const driver::ConnectParams& params);
    ~SqliteConnection() override;

    // The server-dialect administration statements first (compat/AdminStatement.h), then the
    // engine. A text already in the statement cache goes straight to the engine.
    std::unique_ptr<driver::Statement> prepare(const std::string& sql) override;

    // BEGIN IMMEDIATE: the transaction takes the write lock at its start, so a busy file makes
    // it wait under the busy time-out here rather than fail at its first write. A transaction
    // that SQLite rolls back by itself (SQLITE_FULL, SQLITE_IOERR, SQLITE_NOMEM, a trigger's
    // RAISE(ROLLBACK), ...) leaves the connection aborted as the driver contract says: SQLite
    // itself would run the following statements in autocommit.
    void begin() override;
    void commit() override;
    void rollback() override;
    bool inTransaction() const override;
    bool isAlive() override;
    // sqlite3_reset on every statement of the handle that is still stepping.
    void resetStatements() noexcept override;

    // One cached "INSERT INTO <table>(<first k columns>) VALUES(?,...)" run for every row with
    // the texts bound from the rows' arena. Outside a transaction inside BEGIN IMMEDIATE ...
    // COMMIT (ROLLBACK on any error); inside an open transaction inside a SAVEPOINT (ROLLBACK
    // TO and RELEASE on error), so the earlier work of the transaction stays. Rows with more
    // values than the table has columns throw SA_Library_Error before anything runs.
    void insertBatch(const std::string& table, const driver::BatchRows& rows) override;

    std::vector<driver::ColumnInfo> describeTable(const std::string& table) override;
    bool tableExists(const std::string& table) override;
    std::string serverVersion() override;

    std::string createTableSql(const SATableSchema& schema) override;
    std::string dropTableSql(const std::string& table) override;
    std::string createIndexSql(const std::string& index, const std::string& table,
                               const std::vector<std::string>& columns, bool unique,
                               bool clustered) override;
    std::string dropIndexSql(const std::string& index, const std::string& table) override;

private:
    // The insert text of a batch target, by the number of values per row.
    struct BatchTarget {
        std::vector<std::string> m_vecColumns;  // the table's columns in table order
        int m_iValues = -1;                     // values per row that m_strInsertSql binds
        std::string m_strInsertSql;
    };
    const std::string& batchInsertSql(const std::string& table, int values);
    void insertBatchOnce(const std::string& table, const driver::BatchRows& rows);
    void runBatchRows(const std::string& insertSql, const driver::BatchRows& rows);

    std::shared_ptr<Session> m_pSession;
    std::unordered_map<std::string, BatchTarget> m_mapBatchTargets;  // by table name
};

}  // namespace sqlapi::sqlite
