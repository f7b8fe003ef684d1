// The SQLite session: the prepared-statement cache, the session's own statements, the user's
// transaction and the reset of running statements.
#include "fmdb/platform/sqlapi/drivers/sqlite/session.h"

#include <cctype>
#include <climits>
#include <cstddef>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/error.h"

namespace sqlapi::sqlite {

namespace {

// Lends compiled statements out as leases and takes them back for reuse. A list ordered by last
// use owns the cached statements, and a map finds them by text; acquire looks there first and
// compiles on a miss, and release resets the statement for the next borrower. The open flag
// decides what release does, because a lease may come back after close. The session also remembers
// whether the user's transaction was lost, so that later statements are refused until a rollback.
bool onlyBlanks(const char* text) {
    for (; *text != '\0'; ++text) {
        if (!std::isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

}  // namespace

void Session::throwClosed() {
    throw SAException(SA_Library_Error, 0, "the connection is closed");
}

void Session::close() noexcept {
    if (!m_bOpen)
        return;
    // Cleared first, so that a lease returned from now on makes release drop its entry instead of
    // putting it back for reuse.
    m_bOpen = false;
    for (auto it = m_lstCache.begin(); it != m_lstCache.end();) {
        if (it->m_bInUse) {
            ++it;  // finalized by its lease
            continue;
        }
        // The map's key is a view of the entry's own text, so the map entry must go before the
        // list node that holds the text.
        m_mapCache.erase(it->m_strText);
        it = m_lstCache.erase(it);  // finalizes the statement
    }
    m_pDb.reset();
}

namespace {

// Whether the text begins with CREATE, DROP or ALTER, in any case, after blanks.
bool changesSchema(const std::string& sql) {
    std::size_t at = 0;
    while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])))
        ++at;
    std::string word;
    while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])))
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[at++])));
    return word == "create" || word == "drop" || word == "alter";
}

// Whether the text holds the word sysobjects in any case, wherever it stands (in a literal or a
// comment too: the view is then installed without need, which does no harm).
bool namesCatalog(const std::string& sql) {
    static constexpr char kName[] = "sysobjects";
    constexpr std::size_t kLength = sizeof kName - 1;
    for (std::size_t at = 0; at + kLength <= sql.size(); ++at) {
        std::size_t i = 0;
        while (i < kLength && std::tolower(static_cast<unsigned char>(sql[at + i])) == kName[i])
            ++i;
        if (i == kLength)
            return true;
    }
    return false;
}

// Makes the connection read the schema again when another connection changed it: a statement
// that reads the catalog checks the schema's version as it starts. False when that fails.
bool refreshSchema(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_master LIMIT 1", -1, &raw, nullptr) !=
        SQLITE_OK)
        return false;
    const int rc = sqlite3_step(raw);
    sqlite3_finalize(raw);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

}  // namespace

