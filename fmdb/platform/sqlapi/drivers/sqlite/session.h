// The SQLite session a connection shares with its statements: the database handle, a small LRU
// cache of prepared statements keyed by their text, the state of the transaction its user began,
// and the count of resets of its running statements.
//
// Ownership: the connection and every statement it made hold the Session by shared_ptr, so a
// statement that outlives its connection stays safe: once the connection has closed the session,
// the statement's operations throw SAException and its handle is finalized when it goes. The
// database handle is closed with sqlite3_close_v2, which waits for the last statement.
// Threads: one thread at a time, like the connection. Errors: SAException (error.h).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sqlapi::sqlite {

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class Session {
    struct CacheEntry {
        std::string m_strText;
        StatementHandle m_pStmt;
        bool m_bInUse;
    };

public:
    // Statements kept prepared per connection; handles in use are never evicted.
    static constexpr std::size_t kCacheCapacity = 32;

    // A prepared statement lent by the session; given back (reset, bindings cleared) when the
    // lease ends. Move-only.
    class Lease {
    public:
        Lease() = default;
        // A cached statement (entry not null) stays the cache's; an uncached one is the lease's.
        Lease(Session* session, sqlite3_stmt* stmt, CacheEntry* entry)
            : m_pSession(session), m_pStmt(stmt), m_pEntry(entry) {}
        Lease(Lease&& other) noexcept { swap(other); }
        Lease& operator=(Lease&& other) noexcept {
            Lease(std::move(other)).swap(*this);
            return *this;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (m_pStmt != nullptr)
                m_pSession->release(m_pStmt, m_pEntry);
        }
        sqlite3_stmt* get() const { return m_pStmt; }

    private:
        void swap(Lease& other) noexcept {
            std::swap(m_pSession, other.m_pSession);
            std::swap(m_pStmt, other.m_pStmt);
            std::swap(m_pEntry, other.m_pEntry);
        }
        Session* m_pSession = nullptr;
        sqlite3_stmt* m_pStmt = nullptr;
        CacheEntry* m_pEntry = nullptr;  // null: not cached, finalized on release
    };

    // The transaction the session's user began (through the connection's begin() or a statement
    // such as BEGIN): none, open, or aborted (the engine rolled it back by itself after an error).
    enum class UserTransaction { None, Open, Aborted };

    explicit Session(DatabaseHandle db) : m_pDb(std::move(db)) {}
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isOpen() const { return m_bOpen; }
    // The handle; throws SAException (SA_Library_Error) once the session is closed.
    sqlite3* db() const {
        if (!m_bOpen)
            throwClosed();
        return m_pDb.get();
    }
    // Finalizes the idle statements and closes the handle (after the last lent statement).
    void close() noexcept;

    // Whether a statement of exactly this text is cached (so the engine accepted it before).
    bool isCached(const std::string& sql) const { return m_mapCache.count(sql) != 0; }
    // The cached statement of this text, or a newly prepared one; a text that begins with CREATE,
    // DROP or ALTER is prepared anew each time and never cached. A failing prepare is tried once
    // more after the schema has been read again, which another connection may have changed since
    // this one last read it. A text must hold one statement
    // (blanks, comments and ';' may follow it); a second one throws SAException
    // (SA_Library_Error, position of the second statement). Engine errors throw as error.h says.
    // A text that names sysobjects gets the catalog view installed first (catalog.h): a
    // connection that never names it keeps no temporary schema. Installed inside an open
    // transaction, whose rollback takes the view away again, it is installed anew for the next
    // such text, and a statement compiled meanwhile is not cached.
    Lease acquire(const std::string& sql);
    // Runs a statement of the session's own (transaction control, pragmas) to its end.
    void exec(const std::string& sql);

    // Throws SAException (SA_DBMS_API_Error, SQLITE_ABORT_ROLLBACK) while the user's transaction
    // is aborted, noticing first whether the engine has ended an open one by itself. Called
    // before anything runs on the engine for the user: acquire(), a statement's execute(), the
    // connection's begin() and commit().
    void checkTransaction() {
        if (m_eUserTransaction != UserTransaction::None)
            checkUserTransaction();
    }
    UserTransaction userTransaction() const { return m_eUserTransaction; }
    void setUserTransaction(UserTransaction state) { m_eUserTransaction = state; }
    // Whether the engine has a transaction open (whoever began it).
    bool engineInTransaction() const { return sqlite3_get_autocommit(m_pDb.get()) == 0; }
    // After a statement of the user ran successfully; wasOpen: engineInTransaction() before it.
    // A statement that ended the transaction (COMMIT, ROLLBACK, END) leaves none; one that began
    // it (BEGIN, SAVEPOINT outside a transaction) leaves it the user's. A statement inside a
    // transaction of the session's own (a batch's) changes nothing.
    void noteStatementDone(bool wasOpen) {
        if (!engineInTransaction())
            m_eUserTransaction = UserTransaction::None;
        else if (!wasOpen)
            m_eUserTransaction = UserTransaction::Open;
    }

    // Resets every statement of the handle that is still running (noexcept, see the driver
    // contract's resetStatements) and counts the reset. Without an open cursor no statement is
    // running, so the walk over every statement is spared; the cursors counted before are ended
    // by this reset, whose count they see.
    void resetStatements() noexcept {
        if (!m_bOpen)
            return;
        ++m_nResets;
        if (m_nOpenCursors != 0)
            resetRunningStatements();
    }
    // The cursors of the session's statements (SqliteStatement) that stand on or before a row of
    // the engine since the last reset: the only statements of the session left running between
    // calls (every other statement of the driver runs to its end or is reset before its call
    // returns), so that with none resetStatements has nothing to walk.
    void noteCursorOpened() { ++m_nOpenCursors; }
    void noteCursorEnded() { --m_nOpenCursors; }
    // How many resets there have been; a statement compares it with the count at its execute().
    unsigned long resetCount() const { return m_nResets; }

private:
    [[noreturn]] static void throwClosed();
    // The walk of resetStatements over the handle's statements; m_bOpen is true.
    void resetRunningStatements() noexcept;
    StatementHandle compile(const std::string& sql);
    // Installs the catalog view when sql names it and it is not yet installed for good; false
    // when it was installed inside a transaction.
    bool prepareCatalogFor(const std::string& sql);
    void release(sqlite3_stmt* stmt, CacheEntry* entry) noexcept;
    void evict() noexcept;
    void checkUserTransaction();

    DatabaseHandle m_pDb;
    bool m_bOpen = true;
    UserTransaction m_eUserTransaction = UserTransaction::None;
    bool m_bCatalogInstalled = false;  // the view sysobjects, installed outside any transaction
    unsigned long m_nResets = 0;
    unsigned long m_nOpenCursors = 0;  // since the last reset
    std::list<CacheEntry> m_lstCache;  // most recently used first
    std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> m_mapCache;  // by text
};

}  // namespace sqlapi::sqlite
