// The SQLite driver's statement: one prepared statement lent by the session's cache, and its
// cursor over the single result set it yields.
//
// Ownership: holds the Session by shared_ptr; the prepared handle goes back to the cache (reset,
// bindings cleared) when the statement is destroyed. Threads: one at a time. Errors: SAException
// with SQLite's extended result code; a statement whose connection has closed throws
// SA_Library_Error from execute() and next(), and so does next() on a cursor that the session's
// resetStatements() ended.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/session.h"

namespace sqlapi::sqlite {

class SqliteStatement final : public driver::Statement {
public:
    SqliteStatement(std::shared_ptr<Session> session, Session::Lease lease);
    ~SqliteStatement() override;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    int parameterCount() const override;
    std::string parameterName(int index) const override;
    // A statement that yields rows reads its parameters while it steps through them, so the
    // engine copies their texts, which may change once bind() returns. Any other statement runs
    // to its end within execute(): its texts are bound where they are and must stay valid until
    // execute() returns, as the driver contract says, which saves a copy per text.
    void bind(int index, const driver::BoundValue& value) override;
    // The values in one pass: one reset at most, no call per value.
    void bindAll(const driver::BoundValue* values, int count) override;

    // Resets, then steps to the first row (kept for next()) or to the end of the statement.
    void execute() override;
    // One reset at most for the binding and the run together.
    Outcome bindAndExecute(const driver::BoundValue* values, int count) override;
    bool hasResultSet() const override { return m_bHasResultSet; }
    long rowsAffected() const override { return m_lRowsAffected; }

    int columnCount() const override;
    std::string columnName(int column) const override;
    bool next() override;
    // One statement has one result set.
    bool nextResultSet() override { return false; }

    SADataType_t columnType(int column) const override;
    bool isNull(int column) const override;
    long long integerValue(int column) const override;
    double realValue(int column) const override;
    std::string_view textValue(int column) const override;
    // The engine's step and column calls in one loop, as a program on the engine would write it.
    int readRows(const driver::ColumnTarget* targets, int columns, int maxRows) override;

private:
    // Resets a statement stepped since its last reset, which the engine requires before binding.
    void resetForBinding();
    // bindAll's and execute()'s work, inline in both and in bindAndExecute.
    [[gnu::always_inline]] void bindValues(const driver::BoundValue* values, int count);
    [[gnu::always_inline]] void run();

    // The cursor stands on a row of the engine (execute() stepped onto one): counted in the
    // session's open cursors until it ends.
    void cursorOpened();
    // The cursor has ended (run to its end, failed, reset): counted out, unless a reset of the
    // session's statements since its execute() has ended it and every other one already.
    void cursorEnded();

    std::shared_ptr<Session> m_pSession;  // declared before the lease: outlives it
    Session::Lease m_lease;
    sqlite3_stmt* m_pStmt;
    bool m_bChangesRows;  // an INSERT, UPDATE, DELETE or REPLACE
    // Has result columns: texts are bound as copies, and a run to its end still has a result set.
    // Read once: the engine's recompiling after a schema change may change how many columns a
    // text yields (a "select *"), but not whether it yields any, which its kind decides.
    bool m_bYieldsRows;
    bool m_bHasResultSet = false;
    bool m_bPendingRow = false;  // execute() stepped onto the first row, next() has not seen it
    bool m_bDone = true;         // no further row until the next execute()
    bool m_bStepped = false;     // stepped since the last reset: bindings need a reset first
    unsigned long m_nResetCount = 0;  // the session's reset count at execute()
    bool m_bCursorCounted = false;    // in the session's open cursors
    long m_lRowsAffected = -1;
};

}  // namespace sqlapi::sqlite