StatementHandle Session::compile(const std::string& sql) {
    sqlite3* handle = db();
    driver::checkStatementText(sql);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The engine takes the length as an int: a longer text is refused, never cut to a prefix.
    if (sql.size() >= static_cast<std::size_t>(INT_MAX))
        throw SAException(SA_Library_Error, 0,
                          "the statement text is longer than the engine takes");
    int rc = sqlite3_prepare_v3(handle, sql.c_str(), static_cast<int>(sql.size() + 1),
                                SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    if (rc != SQLITE_OK && refreshSchema(handle)) {
        // The engine compiles against the schema it read last; another connection may have
        // changed it since (a table made anew without the index this text creates, which the
        // stale schema still lists: "index ... already exists"). Read afresh, compiled again.
        rc = sqlite3_prepare_v3(handle, sql.c_str(), static_cast<int>(sql.size() + 1),
                                SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    }
    StatementHandle stmt(raw);
    if (rc != SQLITE_OK)
        throwEngineError(handle, rc);
    if (!stmt)
        throw SAException(SA_Library_Error, 0, "the statement text holds no statement");
    if (tail != nullptr && !onlyBlanks(tail)) {
        // Whatever follows must be empty to the engine too (comments, a further ';').
        sqlite3_stmt* rawSecond = nullptr;
        const int rcSecond = sqlite3_prepare_v2(handle, tail, -1, &rawSecond, nullptr);
        StatementHandle second(rawSecond);
        if (rcSecond != SQLITE_OK || second) {
            throw SAException(SA_Library_Error, 0,
                              "the statement text holds more than one statement",
                              static_cast<int>(tail - sql.c_str()));
        }
    }
    return stmt;
}

Session::Lease Session::acquire(const std::string& sql) {
    checkTransaction();
    auto found = m_mapCache.find(sql);
    if (found != m_mapCache.end() && !found->second->m_bInUse) {
        CacheEntry& entry = *found->second;
        m_lstCache.splice(m_lstCache.begin(), m_lstCache, found->second);
        entry.m_bInUse = true;
        return Lease(this, entry.m_pStmt.get(), &entry);
    }
    const bool catalogKept = prepareCatalogFor(sql);
    StatementHandle stmt = compile(sql);
    if (found != m_mapCache.end() || changesSchema(sql) || !catalogKept) {
        // Its twin is lent out; or a statement that changes the schema, which is compiled anew
        // each time: kept, it would run against the schema of its first run, and find the
        // index it made still there after another connection made its table anew; or one that
        // reads a catalog view a rollback may take away.
        return Lease(this, stmt.release(), nullptr);
    }
    m_lstCache.push_front(CacheEntry{sql, std::move(stmt), true});
    CacheEntry& entry = m_lstCache.front();
    m_mapCache.emplace(std::string_view(entry.m_strText), m_lstCache.begin());
    evict();
    return Lease(this, entry.m_pStmt.get(), &entry);
}

bool Session::prepareCatalogFor(const std::string& sql) {
    if (m_bCatalogInstalled || !namesCatalog(sql))
        return true;
    const bool inTransaction = engineInTransaction();
    installCatalogViews(db());
    m_bCatalogInstalled = !inTransaction;
    return m_bCatalogInstalled;
}

void Session::release(sqlite3_stmt* stmt, CacheEntry* entry) noexcept {
    if (entry != nullptr && m_bOpen) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        entry->m_bInUse = false;
        return;
    }
    if (entry == nullptr) {
        sqlite3_finalize(stmt);  // the lease's own
        return;
    }
    // The session closed while the statement was lent out: the entry goes, and with it the
    // statement, so that the closed handle can finally be freed.
    auto found = m_mapCache.find(entry->m_strText);
    if (found != m_mapCache.end()) {
        auto position = found->second;
        m_mapCache.erase(found);
        m_lstCache.erase(position);
    }
}

// Goes from the least recently used end and skips statements on loan, so the cache can stay above
// its capacity while they are out.
void Session::evict() noexcept {
    auto it = m_lstCache.end();
    while (m_lstCache.size() > kCacheCapacity && it != m_lstCache.begin()) {
        --it;
        if (it->m_bInUse)
            continue;
        m_mapCache.erase(it->m_strText);
        it = m_lstCache.erase(it);
    }
}

void Session::exec(const std::string& sql) {
    Lease lease = acquire(sql);
    const int rc = sqlite3_step(lease.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throwEngineError(m_pDb.get(), rc);
}

// Autocommit being on while the user's transaction is marked open means the engine ended it by
// itself, for example after SQLITE_FULL. The aborted mark then stays until the state is set anew,
// which is why rollback clears it before running anything.
void Session::checkUserTransaction() {
    if (m_eUserTransaction == UserTransaction::Open && m_bOpen &&
        sqlite3_get_autocommit(m_pDb.get()) != 0)
        m_eUserTransaction = UserTransaction::Aborted;
    if (m_eUserTransaction == UserTransaction::Aborted) {
        throw SAException(SA_DBMS_API_Error, SQLITE_ABORT_ROLLBACK,
                          "the database rolled back the transaction after an error; roll back "
                          "before running further statements");
    }
}

void Session::resetRunningStatements() noexcept {
    m_nOpenCursors = 0;
    sqlite3* handle = m_pDb.get();
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(handle, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(handle, stmt)) {
        if (sqlite3_stmt_busy(stmt))
            sqlite3_reset(stmt);
    }
}

}  // namespace sqlapi::sqlite
