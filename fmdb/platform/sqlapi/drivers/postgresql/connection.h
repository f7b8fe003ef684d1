// The PostgreSQL driver's connection: one session with a server through libpq; statements from
// the session's cache of server-side prepared statements, transactions, batch inserts by COPY,
// and the catalog and DDL of catalog.h and ddl.h.
//
// Ownership: owns its Session together with the statements it made (see session.h); destroying
// the connection closes the session. Threads: one at a time. Errors: SAException.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/copy_buffer.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/session.h"

namespace sqlapi::postgresql {

// The COPY of a batch target, by the number of values per row.
struct PgBatchTarget {
    std::vector<std::string> m_vecColumns;  // the table's columns in table order
    std::vector<unsigned int> m_vecTypes;   // their type oids
    std::string m_strStoredName;            // the table's name in the catalog
    unsigned int m_nOid = 0;                // the table's oid when described
    int m_iValues = -1;                     // values per row that m_strCopySql takes
    bool m_bBinary = false;
    std::string m_strCopySql;
};

// The batch insert open on a connection, as the connection sees it. The connection ends it when
// its transaction ends by other means than the batch's finish (the caller's commit or rollback)
// and when the connection goes back to the pool: the batch's rows are undone, it leaves the
// connection alone from then on, and its later calls throw SA_Library_Error with reason.
class OpenBatch {
public:
    virtual void endByConnection(const char* reason) noexcept = 0;

protected:
    ~OpenBatch() = default;
};

class PgConnection final : public driver::Connection {
public:
    // Connects to the database params.m_strDatabase (taken as a database name only, never as a
    // connection string) as params.m_strUser with params.m_strPassword, which goes to libpq and
    // nowhere else. Options: "serverName" (host; default: libpq's, PGHOST or the local socket),
    // "serverPort", both also as comma-separated lists of several hosts, of which the first that
    // accepts writes is taken (target_session_attrs=read-write), "sslmode" (libpq's values),
    // "sslrootcert", "sslcert", "sslkey", "sslcrl" (libpq's TLS files, as given),
    // "connectTimeoutMs" (whole milliseconds, rounded up to seconds, libpq's unit; default 10000),
    // "statementTimeoutMs" (the server's statement_timeout; default none), "keepaliveMs" (TCP
    // keepalives on both ends and their user time-out, so that a peer lost without a word is
    // found within about twice it; default 30000, 0 = the system's settings, at most 32767000),
    // "pooler" (none, session or transaction: what stands before the server; see session.h),
    // "applicationName" (the prefix of the session's application_name "<prefix>/<program>/<pid>";
    // default "fmdb").
    // Blanks around the commas of the host and port lists are dropped. Only libpq's own
    // parameters go into the startup packet; the server settings (standard_conforming_strings =
    // on always, so that a literal with doubled quotes means the same everywhere, the statement
    // time-out, and the server's end of the keepalives when no pooler stands between) are sent by
    // SET once connected. An option that is no whole number >= 0 or beyond its bound, an unknown
    // pooler, and statementTimeoutMs behind a transaction pooler throw SA_Library_Error naming
    // the option, as does an empty database name; a server that refuses throws
    // SA_DBMS_API_Error with libpq's message.
    explicit PgConnection(const driver::ConnectParams& params);
    ~PgConnection() override;

    // The server-dialect administration statements first (compat/AdminStatement.h), then the
    // server. A text already in the statement cache goes straight to the server.
    std::unique_ptr<driver::Statement> prepare(const std::string& sql) override;

    // Inside an open transaction throws SAException (SA_DBMS_API_Error, SQLSTATE 25001; 25P02 for
    // an aborted one).
    void begin() override;
    // A transaction that an error has aborted cannot commit: the server would roll it back and
    // answer as if it had committed. commit() throws SAException (SA_DBMS_API_Error, SQLSTATE
    // 25P02) instead and leaves the transaction aborted until rollback(), as do prepare() and the
    // server for every statement, so the loss is never reported as success. The rest of a cursor
    // still streaming is read first (an error in it aborts the transaction), and a COMMIT that
    // the server answers with ROLLBACK throws the same way. An open batch insert is ended first,
    // its rows undone (OpenBatch), by commit() and rollback() alike.
    void commit() override;
    void rollback() override;
    // True also for a transaction aborted by an error and not yet rolled back.
    bool inTransaction() const override;
    // Without a round trip: the link is open, the server has not hung up (it closes the link
    // when it ends the session: a restart, an administrator's terminate), and whatever it sent
    // unasked meanwhile has been read without trouble, and no FATAL notice with which the server
    // ends a session was ever read (it may come a moment before the hang-up, read by this check
    // or by any earlier call). A link lost without a word from the server passes, and the next
    // statement fails.
    bool isAlive() override;
    // Ends the cursor still streaming (the server is asked to stop sending its rows), every
    // other cursor not read to its end (see Session::resetStatements) and the open batch insert
    // (OpenBatch), whose rows are undone.
    void resetStatements() noexcept override;

