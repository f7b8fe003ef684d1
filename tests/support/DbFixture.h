// DbFixture: a GoogleTest fixture that gives each test a temporary folder, a fresh database of
// the test engine (TestEngine.h) and an INI file written for it, with FMDB_CONFIG and
// FMDB_TRACE_FILE pointing into the folder.
//
// The database: on SQLite a file in the folder; on PostgreSQL a new database on the test server,
// dropped when the fixture ends, and the configured user made a role of the server. On
// PostgreSQL the fixture also has the server's driver serve SA_SQLite_Client while it lives, so
// a test written against the SQLite client (its configuration's type "sqlite", a TestDriver
// installed for it, a connection opened for it) runs on the server unchanged; dbPath() is then
// the database's name, which is what the server's driver takes as the service name.
//
// SetUp writes the file from makeConfig() (override it in a derived fixture to change what every
// test of that fixture starts with); a test can write another configuration at any time with
// writeConfig() or writeConfigText(), since the host services read the file again on each call.
// The password reaches the file as password_env (default: the fixture sets the variable
// kPasswordEnv to the password), as password_file (a 0600 file in the folder) or, when a test
// asks for it, as a plain password key. TearDown restores the environment variables it set.
//
// The query helpers read the database directly (the SQLite C API, or libpq as the server's
// superuser), so they see what is stored whatever driver is installed, and they never show up
// in a test driver's record. They throw std::runtime_error when the engine refuses the statement
// or a query yields no row.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEngine.h"

namespace fmdbtest {

enum class PasswordSource {
    Env,    // password_env = kPasswordEnv, the variable set to m_strPassword
    File,   // password_file = <folder>/db.secret (mode 0600) holding m_strPassword
    Plain,  // password = m_strPassword in the INI file itself
    None    // no password key at all
};

// The values of the INI file. A value left empty leaves its key out of the file; an empty
// m_strDbSection also leaves out the section of the database parameters.
struct DbConfig {
    // [/orvo/ifms/fmdb/config]
    std::string m_strConnection = "5";
    std::string m_strMinConnection = "1";
    std::string m_strKeepConnection = "1";
    std::string m_strTimeout = "600";
    std::string m_strConnPoolTimeout = "30";
    std::string m_strDbSection = "alarm";
    // [/orvo/ifms/databaseparam/<dbsection>] dbname, also [system] localDBServerName
    std::string m_strDbName = "ALARMDB";
    // [dbserver:<dbname>]
    std::string m_strType = "sqlite";
    std::string m_strLib = "sqlite3";
    std::string m_strServiceName;  // empty: the fixture's SQLite file
    std::string m_strUser = "fm";
    PasswordSource m_ePasswordSource = PasswordSource::Env;
    std::string m_strPassword = "fixture-pw-7Qx";
    std::string m_strServerName;
    std::string m_strServerPort;
    std::string m_strBusyTimeoutMs = "5000";
    // [trace] (FMDB_TRACE_FILE overrides the file)
    std::string m_strTraceLevel = "3";
    std::string m_strTraceModules = "all";
    // [host]
    std::string m_strFdnSplitter = ",";
    // Appended to the file as written, for further sections or keys.
    std::string m_strExtra;
};

class DbFixture : public ::testing::Test {
public:
    // The environment variable named by password_env.
    static constexpr const char* kPasswordEnv = "FMDBTEST_DB_PASSWORD";

    ~DbFixture() override;

protected:
    void SetUp() override;
    void TearDown() override;

    // The configuration SetUp writes; the defaults of DbConfig unless overridden.
    virtual DbConfig makeConfig() const { return DbConfig(); }

    // Writes the INI file (and the password file or variable) for config.
    void writeConfig(const DbConfig& config);
    // Writes text as the INI file, mode 0600.
    void writeConfigText(const std::string& text);
    // The text writeConfig would write for config.
    std::string configText(const DbConfig& config) const;
    // The configuration last written by writeConfig.
    const DbConfig& config() const { return m_config; }

    const TempDir& dir() const { return m_dir; }
    const std::string& dbPath() const { return m_strDbPath; }
    const std::string& configPath() const { return m_strConfigPath; }
    const std::string& tracePath() const { return m_strTracePath; }
    std::string passwordFilePath() const { return m_dir.file("db.secret"); }

    // Sets an environment variable for the rest of the test; TearDown restores the old value.
    void setEnv(const std::string& name, const std::string& value);
    void unsetEnv(const std::string& name);

    // A connection of its own on the test database, through whatever driver the registry holds
    // for client; throws SAException when it cannot connect.
    std::unique_ptr<SAConnection> openConnection(SAClient_t client = SA_SQLite_Client) const;
    std::unique_ptr<SAConnection> openConnection(const std::string& database,
                                                 SAClient_t client) const;

    // Runs one or more statements on the database.
    void exec(const std::string& sql) const;
    // A trigger on table that makes the engine itself end the transaction of an insert whose new
    // row meets condition (an expression on NEW, such as "NEW.v < 0"), with message, as a full
    // disk or an I/O error can: SQLite's RAISE(ROLLBACK); on the server an error in the
    // transaction, which aborts it.
    void createAbortingTrigger(const std::string& table, const std::string& condition,
                               const std::string& message) const;
    // Table guarded(v integer) with such a trigger for a negative v ("negative value").
    void createAbortingTable() const;
    // The first column of the first row as an integer / as text; NULL reads as 0 / "".
    long long queryInt(const std::string& sql) const;
    std::string queryText(const std::string& sql) const;
    // Whether the first column of the first row is NULL.
    bool queryIsNull(const std::string& sql) const;
    // Every row of the query, columns joined with '|', NULL as "NULL".
    std::vector<std::string> queryRows(const std::string& sql) const;

    // The lines of the trace file (empty when there is none yet).
    std::vector<std::string> traceLines() const;

private:
    TempDir m_dir;
    std::string m_strDbPath;
    std::string m_strConfigPath;
    std::string m_strTracePath;
    DbConfig m_config;
    std::map<std::string, std::optional<std::string>> m_mapSavedEnv;  // value before the test
    bool m_bServerDatabase = false;  // m_strDbPath names a database made on the server
    std::shared_ptr<sqlapi::driver::Driver> m_pSqliteClientDriver;  // served it before the fixture
    bool m_bServesSqliteClient = false;
};

}  // namespace fmdbtest
