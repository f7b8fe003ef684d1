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

struct BatchCache;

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
    // Both end an open batch insert first, its rows undone (the driver contract's BatchInsert).
    void commit() override;
    void rollback() override;
    bool inTransaction() const override;
    bool isAlive() override;
    // sqlite3_reset on every statement of the handle that is still stepping; the open batch
    // insert is ended, its rows undone.
    void resetStatements() noexcept override;

    // A batch's rows go in chunks through cached multi-row statements
    //   INSERT INTO main.<table>(<first k columns>) VALUES(?,...),(?,...),...
    // of up to 64 rows a step (fewer when the rows would exceed the engine's limit of bound
    // values; a power of two), the rest of a chunk through the one-row form, texts bound from the
    // rows' arena without a copy. Outside a transaction the batch runs inside BEGIN IMMEDIATE ...
    // COMMIT (ROLLBACK on any error or when it is given up); inside an open transaction inside a
    // SAVEPOINT (ROLLBACK TO and RELEASE), so the earlier work of the transaction stays. The
    // table is described again whenever the schema version has changed since (by this
    // connection or another), so every connection places value j in the table's column j as the
    // table stands now. Rows with more values than the table has columns throw SA_Library_Error
    // and leave nothing. One batch at a time per connection: beginning a second while one is
    // open throws SA_Library_Error. A batch that outlives the connection is safe: its operations
    // throw, and there is nothing left for its destructor to undo.
    std::unique_ptr<driver::BatchInsert> beginBatch(const std::string& table) override;
    // One chunk through beginBatch.
    void insertBatch(const std::string& table, const driver::BatchRows& rows) override;
    // While no batch insert is open (in autocommit or inside an open transaction): the rows go
    // from the caller's columns straight into the statements of beginBatch's batch, bound where
    // they are, in one transaction or savepoint, as insertBatch inserts buffered rows.
    bool takesColumns() const override;
    void insertColumns(const std::string& table, const driver::ColumnSource* sources, int columns,
                       int rows) override;

    std::vector<driver::ColumnInfo> describeTable(const std::string& table) override;
    bool tableExists(const std::string& table) override;
    std::string storedTableName(const std::string& table) override;
    std::string serverVersion() override;
    // As given: SQLite keeps the case of every identifier.
    std::string unquotedIdentifierCase(const std::string& text) const override;

    std::string createTableSql(const SATableSchema& schema) override;
    std::string dropTableSql(const std::string& table) override;
    std::string createIndexSql(const std::string& index, const std::string& table,
                               const std::vector<std::string>& columns, bool unique,
                               bool clustered) override;
    std::string dropIndexSql(const std::string& index, const std::string& table) override;

private:
    // Ends the open batch insert, if any: its rows are undone, its later calls throw with the
    // text of why (driver::batchEndText, looked up only when a batch is open).
    void endOpenBatch(driver::BatchEnd why) noexcept;

    std::shared_ptr<Session> m_pSession;
    std::shared_ptr<BatchCache> m_pBatchCache;  // made by the first batch (batch.cpp)
};

}  // namespace sqlapi::sqlite
