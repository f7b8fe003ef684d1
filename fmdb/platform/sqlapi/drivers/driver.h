// The driver contract: the one boundary a database engine implements for the SQL access
// library. SAConnection and SACommand hold driver objects; nothing above drivers/ includes an
// engine's header.
//
// Ownership: a Driver makes Connections; a Connection makes Statements and must outlive them.
// Threads: a Driver and the Registry may be used by any thread; a Connection and its
// Statements by one thread at a time. Errors: every operation reports failure by throwing
// SAException with the engine's native code, message and error position.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"

namespace sqlapi::driver {

// A value handed to the engine: a view whose text belongs to the caller. A driver reads only the
// fields of m_eType; the others may hold what an earlier value left there.
struct BoundValue {
    SADataType_t m_eType = SA_dtNull;  // SA_dtNull, SA_dtLong, SA_dtDouble, SA_dtString, SA_dtBytes
    long long m_llInteger = 0;
    double m_dReal = 0;
    const char* m_pText = nullptr;
    std::size_t m_nLength = 0;
};

// Rows buffered for a batch insert (a whole batch or one chunk of it), every row with the same
// number of values. Texts are copied into one arena, so buffering a row costs no allocation
// once the arena has grown; clearing keeps the room.
class BatchRows {
public:
    void clear() {
        clearRows();
        m_iColumns = -1;
    }
    // Drops the rows but keeps the values per row, for the next chunk of the same batch.
    void clearRows() {
        m_vecCells.clear();
        m_strArena.clear();
        m_iRows = 0;
        m_iCellsInRow = 0;
    }
    // Room for rows rows of columns values and textBytes bytes of text; may throw
    // std::bad_alloc. Callers reserve what they know (the cells) and let the texts grow.
    void reserve(int rows, int columns, std::size_t textBytes) {
        if (rows > 0 && columns > 0)
            m_vecCells.reserve(static_cast<std::size_t>(rows) * columns);
        m_strArena.reserve(textBytes);
    }
    // Appends the closed rows of other, which holds as many values per row (or no row).
    void append(const BatchRows& other) {
        if (other.m_iRows == 0)
            return;
        const std::size_t base = m_strArena.size();
        m_strArena.append(other.m_strArena);
        for (std::size_t i = 0; i < static_cast<std::size_t>(other.m_iRows) * other.m_iColumns;
             ++i) {
            Cell c = other.m_vecCells[i];
            if ((c.m_eType == SA_dtString || c.m_eType == SA_dtBytes) && !c.m_bRef)
                c.m_nOffset += base;
            m_vecCells.push_back(c);
        }
        m_iColumns = other.m_iColumns;
        m_iRows += other.m_iRows;
    }
    // Bytes of text held by the closed rows and the row being built.
    std::size_t textBytes() const { return m_strArena.size(); }

    void addNull() { push(SA_dtNull).m_llInteger = 0; }
    void addInteger(long long v) { push(SA_dtLong).m_llInteger = v; }
    void addReal(double v) { push(SA_dtDouble).m_dReal = v; }
    void addText(const char* text, std::size_t length, SADataType_t type = SA_dtString) {
        Cell& c = push(type);
        c.m_nOffset = m_strArena.size();
        c.m_nLength = length;
        m_strArena.append(text, length);
    }
    // A text that is not copied: it stays the caller's and must stay valid and unchanged for as
    // long as the rows are (until the chunk has been written).
    void addTextRef(const char* text, std::size_t length, SADataType_t type = SA_dtString) {
        Cell& c = push(type);
        c.m_pText = text;
        c.m_nLength = length;
        c.m_bRef = true;
    }
    // Closes the row. Returns false (and drops the row) when its number of values differs
    // from the first row's.
    bool endRow() {
        if (m_iColumns >= 0 && m_iCellsInRow != m_iColumns) {
            m_vecCells.resize(m_vecCells.size() - m_iCellsInRow);
            m_iCellsInRow = 0;
            return false;
        }
        m_iColumns = m_iCellsInRow;
        m_iCellsInRow = 0;
        ++m_iRows;
        return true;
    }

    // Drops the values of the row being built (after a failure while buffering it).
    void dropPartialRow() {
        m_vecCells.resize(m_vecCells.size() - m_iCellsInRow);
        m_iCellsInRow = 0;
    }

