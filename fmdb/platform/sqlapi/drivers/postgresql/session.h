// The PostgreSQL session a connection shares with its statements: the libpq handle, the cache of
// server-side prepared statements keyed by their text, and the one statement whose rows are
// streaming from the server.
//
// libpq runs one command at a time on a connection. A statement reads its rows in single-row
// mode, so a large result never sits in memory whole; before anything else is sent, the session
// asks the streaming statement to take the rest of its rows into its own buffer (quiesce), so
// nested statements (a query run while another's cursor is open) work as on an embedded engine.
//
// Ownership: the connection and every statement it made hold the Session by shared_ptr; once the
// connection has closed the session, operations throw SAException (SA_Library_Error). Threads:
// one thread at a time, like the connection. Errors: SAException (error.h).
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fmdb/platform/sqlapi/drivers/postgresql/error.h"

namespace sqlapi::postgresql {

struct ConnectionCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;

struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;

// The library's placeholders (":name", "?") of a text rewritten as the server's "$n"; a name
// used twice is one parameter. Quoted texts, quoted names, dollar quotes, comments and "::"
// casts are copied unchanged.
// The server-dialect catalog sysobjects named as a table (unquoted, unqualified, outside quotes
// and comments) is answered by a query of the server's catalog put before the text as a WITH
// item (catalog.h), so no session object stands for it.
struct TranslatedText {
    std::string m_strText;
    std::vector<std::string> m_vecNames;  // per parameter: the name without ':', "" for '?'
    PositionMap m_positions;
    bool m_bNamesCatalog = false;  // the text names sysobjects
    // Where the text's first word ends when that word is WITH, else npos.
    std::size_t m_nWithEnd = std::string::npos;
};
TranslatedText translatePlaceholders(const std::string& sql);

// What stands between the connection and the server. Behind a transaction pooler each
// transaction (each statement in autocommit) may run on another server session, so nothing may
// outlive one: statements are sent unnamed with their text each time, never kept prepared.
enum class Pooler { None, Session, Transaction };

// A statement prepared on the server under m_strName (empty: the unnamed statement, parsed anew
// at every execution), with what the server told of it.
struct Prepared {
    std::string m_strSql;  // the caller's text
    std::string m_strName;
    TranslatedText m_text;
    ResultHandle m_pDescription;  // PQdescribePrepared: the result columns
    // A plain query (SELECT, VALUES, TABLE, SHOW), which changes no row: outside a transaction,
    // stopping it halfway undoes nothing.
    bool m_bQuery = false;
};
// Whether sql starts (after blanks, comments and opening parentheses) with one of the keywords
// of a plain query, as Prepared::m_bQuery says.
bool isPlainQuery(const std::string& sql);

// A statement whose rows are streaming; told to take the rest into its buffer, or to drop them.
class Streamer {
public:
    virtual void bufferRest() = 0;
    virtual void dropRest() noexcept = 0;

protected:
    ~Streamer() = default;
};

class Session {
public:
    // Statements kept prepared per connection; those in use are never deallocated.
    static constexpr std::size_t kCacheCapacity = 64;

    // Takes the handle and receives the server's notices on it (none is printed): a FATAL or
    // PANIC one means the server is ending the session, whether or not it has closed the link.
    explicit Session(ConnectionHandle conn, Pooler pooler = Pooler::None);
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isOpen() const { return m_pConn != nullptr; }
    // True once the server has said it ends the session (read with the input that carried it).
    bool endedByServer() const { return m_bEndedByServer; }
    // The handle; throws SAException (SA_Library_Error) once the session is closed.
    PGconn* conn() const;
    void close() noexcept;

    Pooler pooler() const { return m_ePooler; }
    bool isCached(const std::string& sql) const { return m_mapCache.count(sql) != 0; }
    // The prepared statement of this text, from the cache or prepared now. A text holding more
    // than one statement is refused by the server. Behind a transaction pooler the text is parsed
    // and described in one round trip as the unnamed statement, and the cache keeps only what
    // the server told.
    std::shared_ptr<const Prepared> prepare(const std::string& sql);
    // The statement of this text prepared anew (the server refuses to run a prepared statement
    // whose result columns changed since, after an ALTER or a new table of the same name).
    std::shared_ptr<const Prepared> prepareAgain(const std::string& sql);

    // Runs a whole text of the session's own (transaction control, catalog set-up) and returns
    // its last result; a server error throws.
    ResultHandle exec(const std::string& sql);
    // Runs COMMIT. A server that answers it by rolling back (an error had aborted the
    // transaction) throws SAException (SA_DBMS_API_Error, SQLSTATE 25P02): nothing was committed.
    void commitTransaction();
    // Runs a one-statement text with text parameters; a server error throws.
    ResultHandle execParams(const std::string& sql, const std::vector<std::string>& values);

    // Before anything is sent: the streaming statement, if any, buffers the rest of its rows.
    void quiesce();
    void startStreaming(Streamer* streamer, PGTransactionStatusType before) {
        m_pStreaming = streamer;
        m_eStatusBeforeStream = before;
    }
    void stopStreaming(Streamer* streamer) {
        if (m_pStreaming == streamer)
            m_pStreaming = nullptr;
    }
    bool isStreaming() const { return m_pStreaming != nullptr; }
    // The transaction status; while rows stream, the one before the query was sent.
    PGTransactionStatusType transactionStatus() const;

    // Reads and drops every result of the command in progress.
    void discardResults() noexcept;
    // Drops the results of the command in progress that have arrived and asks the server to stop
    // the command unless its end was among them, so that what follows (discardResults) costs a
    // round trip, not the rest of a large result. A stopped command ends with an error, which
    // aborts an open transaction. Not for a COPY.
    void cancelRunning() noexcept;

    // Ends every cursor of the session: the streaming statement drops the rest of its rows (the
    // server is asked to stop sending them), and a statement's cursor opened before the reset
    // count changed refuses next(). Never throws.
    void resetStatements() noexcept;
    unsigned long resetCount() const { return m_nResetCount; }

private:
    void evict();

    // The unnamed statement's description, in one round trip (a pipeline ending in one sync).
    ResultHandle describeUnnamed(PGconn* handle, Prepared& prepared);

    ConnectionHandle m_pConn;
    Pooler m_ePooler;
    Streamer* m_pStreaming = nullptr;
    PGTransactionStatusType m_eStatusBeforeStream = PQTRANS_IDLE;
    unsigned long m_nNextName = 0;
    unsigned long m_nResetCount = 0;
    bool m_bEndedByServer = false;
    std::list<std::shared_ptr<Prepared>> m_lstCache;  // most recently used first
    std::unordered_map<std::string, std::list<std::shared_ptr<Prepared>>::iterator> m_mapCache;
};

}  // namespace sqlapi::postgresql
