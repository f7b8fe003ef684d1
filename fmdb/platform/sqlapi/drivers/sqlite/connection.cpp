// The SQLite connection: opening the file, preparing statements, transactions, catalog and DDL.
#include "fmdb/platform/sqlapi/drivers/sqlite/connection.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/ddl.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/statement.h"

namespace sqlapi::sqlite {

namespace {

constexpr int kDefaultBusyTimeoutMs = 5000;

int busyTimeoutOption(const driver::ConnectParams& params) {
    auto it = params.m_mapOptions.find("busyTimeoutMs");
    if (it == params.m_mapOptions.end() || it->second.empty())
        return kDefaultBusyTimeoutMs;
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) {
        throw SAException(SA_Library_Error, 0,
                          "the option busyTimeoutMs must be a whole number of milliseconds");
    }
    return static_cast<int>(value);
}

DatabaseHandle openDatabase(const driver::ConnectParams& params) {
    if (params.m_strDatabase.empty())
        throw SAException(SA_Library_Error, 0, "no SQLite database file given");
    const int timeoutMs = busyTimeoutOption(params);
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(params.m_strDatabase.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    DatabaseHandle db(raw);
    if (rc != SQLITE_OK)
        throwEngineError(db.get(), rc);
    sqlite3_extended_result_codes(db.get(), 1);
    check(db.get(), sqlite3_busy_timeout(db.get(), timeoutMs));
    return db;
}

// Switching a file to WAL needs its exclusive lock. When several connections open a fresh file
// at once, the engine answers all but one with SQLITE_BUSY at once, without waiting (a wait
// there could deadlock). Once one has switched, the file stays in WAL and the pragma of the
// others finds it so; they try again until the busy time-out has passed.
void enableWal(Session& session, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        try {
            session.exec("PRAGMA journal_mode=WAL");
            return;
        } catch (const SAException& e) {
            if ((e.ErrNativeCode() & 0xff) != SQLITE_BUSY ||
                std::chrono::steady_clock::now() >= deadline)
                throw;
        }
        sqlite3_sleep(1);
    }
}

}  // namespace

SqliteConnection::SqliteConnection(const driver::ConnectParams& params)
    : m_pSession(std::make_shared<Session>(openDatabase(params))) {
    enableWal(*m_pSession, busyTimeoutOption(params));
    m_pSession->exec("PRAGMA foreign_keys=ON");
    // LIKE compares case-sensitively, as the servers whose dialect the library speaks do, so a
    // catalog pattern such as 't/_fdn/_%' does not also match T_FDN_A.
    m_pSession->exec("PRAGMA case_sensitive_like=ON");
    installCatalogViews(m_pSession->db());
}

SqliteConnection::~SqliteConnection() {
    m_pSession->close();
}

std::unique_ptr<driver::Statement> SqliteConnection::prepare(const std::string& sql) {
    m_pSession->db();  // throws once closed
    if (!m_pSession->isCached(sql)) {
        if (auto admin = compat::prepareAdminStatement(*this, sql))
            return admin;
    }
    return std::make_unique<SqliteStatement>(m_pSession, m_pSession->acquire(sql));
}

void SqliteConnection::begin() {
    m_pSession->exec("BEGIN IMMEDIATE");
}

void SqliteConnection::commit() {
    if (!inTransaction())
        return;
    m_pSession->exec("COMMIT");
}

void SqliteConnection::rollback() {
    if (!inTransaction())
        return;
    m_pSession->exec("ROLLBACK");
}

bool SqliteConnection::inTransaction() const {
    return m_pSession->isOpen() && sqlite3_get_autocommit(m_pSession->db()) == 0;
}

bool SqliteConnection::isAlive() {
    // An embedded engine has no server or link to lose: the session answers while its handle is
    // open. (Running a statement here would cost every pool check-out a compile and a step.)
    return m_pSession->isOpen();
}

std::vector<driver::ColumnInfo> SqliteConnection::describeTable(const std::string& table) {
    return sqlite::describeTable(m_pSession->db(), table);
}

bool SqliteConnection::tableExists(const std::string& table) {
    return sqlite::tableExists(m_pSession->db(), table);
}

std::string SqliteConnection::serverVersion() {
    return sqlite::serverVersion();
}

std::string SqliteConnection::createTableSql(const SATableSchema& schema) {
    return sqlite::createTableSql(schema);
}

std::string SqliteConnection::dropTableSql(const std::string& table) {
    return sqlite::dropTableSql(table);
}

std::string SqliteConnection::createIndexSql(const std::string& index, const std::string& table,
                                             const std::vector<std::string>& columns, bool unique,
                                             bool clustered) {
    return sqlite::createIndexSql(index, table, columns, unique, clustered);
}

std::string SqliteConnection::dropIndexSql(const std::string& index, const std::string& table) {
    return sqlite::dropIndexSql(index, table);
}

}  // namespace sqlapi::sqlite