    int rowCount() const { return m_iRows; }
    int columnCount() const { return m_iColumns < 0 ? 0 : m_iColumns; }
    // The value of a closed row; row below rowCount(), column below columnCount().
    BoundValue value(int row, int column) const {
        const Cell& c = m_vecCells[static_cast<std::size_t>(row) * m_iColumns + column];
        BoundValue v;
        v.m_eType = c.m_eType;
        if (c.m_eType == SA_dtLong) {
            v.m_llInteger = c.m_llInteger;
        } else if (c.m_eType == SA_dtDouble) {
            v.m_dReal = c.m_dReal;
        } else if (c.m_eType == SA_dtString || c.m_eType == SA_dtBytes) {
            v.m_pText = c.m_bRef ? c.m_pText : m_strArena.data() + c.m_nOffset;
            v.m_nLength = c.m_nLength;
        }
        return v;
    }

private:
    // 24 bytes: a batch of many rows is mostly cells, so they stay small.
    struct Cell {
        union {
            long long m_llInteger;  // SA_dtLong
            double m_dReal;         // SA_dtDouble
            std::size_t m_nOffset;  // SA_dtString, SA_dtBytes: where the text starts in the arena
            const char* m_pText;    // SA_dtString, SA_dtBytes with m_bRef: the caller's text
        };
        std::size_t m_nLength;  // SA_dtString, SA_dtBytes
        SADataType_t m_eType;
        bool m_bRef;  // the text is the caller's, not in the arena
    };
    Cell& push(SADataType_t type) {
        Cell& c = m_vecCells.emplace_back();
        c.m_eType = type;
        c.m_bRef = false;
        ++m_iCellsInRow;
        return c;
    }
    std::vector<Cell> m_vecCells;
    std::string m_strArena;
    int m_iRows = 0;
    int m_iColumns = -1;  // set by the first closed row
    int m_iCellsInRow = 0;
};

// One column of a table as the engine describes it.
struct ColumnInfo {
    std::string m_strName;
    std::string m_strType;  // the declared type, such as "INTEGER" or "VARCHAR(64)"
    int m_iLength = -1;     // declared length, -1 when none
    bool m_bNullable = true;
    bool m_bPrimaryKey = false;
};

// Where Statement::readRows puts one column of the rows it reads: element [n] of the caller's
// array receives the column of the n-th row.
struct ColumnTarget {
    std::string* m_pTexts = nullptr;  // the text as textValue() gives it (a NULL: "")
    int* m_pNumbers = nullptr;        // else integerValue() (a NULL: 0), which must fit an int
};

// Where SACommand::AddRows takes one column of the rows it adds: element [n] of the caller's array
// is the column's value in the n-th row.
struct ColumnSource {
    bool m_bNumbers = false;
    const int* m_pNumbers = nullptr;        // m_bNumbers: whole numbers
    const std::string* m_pTexts = nullptr;  // else texts, given on by reference
    bool m_bEmptyIsNull = false;            // an empty text goes in as NULL

    // Element [row] as a value to bind: the number, the text where it is, or NULL for an empty
    // text of a source that says so.
    BoundValue value(int row) const {
        BoundValue v;
        if (m_bNumbers) {
            v.m_eType = SA_dtLong;
            v.m_llInteger = m_pNumbers[row];
            return v;
        }
        const std::string& text = m_pTexts[row];
        if (text.empty() && m_bEmptyIsNull)
            return v;  // NULL
        v.m_eType = SA_dtString;
        v.m_pText = text.data();
        v.m_nLength = text.size();
        return v;
    }
};

// Throws the SAException (SA_Library_Error) for a whole number in column (0-based) that an int
// element cannot hold: "the whole number in column <column + 1> does not fit in a long of 32
// bits" where long is no wider than int (as SAField::asLong says it), else "... does not fit in
// its int elements". The value stays out of the text.
[[noreturn]] SQLAPI_EXPORT void throwIntElementOverflow(int column);

// A prepared statement and, once executed, its cursor over one or more result sets.
class SQLAPI_EXPORT Statement {
public:
    virtual ~Statement();

    // Parameters, 0-based: the distinct placeholders of the text.
    virtual int parameterCount() const = 0;
    // The placeholder's name without its leading ':' ("" for '?').
    virtual std::string parameterName(int index) const = 0;
    // Binds a value; the text must stay valid until execute() returns.
    virtual void bind(int index, const BoundValue& value) = 0;
    // Binds values[0] to values[count - 1] to parameters 0 to count - 1, as count calls of bind()
    // in that order would (and throws as they would); a driver may do it in one pass.
    virtual void bindAll(const BoundValue* values, int count);

