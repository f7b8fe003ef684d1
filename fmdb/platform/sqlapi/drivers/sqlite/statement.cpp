// The SQLite statement: binding, stepping and reading the current row.
#include "fmdb/platform/sqlapi/drivers/sqlite/statement.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/bind.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

namespace sqlapi::sqlite {

namespace {

// Skips blanks and comments; SQLite accepts "--" to the end of the line and "/* */".
const char* skipBlanksAndComments(const char* p) {
    for (;;) {
        while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p[0] == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n')
                ++p;
        } else if (p[0] == '/' && p[1] == '*') {
            const char* end = std::strstr(p + 2, "*/");
            p = end != nullptr ? end + 2 : p + std::strlen(p);
        } else {
            return p;
        }
    }
}

bool startsWithKeyword(const char* p, const char* keyword) {
    const std::size_t n = std::strlen(keyword);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(p[i])) != keyword[i])
            return false;
    }
    const unsigned char next = static_cast<unsigned char>(p[n]);
    return !(std::isalnum(next) || next == '_');
}

// Whether the statement changes rows, so that its row count means something. A WITH clause
// may lead any statement; one that writes and yields no columns is taken for a change.
bool changesRows(sqlite3_stmt* stmt) {
    const char* sql = sqlite3_sql(stmt);
    if (sql == nullptr)
        return false;
    const char* p = skipBlanksAndComments(sql);
    for (const char* keyword : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) {
        if (startsWithKeyword(p, keyword))
            return true;
    }
    return startsWithKeyword(p, "WITH") && sqlite3_stmt_readonly(stmt) == 0 &&
           sqlite3_column_count(stmt) == 0;
}

}  // namespace

SqliteStatement::SqliteStatement(std::shared_ptr<Session> session, Session::Lease lease)
    : m_pSession(std::move(session)),
      m_lease(std::move(lease)),
      m_pStmt(m_lease.get()),
      m_bChangesRows(changesRows(m_pStmt)),
      m_bYieldsRows(sqlite3_column_count(m_pStmt) > 0) {}

SqliteStatement::~SqliteStatement() {
    cursorEnded();  // the lease resets the statement
}

void SqliteStatement::cursorOpened() {
    m_bCursorCounted = true;
    m_pSession->noteCursorOpened();
}

void SqliteStatement::cursorEnded() {
    if (!m_bCursorCounted)
        return;
    m_bCursorCounted = false;
    if (m_nResetCount == m_pSession->resetCount())
        m_pSession->noteCursorEnded();
}

int SqliteStatement::parameterCount() const {
    return sqlite3_bind_parameter_count(m_pStmt);
}

std::string SqliteStatement::parameterName(int index) const {
    const char* name = sqlite3_bind_parameter_name(m_pStmt, index + 1);
    if (name == nullptr || *name == '?')
        return std::string();
    return std::string(name + 1);  // without ':', '@' or '$'
}

void SqliteStatement::resetForBinding() {
    if (m_bStepped) {
        // The engine refuses bindings on a statement stepped since its last reset, whether its
        // cursor is still open or it ran to its end; binding starts a new execution.
        sqlite3_reset(m_pStmt);
        cursorEnded();
        m_bStepped = false;
        m_bPendingRow = false;
        m_bDone = true;
    }
}

