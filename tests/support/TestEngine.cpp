// TestEngine: the engine of the process, and direct access to SQLite files and server databases.
#include "tests/support/TestEngine.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace fmdbtest {

namespace {

// unique_ptr never calls a deleter on a null pointer, so the four deleters need no check of their
// own.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
struct PgCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgClearer>;

// Owns one connection to a SQLite file for the object's lifetime; each query() finalizes its
// statement before it returns or throws, so nothing is pending when the connection closes.
class SqliteDirect final : public DirectDb {
public:
    explicit SqliteDirect(const std::string& path) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Ownership is taken before the result is checked, because SQLite usually hands out a
        // handle even when opening fails. The throw below then still closes it, as members already
        // built are destroyed when a constructor throws.
        m_pDb.reset(raw);
        if (rc != SQLITE_OK) {
            // Without a handle (SQLite could not allocate one) there is no connection to ask, so
            // the text comes from the result code alone.
            throw std::runtime_error("cannot open " + path + ": " +
                                     (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        }
        // A lock held by another connection to the same file is waited for up to 5000 ms instead
        // of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(m_pDb.get(), 5000);
    }

    void exec(const std::string& sql) override {
        char* message = nullptr;
        // Runs the statements in turn and stops at the first error; outside an explicit
        // transaction, those before it stay committed.
        if (sqlite3_exec(m_pDb.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            // The message belongs to SQLite's allocator, so it is copied first and freed before
            // the throw.
            const std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            throw std::runtime_error("\"" + sql + "\": " + text);
        }
    }

    std::vector<std::vector<Value>> query(const std::string& sql) override {
        sqlite3_stmt* raw = nullptr;
        // Compiles only the first statement of the text; with a null tail pointer, whatever
        // follows it is ignored. On an error raw stays null, so there is nothing to finalize.
        if (sqlite3_prepare_v2(m_pDb.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            fail(sql);
        std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(raw);
        std::vector<std::vector<Value>> rows;
        int rc;
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            std::vector<Value>& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
                Value& value = row.emplace_back();
                // The type is read before the text: sqlite3_column_text may convert the value,
                // after which its reported type is undefined.
                value.m_bNull = sqlite3_column_type(stmt.get(), i) == SQLITE_NULL;
                if (!value.m_bNull) {
                    const unsigned char* text = sqlite3_column_text(stmt.get(), i);
                    // The length is asked for after the text, so it counts the bytes of the
                    // converted form; passing it keeps zero bytes inside a value.
                    value.m_strText.assign(
                        reinterpret_cast<const char*>(text),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i)));
                }
            }
        }
        // The loop also ends on an error in the middle of the rows; the rows read so far are then
        // dropped and the call throws.
        if (rc != SQLITE_DONE)
            fail(sql);
        return rows;
    }

private:
    // Reads the connection's latest error, so it must be called before any other call on the
    // connection.
    [[noreturn]] void fail(const std::string& sql) {
        throw std::runtime_error("\"" + sql + "\": " + sqlite3_errmsg(m_pDb.get()));
    }
    std::unique_ptr<sqlite3, SqliteCloser> m_pDb;
};

// A superuser session on the server of the environment (PGHOST, PGPORT, PGUSER).
std::unique_ptr<PGconn, PgCloser> connectServer(const std::string& database) {
    // Without this check libpq would fall back to its default port and might reach a server that
    // is not the tests' own.
    if (std::getenv("PGPORT") == nullptr) {
        throw std::runtime_error(
            "FMDB_TEST_ENGINE=postgresql needs the server of scripts/pg.sh: run "
            "eval \"$(scripts/pg.sh start)\" first");
    }
    // Parallel arrays ended by a null key. Host, port and user are left out, so libpq takes them
    // from the environment; the final 0 keeps a database name containing "=" from being read as a
    // connection string.
    const char* keys[] = {"dbname", "application_name", nullptr};
    const char* values[] = {database.c_str(), "fmdbtest", nullptr};
    std::unique_ptr<PGconn, PgCloser> conn(PQconnectdbParams(keys, values, 0));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot reach the test server: " +
                                 std::string(conn ? PQerrorMessage(conn.get()) : "no memory"));
    }
    return conn;
}