    // Runs the statement (again, from the start, with the current bindings).
    virtual void execute() = 0;
    // bindAll(values, count), execute(), then what hasResultSet() and rowsAffected() tell, in one
    // call (and throwing as they would); a driver may spare the steps between them.
    struct Outcome {
        bool m_bHasResultSet;
        long m_lRowsAffected;
    };
    virtual Outcome bindAndExecute(const BoundValue* values, int count);
    // Whether the executed statement yields rows.
    virtual bool hasResultSet() const = 0;
    // Rows changed by an insert, update or delete; -1 for any other statement.
    virtual long rowsAffected() const = 0;

    // Columns of the current result set (known after prepare for engines that can tell).
    virtual int columnCount() const = 0;
    virtual std::string columnName(int column) const = 0;
    // Moves to the next row of the current result set; false at its end.
    virtual bool next() = 0;
    // Moves to the next result set; false when there is none.
    virtual bool nextResultSet() = 0;

    // Values of the current row; column 0-based. A NULL gives 0 and the empty text.
    virtual SADataType_t columnType(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    virtual long long integerValue(int column) const = 0;
    virtual double realValue(int column) const = 0;
    // The text (or bytes) of the value; valid until the row changes.
    virtual std::string_view textValue(int column) const = 0;

    // Batch reading: copies columns 0 to columns-1 of the current row (the statement stands on a
    // row, next() having returned true) into element [0] of targets[k], then moves on as next()
    // does through at most maxRows-1 further rows into elements [1], [2], ... Returns the rows
    // copied, the current one included (1 to maxRows); fewer than maxRows only when the result
    // set ended (next() returned false), else the statement stands on the last row copied.
    // columns is at most columnCount() and every array holds maxRows elements. Throws
    // SAException as next() does, and throwIntElementOverflow's for a number beyond an int; the
    // rows (and the columns of the row) copied before stay copied. The default runs next()
    // and the value readers; a driver overrides it to read without a call per value.
    virtual int readRows(const ColumnTarget* targets, int columns, int maxRows);
};

// Throws SAException (SA_Library_Error, native code 0, error position the offset of the byte)
// when sql holds a NUL byte. The engines read a statement text up to its first NUL, so such a text
// would run cut short (a DELETE without its WHERE). Every driver calls it on each text before the
// engine sees it: in prepare(), and wherever it builds a text from a caller's name.
SQLAPI_EXPORT void checkStatementText(std::string_view sql);

// Throws SAException (SA_Library_Error) when a batch row of values values is wider than its
// table's columns; every driver's batch insert checks this before it builds its statement.
SQLAPI_EXPORT void checkBatchRowWidth(int values, int columns);

// Why a batch insert ended before its finish(), and the text of SA_Library_Error with which its
// later calls throw.
enum class BatchEnd { Commit, Rollback, Reset, TransactionEnded };
SQLAPI_EXPORT const char* batchEndText(BatchEnd why);

// A batch insert in progress on one connection: the rows of one batch reach the engine chunk by
// chunk as the caller buffers them, and become part of the database (or of the caller's open
// transaction) together at finish(), or not at all.
//
// Made by Connection::beginBatch; used by the connection's thread; write() and finish() need the
// connection alive, while destroying a batch insert after its connection is safe (there is
// nothing left to undo: the connection's end ended its transaction). While it is open, the
// connection's transaction belongs to the batch: statements run on the connection meanwhile are
// part of it, and a commit or rollback by the caller ends it, as does the connection's
// resetStatements(): the rows written so far are undone, the batch touches the connection no more
// (not even when it is destroyed), and write() and finish() throw SA_Library_Error with
// batchEndText from then on. A statement that ended or aborted the batch's transaction makes the
// next write() or finish() throw, the batch undone.
class SQLAPI_EXPORT BatchInsert {
public:
    // A batch neither finished nor failed is undone: no row written so far stays. Never throws.
    virtual ~BatchInsert();

