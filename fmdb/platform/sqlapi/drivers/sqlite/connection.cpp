// The SQLite connection: opening the file, preparing statements, transactions, catalog and DDL.
#include "fmdb/platform/sqlapi/drivers/sqlite/connection.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <thread>

#include "fmdb/platform/sqlapi/DecimalText.h"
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
    long value = 0;
    if (!wholeDecimal(it->second.c_str(), value) || value < 0 || value > INT_MAX) {
        throw SAException(SA_Library_Error, 0,
                          "the option busyTimeoutMs must be a whole number of milliseconds");
    }
    return static_cast<int>(value);
}

// The PRAGMA that the option "synchronous" asks for (off, normal, full or extra, in any case), or
// "" when it is not set: the engine's default (full) applies.
std::string synchronousPragma(const driver::ConnectParams& params) {
    auto it = params.m_mapOptions.find("synchronous");
    if (it == params.m_mapOptions.end() || it->second.empty())
        return std::string();
    std::string level;
    for (char c : it->second)
        level += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (level != "OFF" && level != "NORMAL" && level != "FULL" && level != "EXTRA")
        throw SAException(SA_Library_Error, 0,
                          "the option synchronous must be off, normal, full or extra");
    return "PRAGMA synchronous=" + level;
}

DatabaseHandle openDatabase(const driver::ConnectParams& params) {
    if (params.m_strDatabase.empty())
        throw SAException(SA_Library_Error, 0, "no SQLite database file given");
    const int timeoutMs = busyTimeoutOption(params);
    synchronousPragma(params);  // refuses a bad value before the file is touched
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

// Switches the file to WAL (a file already in WAL stays so). Switching takes the file's exclusive
// lock, and the engine answers SQLITE_BUSY at once instead of calling the busy handler while
// other connections use a file still in its first journal mode; the switch is tried again for
// the busy time-out, as any other locked statement waits.
void enableWal(Session& session, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        try {
            session.exec("PRAGMA journal_mode=WAL");
            return;
        } catch (const SAException& e) {
            if ((e.ErrNativeCode() & 0xff) != SQLITE_BUSY || Clock::now() >= deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

SqliteConnection::SqliteConnection(const driver::ConnectParams& params)
    : m_pSession(std::make_shared<Session>(openDatabase(params))) {
    enableWal(*m_pSession, busyTimeoutOption(params));
    m_pSession->exec("PRAGMA foreign_keys=ON");
    const std::string synchronous = synchronousPragma(params);
    if (!synchronous.empty())
        m_pSession->exec(synchronous);
    // LIKE compares case-sensitively, as the servers whose dialect the library speaks do, so a
    // catalog pattern such as 't/_fdn/_%' does not also match T_FDN_A.
    m_pSession->exec("PRAGMA case_sensitive_like=ON");
}

SqliteConnection::~SqliteConnection() {
    m_pSession->close();
}

std::unique_ptr<driver::Statement> SqliteConnection::prepare(const std::string& sql) {
    m_pSession->db();  // throws once closed
    driver::checkStatementText(sql);
    m_pSession->checkTransaction();
    if (!m_pSession->isCached(sql)) {
        if (auto admin = compat::prepareAdminStatement(*this, sql))
            return admin;
    }
    return std::make_unique<SqliteStatement>(m_pSession, m_pSession->acquire(sql));
}

void SqliteConnection::begin() {
    m_pSession->exec("BEGIN IMMEDIATE");  // refused while an aborted transaction waits
    m_pSession->setUserTransaction(Session::UserTransaction::Open);
}

void SqliteConnection::commit() {
    m_pSession->db();  // throws once closed
    endOpenBatch(driver::BatchEnd::Commit);
    m_pSession->checkTransaction();
    if (sqlite3_get_autocommit(m_pSession->db()) != 0)
        return;
    // A failed COMMIT leaves the transaction open or, when the engine rolled it back, aborted:
    // the next call tells which.
    m_pSession->exec("COMMIT");
    m_pSession->setUserTransaction(Session::UserTransaction::None);
}

void SqliteConnection::rollback() {
    if (!m_pSession->isOpen())
        return;
    endOpenBatch(driver::BatchEnd::Rollback);
    m_pSession->setUserTransaction(Session::UserTransaction::None);
    if (sqlite3_get_autocommit(m_pSession->db()) != 0)
        return;
    m_pSession->exec("ROLLBACK");
}

bool SqliteConnection::inTransaction() const {
    return m_pSession->isOpen() &&
           (sqlite3_get_autocommit(m_pSession->db()) == 0 ||
            m_pSession->userTransaction() != Session::UserTransaction::None);
}

void SqliteConnection::resetStatements() noexcept {
    m_pSession->resetStatements();
    if (m_pSession->isOpen())
        endOpenBatch(driver::BatchEnd::Reset);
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

std::string SqliteConnection::storedTableName(const std::string& table) {
    return sqlite::storedTableName(m_pSession->db(), table);
}

std::string SqliteConnection::serverVersion() {
    return sqlite::serverVersion();
}

std::string SqliteConnection::unquotedIdentifierCase(const std::string& text) const {
    return text;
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