// Several statements in one text run as a single transaction unless they contain their own
// transaction commands, and only the last result comes back. A null result needs no check:
// PQresultStatus reports it as a fatal error.
PgResult run(PGconn* conn, const std::string& sql) {
    PgResult result(PQexec(conn, sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("\"" + sql + "\": " + PQerrorMessage(conn));
    return result;
}

class ServerDirect final : public DirectDb {
public:
    explicit ServerDirect(const std::string& database) : m_pConn(connectServer(database)) {
        // Unqualified names are looked up in public first and created there; fmdbtest_shim only
        // supplies names that public lacks.
        run(m_pConn.get(),
            "SET client_min_messages = warning; SET search_path = public, fmdbtest_shim");
    }

    void exec(const std::string& sql) override {
        if (!pragma(sql))
            run(m_pConn.get(), sql);
    }

    std::vector<std::vector<Value>> query(const std::string& sql) override {
        std::vector<std::vector<Value>> answer;
        if (pragma(sql, &answer))
            return answer;
        PgResult result = run(m_pConn.get(), sql);
        std::vector<std::vector<Value>> rows;
        for (int r = 0; r < PQntuples(result.get()); ++r) {
            std::vector<Value>& row = rows.emplace_back();
            for (int c = 0; c < PQnfields(result.get()); ++c) {
                Value& value = row.emplace_back();
                // PQgetvalue gives an empty string for NULL, so only this flag tells NULL from
                // empty text.
                value.m_bNull = PQgetisnull(result.get(), r, c) != 0;
                if (!value.m_bNull) {
                    const char* text = PQgetvalue(result.get(), r, c);
                    // Booleans read as SQLite gives them.
                    if (PQftype(result.get(), c) == 16)
                        value.m_strText = text[0] == 't' ? "1" : "0";
                    else
                        value.m_strText.assign(
                            text, static_cast<std::size_t>(PQgetlength(result.get(), r, c)));
                }
            }
        }
        return rows;
    }

private:
    // SQLite's checks of its own file have nothing to check on the server: integrity_check
    // answers "ok" (the server checks its pages itself), wal_checkpoint runs a CHECKPOINT and
    // answers SQLite's three counts as zero. Other pragmas go to the server, which refuses them.
    bool pragma(const std::string& sql, std::vector<std::vector<Value>>* answer = nullptr) {
        std::string text;
        for (char c : sql)
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text.rfind("pragma integrity_check", 0) == 0) {
            if (answer != nullptr)
                *answer = {{Value{false, "ok"}}};
            return true;
        }
        if (text.rfind("pragma wal_checkpoint", 0) == 0) {
            run(m_pConn.get(), "CHECKPOINT");
            if (answer != nullptr)
                *answer = {{Value{false, "0"}, Value{false, "0"}, Value{false, "0"}}};
            return true;
        }
        // Tells the caller that nothing was run and the text must still go to the server.
        return false;
    }

    std::unique_ptr<PGconn, PgCloser> m_pConn;
};

}  // namespace

std::string quotedName(const std::string& name) {
    std::string text = "\"";
    for (char c : name) {
        // For example, a"b becomes "a""b".
        if (c == '"')
            text += '"';
        text += c;
    }
    return text + "\"";
}

Engine testEngine() {
    // Read once, at the first call, and fixed for the process. If the lambda throws, the static
    // stays uninitialized, so each later call reads the variable again.
    static const Engine engine = [] {
        const char* text = std::getenv("FMDB_TEST_ENGINE");
        const std::string name = text != nullptr ? text : "";
        if (name.empty() || name == "sqlite")
            return Engine::SQLite;
        if (name == "postgresql")
            return Engine::PostgreSQL;
        throw std::runtime_error("FMDB_TEST_ENGINE must be sqlite or postgresql, not " + name);
    }();
    return engine;
}

const char* engineName() {
    return onPostgreSQL() ? "postgresql" : "sqlite";
}

SAClient_t engineClient() {
    return onPostgreSQL() ? SA_PostgreSQL_Client : SA_SQLite_Client;
}

std::unique_ptr<DirectDb> openDirect(const std::string& address) {
    return openDirect(address, testEngine());
}

std::unique_ptr<DirectDb> openDirect(const std::string& address, Engine engine) {
    if (engine == Engine::PostgreSQL)
        return std::make_unique<ServerDirect>(address);
    return std::make_unique<SqliteDirect>(address);
}

std::string createServerDatabase() {
    static std::atomic<int> counter{0};
    std::random_device random;
    // The process id separates tests running in parallel, the counter separates calls within one
    // process, and the random part makes a clash with a database left by an earlier process of the
    // same id unlikely.
    const std::string name = "fmdbtest_" + std::to_string(::getpid()) + "_" +
                             std::to_string(++counter) + "_" + std::to_string(random() % 100000);
    // The session is on "postgres" because the new database does not exist yet. CREATE DATABASE
    // cannot run inside a transaction block, so it is sent as a statement of its own.
    auto conn = connectServer("postgres");
    run(conn.get(), "CREATE DATABASE " + quotedName(name) + " TEMPLATE fmdbtest_template");
    return name;
}

void dropServerDatabase(const std::string& name) noexcept {
    try {
        // Connects to another database because a session cannot drop the one it is connected to.
        auto conn = connectServer("postgres");
        run(conn.get(), "DROP DATABASE IF EXISTS " + quotedName(name) + " WITH (FORCE)");
    } catch (const std::exception&) {
        // The server's folder goes with scripts/pg.sh stop in any case.
    }
}

void ensureServerRole(const std::string& name) {
    if (name.empty())
        return;
    // The name is quoted here as a string value, with ' doubled (o'b becomes 'o''b'); the server's
    // quote_ident then turns that value into an identifier.
    std::string literal = "'";
    for (char c : name) {
        if (c == '\'')
            literal += '\'';
        literal += c;
    }
    literal += "'";
    // Roles belong to the whole server, so any database will do. CREATE ROLE has no IF NOT EXISTS,
    // hence the DO block; its dollar quoting lets the literal stand inside without a second round
    // of escaping.
    auto conn = connectServer("postgres");
    // Parallel tests may make the same role at once: either error means it exists.
    run(conn.get(), "DO $fmdb$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = " +
                        literal + ") THEN EXECUTE 'CREATE ROLE ' || quote_ident(" + literal +
                        ") || ' LOGIN SUPERUSER'; END IF; EXCEPTION WHEN duplicate_object OR "
                        "unique_violation THEN NULL; END$fmdb$");
}

}  // namespace fmdbtest