    // Sends the closed rows of rows (the next chunk) to the table, value j into the table's
    // column j. Every chunk of a batch holds as many values per row as the first; a chunk of no
    // rows does nothing. rows may be cleared and refilled once write() returns. Throws
    // SAException; the whole batch is then undone, and write() and finish() throw
    // SA_Library_Error from then on.
    virtual void write(const BatchRows& rows) = 0;
    // Makes the rows written so far permanent (inside a caller's transaction: part of it).
    // Throws SAException; the whole batch is then undone. Nothing may follow it.
    virtual void finish() = 0;
};

// One open session with the engine.
//
// Transactions: begin() opens one (throws when one is open); commit() and rollback() end it and do
// nothing when none is open. When the engine ends by itself a transaction that the caller began
// (by begin() or by a statement such as BEGIN), because an error made it roll back (SQLite does so
// for a full disk, an I/O error or a trigger's RAISE(ROLLBACK)), the connection stays in an
// aborted transaction as a server keeps one: inTransaction() is true, and prepare(), a statement's
// execute(), insertBatch(), begin() and commit() throw SAException (SA_DBMS_API_Error, native code
// the engine's code for a transaction rolled back, SQLite SQLITE_ABORT_ROLLBACK; a text saying
// that the transaction was rolled back) until rollback() ends it. So the caller's first
// statements are never lost silently and nothing runs in autocommit behind the caller's back. A
// commit() that the engine answers by rolling back (a server's COMMIT of an aborted transaction)
// throws the same way. A transaction the caller ends with a statement (COMMIT, ROLLBACK, END) is
// ended, not aborted. rollback() does not throw for an aborted transaction.
class SQLAPI_EXPORT Connection {
public:
    virtual ~Connection();

    // Prepares one statement, the server-dialect administration statements included. A text
    // holding a NUL byte is refused (checkStatementText).
    virtual std::unique_ptr<Statement> prepare(const std::string& sql) = 0;

    virtual void begin() = 0;
    // Both end an open batch insert first, its rows undone (BatchInsert); then, with no open
    // transaction, there is nothing to do.
    virtual void commit() = 0;
    virtual void rollback() = 0;
    // True while a transaction is open, an aborted one included.
    virtual bool inTransaction() const = 0;
    // Whether the session still answers.
    virtual bool isAlive() = 0;

    // Ends every statement of this connection that is still running: a cursor not read to its
    // end, a result not yet fetched, and what they hold on the engine (SQLite: the read snapshot
    // and its lock), and the open batch insert (see BatchInsert). Called when the connection goes
    // back to a pool, so that its next user does not read the previous user's snapshot or meet its
    // locks. The Statement objects stay valid and owned by their holders: execute() runs them anew,
    // while next() on a cursor that was open throws SAException (SA_Library_Error) instead of
    // starting the statement over, and reports the end from then on (values of its row read as
    // NULL). Leaves the transaction as it is (rollback() ends it). Never throws: a statement the
    // engine cannot reset is left to its holder; a closed connection has nothing to reset. Runs on
    // the connection's one thread, like every other call.
    virtual void resetStatements() noexcept = 0;

    // Inserts every row into table, value j into the table's column j, as one atomic unit
    // (a savepoint inside an open transaction). No rows: nothing to do. A table name holding a
    // NUL byte is refused as checkStatementText refuses a text.
    virtual void insertBatch(const std::string& table, const BatchRows& rows) = 0;

    // Starts a batch insert into table whose rows come in chunks (see BatchInsert): the
    // streaming form of insertBatch, so that a batch of any size needs the memory of one chunk.
    // It may check the table and take the write lock at once (throwing SAException then). A
    // table name holding a NUL byte is refused (checkStatementText), at once or at the first
    // write().
    // The default implementation gathers the chunks and calls insertBatch at finish(), so a
    // driver that overrides only insertBatch keeps working (with the whole batch in memory).
    virtual std::unique_ptr<BatchInsert> beginBatch(const std::string& table);

    // Whether insertColumns can take a batch now. The default is false: the rows are then
    // buffered (BatchRows) and go through insertBatch or beginBatch.
    virtual bool takesColumns() const;
    // Inserts rows rows taken straight from the caller's columns (element [r] of sources[j] is
    // value j of row r, as SACommand::AddRows reads them) into table, as insertBatch inserts
    // them: one atomic unit, value j into the table's column j. Only while takesColumns() is true;
    // the default throws SA_Library_Error. The texts are read during the call only.
    virtual void insertColumns(const std::string& table, const ColumnSource* sources, int columns,
                               int rows);

    // Names. A name the library writes into a statement for its caller (a table, column, key or
    // index of the DDL texts below, the table of the server dialect's truncate, of a batch insert
    // and of the catalog look-ups describeTable, tableExists and storedTableName) means what the
    // same name written unquoted in the caller's own SQL means on this engine, so that a table
    // made by "create table TruncT(Csn integer)" and one made by createTableSql from "TruncT"
    // and "Csn" are the same, on every engine:
    // - a new object is stored under unquotedIdentifierCase(name), and the statement writes that
    //   name quoted (so that a reserved word or an odd character stays a name);
    // - an existing table (or the index of dropIndexSql) is the one stored under
    //   unquotedIdentifierCase(name) or, when there is none, the one stored under the name
    //   exactly as given (made by the caller's quoted SQL).
    // On SQLite, which keeps the case and resolves every name, quoted or not, without regard to
    // ASCII case, every name is written as given, and the catalog look-ups (and the name column
    // of its sysobjects) compare names the same way: an existing table is the one stored under
    // the name in any ASCII case.

