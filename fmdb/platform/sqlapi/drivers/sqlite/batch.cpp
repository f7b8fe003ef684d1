// The SQLite batch insert: chunks of buffered rows, or the caller's columns as they are, through
// cached multi-row INSERTs inside one transaction or savepoint, the table described again
// whenever the schema has changed.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/bind.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/connection.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/ddl.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

namespace sqlapi::sqlite {

namespace {

constexpr const char* kSavepoint = "sqlapi_batch";
// Rows a multi-row statement inserts at most per step. Beyond a few dozen rows a step the
// engine's per-step cost no longer shows, while the statement's code grows with its rows.
constexpr int kMaxRowsPerStep = 64;

// Runs a statement of an error path; a failure here must not hide the error being reported.
void execQuietly(Session& session, const std::string& sql) noexcept {
    try {
        session.exec(sql);
    } catch (...) {
    }
}

// "INSERT INTO main.<table>(<columns>) VALUES(?,...),..." for rows rows of the first values
// columns.
std::string insertText(const std::string& table, const std::vector<std::string>& columns,
                       int values, int rows) {
    std::string sql = "INSERT INTO main." + quoteIdentifier(table) + "(";
    for (int j = 0; j < values; ++j) {
        if (j > 0)
            sql += ',';
        sql += quoteIdentifier(columns[static_cast<std::size_t>(j)]);
    }
    sql += ") VALUES";
    std::string row = "(";
    for (int j = 0; j < values; ++j)
        row += j > 0 ? ",?" : "?";
    row += ')';
    sql.reserve(sql.size() + static_cast<std::size_t>(rows) * (row.size() + 1));
    for (int r = 0; r < rows; ++r) {
        if (r > 0)
            sql += ',';
        sql += row;
    }
    return sql;
}

// Binds rows [first, first + count) of a batch, columns values a row, to the statement's
// parameters: value c of row first + k at position k * columns + c + 1. The texts are bound where
// they are (the rows' arena, the caller's columns), which outlive the step.
void bindRows(sqlite3_stmt* stmt, const driver::BatchRows& rows, int columns, int first,
              int count) {
    int position = 1;
    for (int r = first; r < first + count; ++r) {
        for (int c = 0; c < columns; ++c, ++position)
            bindValue(stmt, position, rows.value(r, c), SQLITE_STATIC);
    }
}

// The same straight from the caller's columns (element [r] of sources[c]), column after column:
// a column's source, copied, stays in registers across the engine's calls, so its kind decides
// the value's type without a load per value.
void bindRows(sqlite3_stmt* stmt, const driver::ColumnSource* sources, int columns, int first,
              int count) {
    for (int c = 0; c < columns; ++c) {
        const driver::ColumnSource source = sources[c];
        int position = c + 1;
        for (int r = first; r < first + count; ++r, position += columns)
            bindValue(stmt, position, source.value(r), SQLITE_STATIC);
    }
}

void stepToEnd(sqlite3* db, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        throwEngineError(db, rc);
    sqlite3_reset(stmt);
}

}  // namespace

// What the batches of one connection share: the insert texts by table and whether a batch is
// open. Held by the connection and by its open batch, which may outlive it.
struct BatchCache {
    // The insert texts of a batch target, by the number of values per row.
    struct Target {
        std::vector<std::string> m_vecColumns;  // the table's columns in table order
        long long m_llSchemaVersion = -1;       // the schema version they were read at
        int m_iValues = -1;                     // values per row that the texts bind
        int m_iRowsPerStep = 1;                 // rows of m_strMultiRowSql
        std::string m_strSingleRowSql;
        std::string m_strMultiRowSql;  // empty when one row a step is all the limit allows
    };
    // The open batch as the connection sees it: ended (its rows undone, its later calls refused
    // with reason) when the caller commits or rolls back, or the connection goes back to the pool.
    class Open {
    public:
        virtual void endByConnection(const char* reason) noexcept = 0;

