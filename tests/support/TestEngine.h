// TestEngine: the database engine the tests of this process run on, and the direct access to
// it that the fixture's helpers use.
//
// The engine comes from $FMDB_TEST_ENGINE: "sqlite" (also when unset) or "postgresql"; any other
// text throws. On PostgreSQL the server is the one of scripts/pg.sh: libpq's variables PGHOST,
// PGPORT and PGUSER (a superuser) name it, and a test fails (never skips) when it cannot be
// reached. CTest runs every test once per engine (tests/CMakeLists.txt); a case or suite whose
// name contains "SqliteOnly" runs on SQLite only, one whose name contains "PostgresqlOnly" on
// PostgreSQL only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAEnums.h"

namespace fmdbtest {

enum class Engine { SQLite, PostgreSQL };

Engine testEngine();
inline bool onPostgreSQL() {
    return testEngine() == Engine::PostgreSQL;
}
// "sqlite" or "postgresql": the registry name of the engine's driver.
const char* engineName();
// The client type the engine's driver serves in the registry.
SAClient_t engineClient();

// Direct access to one test database, past the library and whatever driver the registry holds:
// a SQLite file, or a database on the server as its superuser (which also reads
// "PRAGMA integrity_check" and "PRAGMA wal_checkpoint(...)" as SQLite would answer them). Throws
// std::runtime_error when the engine refuses a statement or a query yields no row.
class DirectDb {
public:
    virtual ~DirectDb() = default;
    // Runs one or more statements.
    virtual void exec(const std::string& sql) = 0;
    // Every row of the first column set, each value as text; NULL as nullopt-like flag.
    struct Value {
        bool m_bNull = true;
        std::string m_strText;
    };
    virtual std::vector<std::vector<Value>> query(const std::string& sql) = 0;
};

// address: the SQLite file path, or the server's database name; of the test engine, or of the
// engine given (a test that compares the two engines reaches both).
std::unique_ptr<DirectDb> openDirect(const std::string& address);
std::unique_ptr<DirectDb> openDirect(const std::string& address, Engine engine);

// PostgreSQL only: a new database with a name of its own, made from the template of
// scripts/pg.sh (which adds views of SQLite's catalog that only the direct access sees), and its
// removal (sessions still connected to it are ended first). Role: a LOGIN SUPERUSER role of this
// name, made when missing, since each test's configuration names its own user.
// name in double quotes, an inner double quote doubled: the SQL of a name as written.
std::string quotedName(const std::string& name);

std::string createServerDatabase();
void dropServerDatabase(const std::string& name) noexcept;
void ensureServerRole(const std::string& name);

}  // namespace fmdbtest