    // COPY <table>(<first k columns>) FROM STDIN in binary for columns of the integer, float,
    // text and bytea types, in text format when any column has another type. In autocommit, a
    // table described before on the connection takes one exchange: its column check and its COPY
    // are one simple query, which the server runs as one implicit transaction (no BEGIN, no
    // COMMIT): it commits when the COPY ends well, and an error, the CopyFail of a table that
    // changed (then described anew and sent again) or a session lost midway leaves nothing. A
    // table not described yet is described first. Inside an open transaction it is the streamed
    // form's savepoint, so the earlier work of the transaction stays. Rows with more values than
    // the table has columns throw SA_Library_Error before anything runs; a text that is no number
    // for an integer column throws SA_DBMS_API_Error (SQLSTATE 22P02) and nothing is inserted.
    // While a streamed batch is open on the connection it throws SA_Library_Error, as beginBatch.
    void insertBatch(const std::string& table, const driver::BatchRows& rows) override;

    // The streaming form of insertBatch: the rows of each chunk go out through COPY as they come,
    // in one transaction (BEGIN ... COMMIT at finish) or, inside the caller's, one savepoint; the
    // table is described at the start of every batch. Statements run on the connection during
    // the batch end the open COPY first and are part of the batch's transaction. One batch at a
    // time: beginning a second while one is open throws SA_Library_Error. The server checks the
    // rows of a COPY as they arrive but answers at its end, so a refused row (a repeated key)
    // throws from the finish (or from the call that next ended the COPY), never later than that;
    // nothing of the batch stays either way.
    std::unique_ptr<driver::BatchInsert> beginBatch(const std::string& table) override;

    // In autocommit with no streamed batch open: the rows go from the caller's columns straight
    // into the COPY data, as insertBatch sends them (one exchange for a table described before),
    // without being buffered first.
    bool takesColumns() const override;
    void insertColumns(const std::string& table, const driver::ColumnSource* sources, int columns,
                       int rows) override;

    // For the batches of batch.cpp: the target of table for rows of values values (described
    // when not known), its forgetting, and the COPY of one target: opened, ended (the server's
    // answer checked) or given up, with the buffer the rows are encoded into.
    PgBatchTarget& batchTarget(const std::string& table, int values);
    // Opens a batch into a table described before on this connection, in one exchange with the
    // server: open (BEGIN, a savepoint inside the caller's transaction, or nothing in autocommit),
    // the table's columns as the catalog has them now, and the COPY of the cached description.
    // Returns the target, its COPY open, when the columns are still those described. Returns null
    // when there is no description of table for values, or the table has changed or gone since it
    // was made: then no row was sent, and when open was sent the transaction or savepoint it
    // opened is aborted for the caller to undo (opened tells; with no open the exchange was its
    // own transaction, ended with it). Other errors throw, opened set alike.
    const PgBatchTarget* startCheckedCopy(const std::string& table, int values,
                                          const std::string& open, bool& opened);
    void forgetBatchTarget(const std::string& table);
    void startCopy(const PgBatchTarget& target);
    void endCopy(const PgBatchTarget& target);
    void abandonCopy() noexcept;
    // The batch open on the connection (one at a time).
    void openBatch(OpenBatch* batch);
    void closeBatch(const OpenBatch* batch) noexcept;
    CopyBuffer& copyBuffer() { return m_copyBuffer; }

    std::vector<driver::ColumnInfo> describeTable(const std::string& table) override;
    bool tableExists(const std::string& table) override;
    std::string serverVersion() override;
    // The ASCII letters in lower case (catalog.h).
    std::string unquotedIdentifierCase(const std::string& text) const override;

    // The table the catalog finds by the rule of driver.h's Names (findTable), else table in
    // lower case.
    std::string storedTableName(const std::string& table) override;

    // The DDL of ddl.h with the names of driver.h's Names: new names in lower case, an existing
    // table (drop, index) or index (drop) as the catalog holds it.
    std::string createTableSql(const SATableSchema& schema) override;
    std::string dropTableSql(const std::string& table) override;
    std::string createIndexSql(const std::string& index, const std::string& table,
                               const std::vector<std::string>& columns, bool unique,
                               bool clustered) override;
    std::string dropIndexSql(const std::string& index, const std::string& table) override;

private:
    // In autocommit, one COPY of table for rows of values values: opened after the column check
    // in the same exchange when the table was described before (else described first), its data
    // written by encode into the copy buffer, then ended. On any failure the COPY is given up and
    // the table described again next time, in case it changed.
    void copyInAutocommit(const std::string& table, int values,
                          const std::function<void(const PgBatchTarget&)>& encode);
    const PgBatchTarget& startAutocommitCopy(const std::string& table, int values);
    void endOpenBatch(const char* reason) noexcept;

    std::shared_ptr<Session> m_pSession;
    std::unordered_map<std::string, PgBatchTarget> m_mapBatchTargets;  // by table name
    CopyBuffer m_copyBuffer;
    OpenBatch* m_pOpenBatch = nullptr;  // the open batch, or null
};

}  // namespace sqlapi::postgresql
