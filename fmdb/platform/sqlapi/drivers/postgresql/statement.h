// The PostgreSQL driver's statement: one server-side prepared statement from the session's cache,
// executed with text parameters, and its cursor over the single result set it yields, read in
// single-row mode so that memory stays flat however many rows come.
//
// Ownership: holds the Session and the Prepared by shared_ptr, so a statement that outlives its
// connection stays safe (its operations then throw SA_Library_Error). Threads: one at a time.
// Errors: SAException with the packed SQLSTATE (error.h); next() on a cursor that the session's
// resetStatements() ended throws SA_Library_Error (its row's values then read as NULL).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/session.h"

namespace sqlapi::postgresql {

class PgStatement final : public driver::Statement, private Streamer {
public:
    PgStatement(std::shared_ptr<Session> session, std::shared_ptr<const Prepared> prepared);
    ~PgStatement() override;

    int parameterCount() const override;
    std::string parameterName(int index) const override;
    // The value is copied as its text (bytes go in binary), so it may change once bind() returns.
    void bind(int index, const driver::BoundValue& value) override;

    // Sends the statement with the current bindings and reads up to its first row. Rows of an
    // earlier execution not yet read are dropped (as by Close and the statement's end): outside
    // a transaction the server is asked to stop a plain query first (Prepared::m_bQuery), so
    // that dropping costs a round trip, not the rest of the result; inside one, and for a
    // statement that changes rows, they are read to the end, since a stopped statement would
    // abort the transaction or undo its changes. Outside a transaction, a statement whose result
    // columns changed since it was prepared is prepared again and sent once more; inside one the
    // server's refusal (SQLSTATE 0A000) aborts the transaction and is thrown. The result columns
    // are those of the execution.
    void execute() override;
    bool hasResultSet() const override;
    long rowsAffected() const override { return m_lRowsAffected; }

    int columnCount() const override;
    std::string columnName(int column) const override;
    bool next() override;
    bool nextResultSet() override { return false; }

    // Integers, booleans and oids read as SA_dtLong, floats as SA_dtDouble, a numeric as
    // SA_dtLong when its text has no fraction (else SA_dtDouble), bytea as SA_dtBytes, the rest
    // as SA_dtString; a NULL as SA_dtNull.
    SADataType_t columnType(int column) const override;
    bool isNull(int column) const override;
    // Parsed from the value's text: a boolean reads as 1 or 0, a real as its integer part.
    long long integerValue(int column) const override;
    double realValue(int column) const override;
    std::string_view textValue(int column) const override;
    // Reads the values of each row straight from its result, the next row without next()'s
    // checks, which hold for the whole batch.
    int readRows(const driver::ColumnTarget* targets, int columns, int maxRows) override;

private:
    void bufferRest() override;
    void dropRest() noexcept override;
    // The next result of the command: buffered or from the server; null at its end.
    ResultHandle nextResult();
    // Handles a result that ends the rows: the command's count, or its error.
    void finish(ResultHandle result);
    void dropRows() noexcept;
    const char* cell(int column) const;
    // Sends the statement and reads its first result.
    ResultHandle send();
    // The result columns of this execution (or of the prepared statement before the first).
    void describe(const PGresult* result);

    std::shared_ptr<Session> m_pSession;
    std::shared_ptr<const Prepared> m_pPrepared;
    std::vector<std::string> m_vecValues;
    std::vector<int> m_vecFormats;  // 0 text, 1 binary (bytes)
    std::vector<bool> m_vecNull;
    std::vector<std::string> m_vecColumns;   // names of the result columns
    std::deque<ResultHandle> m_deqBuffered;  // rows taken in while another command ran
    ResultHandle m_pRow;                     // the current row (one-row result)
    bool m_bStreaming = false;               // results of this statement still on the link
    bool m_bPendingRow = false;              // execute() read the first row, next() has not
    bool m_bDone = true;                     // no further row until the next execute()
    long m_lRowsAffected = -1;
    unsigned long m_nResetCount = 0;  // the session's reset count at execute()
    PGTransactionStatusType m_eStatusBefore = PQTRANS_IDLE;  // the transaction at execute()
};

}  // namespace sqlapi::postgresql