    // The table's columns in table order; throws when there is no such table and, as
    // checkStatementText does, for a name holding a NUL byte.
    virtual std::vector<ColumnInfo> describeTable(const std::string& table) = 0;
    virtual bool tableExists(const std::string& table) = 0;
    // The name under which the engine keeps the table that table means (see Names), or would keep
    // it when there is none: what a statement writes, quoted, to name that table. May ask the
    // catalog; throws as tableExists. The default has no catalog to ask:
    // unquotedIdentifierCase(table).
    virtual std::string storedTableName(const std::string& table);
    // A text naming the engine and its version.
    virtual std::string serverVersion() = 0;
    // text with its letters in the case in which the engine stores an identifier written unquoted
    // (what "create table T_a" leaves in the catalog): SQLite keeps the case, PostgreSQL
    // lower-cases the ASCII letters. Every other character stays, so a LIKE pattern over names
    // becomes the pattern over the names as stored. Does not touch the engine.
    virtual std::string unquotedIdentifierCase(const std::string& text) const = 0;

    // DDL texts in the engine's dialect, every name written as Names says.
    virtual std::string createTableSql(const SATableSchema& schema) = 0;
    virtual std::string dropTableSql(const std::string& table) = 0;
    virtual std::string createIndexSql(const std::string& index, const std::string& table,
                                       const std::vector<std::string>& columns, bool unique,
                                       bool clustered) = 0;
    virtual std::string dropIndexSql(const std::string& index, const std::string& table) = 0;
};

// What a driver needs to open a session. The password is wiped when the parameters are
// destroyed, so that no copy of it stays behind in freed memory after connecting; a driver that
// keeps the parameters for a later reconnect keeps the password with them.
struct SQLAPI_EXPORT ConnectParams {
    ConnectParams() = default;
    ConnectParams(const ConnectParams& other) = default;
    ConnectParams& operator=(const ConnectParams& other);
    ~ConnectParams();

    std::string m_strDatabase;  // the engine's address of the database (SQLite: file path;
                                // PostgreSQL: database name)
    std::string m_strUser;
    std::string m_strPassword;
    SAClient_t m_eClient = SA_Client_NotSpecified;
    std::map<std::string, std::string> m_mapOptions;  // such as "busyTimeoutMs", "serverName"
};

class SQLAPI_EXPORT Driver {
public:
    virtual ~Driver();
    virtual const char* name() const = 0;
    virtual std::unique_ptr<Connection> connect(const ConnectParams& params) = 0;
};

// Which driver serves which client type. "sqlite" is built in and serves SA_SQLite_Client from
// the start. "postgresql" is a module (DriverModule.h), loaded the first time its name or
// SA_PostgreSQL_Client is asked for, and then serves SA_PostgreSQL_Client; when it cannot be
// loaded, unavailableReason says why. A module is tried once per process.
class SQLAPI_EXPORT Registry {
public:
    static Registry& instance();

    // The driver serving client, or null.
    std::shared_ptr<Driver> find(SAClient_t client) const;
    // An engine's own driver by name ("sqlite", "postgresql"), or null.
    std::shared_ptr<Driver> byName(const std::string& name) const;
    // Why no driver serves client: the module loader's text, or "" when it was not a module that
    // failed.
    std::string unavailableReason(SAClient_t client) const;
    // Serves client with driver from now on (null: no driver); returns the one it replaced.
    std::shared_ptr<Driver> install(SAClient_t client, std::shared_ptr<Driver> driver);

private:
    Registry();
    void loadModuleLocked(const char* name, SAClient_t client) const;
    void loadModuleForClientLocked(SAClient_t client) const;

    mutable std::mutex m_mutex;  // guards every map and set below
    // Loading on first use fills these from the const look-ups.
    mutable std::map<int, std::shared_ptr<Driver>> m_mapByClient;
    mutable std::map<std::string, std::shared_ptr<Driver>> m_mapByName;
    mutable std::set<std::string> m_setTriedModules;
    mutable std::map<int, std::string> m_mapModuleErrors;
};

}  // namespace sqlapi::driver