    protected:
        ~Open() = default;
    };
    std::unordered_map<std::string, Target> m_mapTargets;  // by table name
    Open* m_pOpen = nullptr;                               // the open batch, or null
};

namespace {

// PRAGMA main.schema_version: changes with every change of the schema.
long long schemaVersion(Session& session) {
    Session::Lease lease = session.acquire("PRAGMA main.schema_version");
    const int rc = sqlite3_step(lease.get());
    if (rc != SQLITE_ROW)
        throwEngineError(session.db(), rc);
    return sqlite3_column_int64(lease.get(), 0);
}

// The target of table for rows of values values, described anew when version differs from the
// version it was described at. Throws SAException.
const BatchCache::Target& batchTarget(Session& session, BatchCache& cache, const std::string& table,
                                      int values, long long version) {
    auto it = cache.m_mapTargets.find(table);
    if (it == cache.m_mapTargets.end() || it->second.m_llSchemaVersion != version) {
        // First batch into this table, or the schema changed since it was described: the
        // columns may have been added, or the table made anew with others or in another order.
        BatchCache::Target target;
        for (auto& column : describeTable(session.db(), table))
            target.m_vecColumns.push_back(std::move(column.m_strName));
        target.m_llSchemaVersion = version;
        it = cache.m_mapTargets.insert_or_assign(table, std::move(target)).first;
    }
    BatchCache::Target& target = it->second;
    const int columns = static_cast<int>(target.m_vecColumns.size());
    driver::checkBatchRowWidth(values, columns);
    if (target.m_iValues != values) {
        // As many rows a step as the engine's limit of bound values allows, a power of two so
        // that chunks of a power-of-two size leave no rest.
        const int limit = sqlite3_limit(session.db(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        int rowsPerStep = kMaxRowsPerStep;
        while (rowsPerStep > 1 && rowsPerStep * values > limit)
            rowsPerStep /= 2;
        target.m_strSingleRowSql = insertText(table, target.m_vecColumns, values, 1);
        target.m_strMultiRowSql =
            rowsPerStep > 1 ? insertText(table, target.m_vecColumns, values, rowsPerStep) : "";
        target.m_iRowsPerStep = rowsPerStep;
        target.m_iValues = values;
    }
    return target;
}

bool inTransaction(const Session& session) {
    return session.isOpen() && sqlite3_get_autocommit(session.db()) == 0;
}

// One streamed batch: the transaction or savepoint opened at its start, the insert statements
// of its table shape held for the whole batch.
// It holds the session and the cache, not the connection: once the connection has closed, its
// operations throw and its destructor has nothing left to undo.
class SqliteBatchInsert final : public driver::BatchInsert, private BatchCache::Open {
public:
    SqliteBatchInsert(std::shared_ptr<Session> session, std::shared_ptr<BatchCache> cache,
                      std::string table)
        : m_pSession(std::move(session)), m_pCache(std::move(cache)), m_strTable(std::move(table)) {
        m_bOuter = !inTransaction(*m_pSession);
        // BEGIN IMMEDIATE takes the write lock now, so a busy file makes the batch wait under
        // the busy time-out instead of failing halfway; inside the caller's transaction (which
        // began the same way) a savepoint keeps its earlier work apart from the batch.
        m_pSession->exec(m_bOuter ? std::string("BEGIN IMMEDIATE")
                                  : std::string("SAVEPOINT ") + kSavepoint);
        m_pCache->m_pOpen = this;
    }
    ~SqliteBatchInsert() override {
        if (m_eState == State::Open)
            undo();
        close();
    }
    SqliteBatchInsert(const SqliteBatchInsert&) = delete;
    SqliteBatchInsert& operator=(const SqliteBatchInsert&) = delete;

    void write(const driver::BatchRows& rows) override {
        writeRows(rows, rows.columnCount(), rows.rowCount());
    }
    // write() of rows rows taken straight from the caller's columns, columns values a row.
    void writeColumns(const driver::ColumnSource* sources, int columns, int rows) {
        writeRows(sources, columns, rows);
    }

    void finish() override {
        checkOpen();
        try {
            checkTransaction();
            m_pSession->exec(m_bOuter ? std::string("COMMIT")
                                      : std::string("RELEASE ") + kSavepoint);
            m_eState = State::Finished;
            close();
        } catch (...) {
            fail();
            throw;
        }
    }

private:
    enum class State { Open, Finished, Failed };

    // Sends count rows of values values each through the multi-row statement, the rest one row a
    // step.
    template <typename Rows>
    void writeRows(const Rows& rows, int values, int count) {
        checkOpen();
        if (count == 0)
            return;
        try {
            checkTransaction();
            prepareFor(values);
            sqlite3* db = m_pSession->db();
            int r = 0;
            if (m_iRowsPerStep > 1) {
                sqlite3_stmt* multi = m_multiRow.get();
                for (; r + m_iRowsPerStep <= count; r += m_iRowsPerStep) {
                    bindRows(multi, rows, values, r, m_iRowsPerStep);
                    stepToEnd(db, multi);
                }
            }
            sqlite3_stmt* single = m_singleRow.get();
            for (; r < count; ++r) {
                bindRows(single, rows, values, r, 1);
                stepToEnd(db, single);
            }
        } catch (...) {
            fail();
            throw;
        }
    }

    void checkOpen() const {
        if (m_pEndedBy != nullptr)
            throw SAException(SA_Library_Error, 0, m_pEndedBy);
        if (m_eState != State::Open)
            throw SAException(SA_Library_Error, 0, "the batch insert has ended");
    }

    // The batch's transaction (or the caller's, which holds its savepoint) must still be open:
    // the engine may have rolled it back, or a statement run on the connection ended it.
    void checkTransaction() {
        m_pSession->checkTransaction();
        if (!inTransaction(*m_pSession))
            throw SAException(SA_Library_Error, 0,
                              driver::batchEndText(driver::BatchEnd::TransactionEnded));
    }

    void endByConnection(const char* reason) noexcept override {
        if (m_eState == State::Open)
            fail();
        m_pEndedBy = reason;
        close();
    }

    // The connection no longer sees this batch as its open one.
    void close() noexcept {
        if (m_pCache->m_pOpen == this)
            m_pCache->m_pOpen = nullptr;
    }

    // The statements for rows of values values, made again when the schema has changed since
    // they were made (by this connection or another; the batch holds the write lock, so the
    // schema stays put while a chunk runs).
    void prepareFor(int values) {
        const long long version = schemaVersion(*m_pSession);
        if (values == m_iValues && version == m_llSchemaVersion)
            return;
        m_multiRow = Session::Lease();
        m_singleRow = Session::Lease();
        m_iValues = -1;
        const BatchCache::Target& target =
            batchTarget(*m_pSession, *m_pCache, m_strTable, values, version);
        m_singleRow = m_pSession->acquire(target.m_strSingleRowSql);
        if (target.m_iRowsPerStep > 1)
            m_multiRow = m_pSession->acquire(target.m_strMultiRowSql);
        m_iRowsPerStep = target.m_iRowsPerStep;
        m_iValues = values;
        m_llSchemaVersion = version;
    }

    void fail() noexcept {
        m_eState = State::Failed;
        undo();
        close();
    }

    // Some errors make SQLite roll back by itself; undo only what is still open.
    void undo() noexcept {
        m_multiRow = Session::Lease();
        m_singleRow = Session::Lease();
        if (!inTransaction(*m_pSession))
            return;
        if (m_bOuter) {
            execQuietly(*m_pSession, "ROLLBACK");
        } else {
            execQuietly(*m_pSession, std::string("ROLLBACK TO ") + kSavepoint);
            execQuietly(*m_pSession, std::string("RELEASE ") + kSavepoint);
        }
    }

    std::shared_ptr<Session> m_pSession;
    std::shared_ptr<BatchCache> m_pCache;
    std::string m_strTable;
    bool m_bOuter = true;  // the batch began the transaction (else a savepoint in the caller's)
    State m_eState = State::Open;
    const char* m_pEndedBy = nullptr;  // why the connection ended the batch (a static text)
    int m_iValues = -1;                // values per row the statements below take
    long long m_llSchemaVersion = -1;
    int m_iRowsPerStep = 1;
    Session::Lease m_multiRow;   // m_iRowsPerStep rows a step
    Session::Lease m_singleRow;  // one row a step, for the rest of a chunk
};

// A batch insert into table on the connection of session and cache, one at a time.
std::unique_ptr<SqliteBatchInsert> openBatch(const std::shared_ptr<Session>& session,
                                             std::shared_ptr<BatchCache>& cache,
                                             const std::string& table) {
    session->db();  // throws once closed
    if (!cache)
        cache = std::make_shared<BatchCache>();
    if (cache->m_pOpen != nullptr) {
        throw SAException(SA_Library_Error, 0,
                          "another batch insert is in progress on this connection");
    }
    return std::make_unique<SqliteBatchInsert>(session, cache, table);
}

}  // namespace

std::unique_ptr<driver::BatchInsert> SqliteConnection::beginBatch(const std::string& table) {
    return openBatch(m_pSession, m_pBatchCache, table);
}

bool SqliteConnection::takesColumns() const {
    return !m_pBatchCache || m_pBatchCache->m_pOpen == nullptr;
}

void SqliteConnection::insertColumns(const std::string& table, const driver::ColumnSource* sources,
                                     int columns, int rows) {
    if (rows <= 0)
        return;
    if (columns <= 0)
        throw SAException(SA_Library_Error, 0, "a batch row needs at least one value");
    std::unique_ptr<SqliteBatchInsert> batch = openBatch(m_pSession, m_pBatchCache, table);
    batch->writeColumns(sources, columns, rows);
    batch->finish();
}

void SqliteConnection::endOpenBatch(driver::BatchEnd why) noexcept {
    if (m_pBatchCache && m_pBatchCache->m_pOpen != nullptr)
        m_pBatchCache->m_pOpen->endByConnection(driver::batchEndText(why));
}

void SqliteConnection::insertBatch(const std::string& table, const driver::BatchRows& rows) {
    if (rows.rowCount() == 0)
        return;
    std::unique_ptr<driver::BatchInsert> batch = beginBatch(table);
    batch->write(rows);
    batch->finish();
}

}  // namespace sqlapi::sqlite