void SqliteStatement::bind(int index, const driver::BoundValue& value) {
    resetForBinding();
    bindValue(m_pStmt, index + 1, value, m_bYieldsRows ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

inline void SqliteStatement::bindValues(const driver::BoundValue* values, int count) {
    resetForBinding();
    const sqlite3_destructor_type keep = m_bYieldsRows ? SQLITE_TRANSIENT : SQLITE_STATIC;
    for (int i = 0; i < count; ++i)
        bindValue(m_pStmt, i + 1, values[i], keep);
}

void SqliteStatement::bindAll(const driver::BoundValue* values, int count) {
    bindValues(values, count);
}

inline void SqliteStatement::run() {
    sqlite3* db = m_pSession->db();  // throws once the connection has closed
    m_pSession->checkTransaction();
    // A statement that was stepped before is reset, unless a binding has done so already: one
    // reset a run, as a program on the engine makes.
    if (m_bStepped)
        sqlite3_reset(m_pStmt);
    cursorEnded();
    m_nResetCount = m_pSession->resetCount();
    const bool wasInTransaction = m_pSession->engineInTransaction();
    m_bPendingRow = false;
    m_bDone = true;
    m_bHasResultSet = false;
    m_lRowsAffected = -1;
    m_bStepped = true;
    const int rc = sqlite3_step(m_pStmt);
    if (rc == SQLITE_ROW) {
        m_bPendingRow = true;
        m_bDone = false;
        m_bHasResultSet = true;
        cursorOpened();
    } else if (rc == SQLITE_DONE) {
        m_bHasResultSet = m_bYieldsRows;
    } else {
        try {
            throwEngineError(db, rc);
        } catch (...) {
            sqlite3_reset(m_pStmt);
            throw;
        }
    }
    m_pSession->noteStatementDone(wasInTransaction);
    if (m_bChangesRows) {
        // A count beyond a 32-bit long (over two thousand million rows) reads as LONG_MAX: the
        // statement has run, so there is nothing to refuse, and a wrapped count could read as
        // "none" or negative.
        const sqlite3_int64 changes = sqlite3_changes64(db);
        m_lRowsAffected = changes > LONG_MAX ? LONG_MAX : static_cast<long>(changes);
    }
}

void SqliteStatement::execute() {
    run();
}

driver::Statement::Outcome SqliteStatement::bindAndExecute(const driver::BoundValue* values,
                                                           int count) {
    bindValues(values, count);
    run();
    return Outcome{m_bHasResultSet, m_lRowsAffected};
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(m_pStmt);
}

std::string SqliteStatement::columnName(int column) const {
    const char* name = sqlite3_column_name(m_pStmt, column);
    return name != nullptr ? std::string(name) : std::string();
}

bool SqliteStatement::next() {
    if (m_nResetCount != m_pSession->resetCount() && !m_bDone) {
        // The connection went back to its pool with this cursor open; stepping the reset
        // statement would run it anew from its first row.
        m_bPendingRow = false;
        m_bDone = true;
        cursorEnded();
        throw SAException(SA_Library_Error, 0,
                          "the cursor was reset when its connection was given back; execute the "
                          "statement again");
    }
    if (m_bPendingRow) {
        m_bPendingRow = false;
        return true;
    }
    if (m_bDone)
        return false;  // stepping again would run the statement anew
    sqlite3* db = m_pSession->db();
    const int rc = sqlite3_step(m_pStmt);
    if (rc == SQLITE_ROW)
        return true;
    m_bDone = true;
    cursorEnded();
    if (rc == SQLITE_DONE)
        return false;
    try {
        throwEngineError(db, rc);
    } catch (...) {
        sqlite3_reset(m_pStmt);
        throw;
    }
}

SADataType_t SqliteStatement::columnType(int column) const {
    switch (sqlite3_column_type(m_pStmt, column)) {
        case SQLITE_INTEGER:
            return SA_dtLong;
        case SQLITE_FLOAT:
            return SA_dtDouble;
        case SQLITE_TEXT:
            return SA_dtString;
        case SQLITE_BLOB:
            return SA_dtBytes;
        default:
            return SA_dtNull;
    }
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_pStmt, column) == SQLITE_NULL;
}

long long SqliteStatement::integerValue(int column) const {
    return sqlite3_column_int64(m_pStmt, column);
}

double SqliteStatement::realValue(int column) const {
    return sqlite3_column_double(m_pStmt, column);
}

std::string_view SqliteStatement::textValue(int column) const {
    const unsigned char* text = sqlite3_column_text(m_pStmt, column);
    if (text == nullptr)
        return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(m_pStmt, column)));
}

int SqliteStatement::readRows(const driver::ColumnTarget* targets, int columns, int maxRows) {
    sqlite3_stmt* stmt = m_pStmt;
    m_bPendingRow = false;  // the current row is the first copied
    int rows = 0;
    for (;;) {
        for (int k = 0; k < columns; ++k) {
            const driver::ColumnTarget& target = targets[k];
            if (target.m_pTexts != nullptr) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, k));
                const std::size_t length = static_cast<std::size_t>(sqlite3_column_bytes(stmt, k));
                if (text != nullptr)
                    target.m_pTexts[rows].assign(text, length);
                else
                    target.m_pTexts[rows].clear();
            } else {
                const sqlite3_int64 value = sqlite3_column_int64(stmt, k);
                if (value < INT_MIN || value > INT_MAX)
                    driver::throwIntElementOverflow(k);
                target.m_pNumbers[rows] = static_cast<int>(value);
            }
        }
        if (++rows == maxRows)
            return rows;
        // next() without its checks: the statement stands on a row, so it is executed and open.
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW)
            continue;
        m_bDone = true;
        cursorEnded();
        if (rc == SQLITE_DONE)
            return rows;
        try {
            throwEngineError(m_pSession->db(), rc);
        } catch (...) {
            sqlite3_reset(stmt);
            throw;
        }
    }
}

}  // namespace sqlapi::sqlite
