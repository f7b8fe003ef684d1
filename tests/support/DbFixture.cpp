// DbFixture: the per-test folder, INI file, environment and the SQLite query helpers.
#include "tests/support/DbFixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fmdbtest {

namespace {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

DbHandle openFile(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("cannot open " + path + ": " +
                                 (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(db.get(), 5000);
    return db;
}

[[noreturn]] void fail(sqlite3* db, const std::string& sql) {
    throw std::runtime_error("\"" + sql + "\": " + sqlite3_errmsg(db));
}

// Prepares sql and steps to its first row; throws when there is none.
StmtHandle firstRow(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        fail(db, sql);
    StmtHandle stmt(raw);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE)
        throw std::runtime_error("\"" + sql + "\" yields no row");
    if (rc != SQLITE_ROW)
        fail(db, sql);
    return stmt;
}

void line(std::ostringstream& out, const char* key, const std::string& value) {
    if (!value.empty())
        out << key << " = " << value << "\n";
}

}  // namespace

void DbFixture::SetUp() {
    m_strDbPath = m_dir.file("alarm.db");
    m_strConfigPath = m_dir.file("fmdb.ini");
    m_strTracePath = m_dir.file("trace.log");
    setEnv("FMDB_CONFIG", m_strConfigPath);
    setEnv("FMDB_TRACE_FILE", m_strTracePath);
    writeConfig(makeConfig());
}

void DbFixture::TearDown() {
    for (const auto& [name, value] : m_mapSavedEnv) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    m_mapSavedEnv.clear();
}

void DbFixture::setEnv(const std::string& name, const std::string& value) {
    if (m_mapSavedEnv.find(name) == m_mapSavedEnv.end()) {
        const char* old = std::getenv(name.c_str());
        m_mapSavedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

void DbFixture::unsetEnv(const std::string& name) {
    if (m_mapSavedEnv.find(name) == m_mapSavedEnv.end()) {
        const char* old = std::getenv(name.c_str());
        m_mapSavedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
}

std::string DbFixture::configText(const DbConfig& c) const {
    std::ostringstream out;
    out << "[/orvo/ifms/fmdb/config]\n";
    line(out, "connection", c.m_strConnection);
    line(out, "minconnection", c.m_strMinConnection);
    line(out, "keepconnection", c.m_strKeepConnection);
    line(out, "timeout", c.m_strTimeout);
    line(out, "connpooltimeout", c.m_strConnPoolTimeout);
    line(out, "dbsection", c.m_strDbSection);
    if (!c.m_strDbSection.empty()) {
        out << "\n[/orvo/ifms/databaseparam/" << c.m_strDbSection << "]\n";
        line(out, "dbname", c.m_strDbName);
    }
    out << "\n[dbserver:" << c.m_strDbName << "]\n";
    line(out, "type", c.m_strType);
    line(out, "lib", c.m_strLib);
    line(out, "serviceName", c.m_strServiceName.empty() ? m_strDbPath : c.m_strServiceName);
    line(out, "user", c.m_strUser);
    switch (c.m_ePasswordSource) {
        case PasswordSource::Env:
            line(out, "password_env", kPasswordEnv);
            break;
        case PasswordSource::File:
            line(out, "password_file", passwordFilePath());
            break;
        case PasswordSource::Plain:
            line(out, "password", c.m_strPassword);
            break;
        case PasswordSource::None:
            break;
    }
    line(out, "serverName", c.m_strServerName);
    line(out, "serverPort", c.m_strServerPort);
    line(out, "busyTimeoutMs", c.m_strBusyTimeoutMs);
    out << "\n[system]\n";
    line(out, "localDBServerName", c.m_strDbName);
    out << "\n[trace]\n";
    line(out, "level", c.m_strTraceLevel);
    line(out, "modules", c.m_strTraceModules);
    out << "\n[host]\n";
    line(out, "fdnSplitter", c.m_strFdnSplitter);
    out << c.m_strExtra;
    return out.str();
}

void DbFixture::writeConfig(const DbConfig& config) {
    m_config = config;
    if (config.m_ePasswordSource == PasswordSource::Env)
        setEnv(kPasswordEnv, config.m_strPassword);
    if (config.m_ePasswordSource == PasswordSource::File)
        m_dir.write("db.secret", config.m_strPassword + "\n");
    writeConfigText(configText(config));
}

void DbFixture::writeConfigText(const std::string& text) {
    m_dir.write("fmdb.ini", text);
}

std::unique_ptr<SAConnection> DbFixture::openConnection(SAClient_t client) const {
    return openConnection(m_strDbPath, client);
}

std::unique_ptr<SAConnection> DbFixture::openConnection(const std::string& database,
                                                        SAClient_t client) const {
    auto connection = std::make_unique<SAConnection>(client);
    connection->Connect(database.c_str(), m_config.m_strUser.c_str(),
                        m_config.m_strPassword.c_str(), client);
    return connection;
}

void DbFixture::exec(const std::string& sql) const {
    DbHandle db = openFile(m_strDbPath);
    char* message = nullptr;
    if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("\"" + sql + "\": " + text);
    }
}

long long DbFixture::queryInt(const std::string& sql) const {
    DbHandle db = openFile(m_strDbPath);
    StmtHandle stmt = firstRow(db.get(), sql);
    return sqlite3_column_int64(stmt.get(), 0);
}

std::string DbFixture::queryText(const std::string& sql) const {
    DbHandle db = openFile(m_strDbPath);
    StmtHandle stmt = firstRow(db.get(), sql);
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)))
                : std::string();
}

bool DbFixture::queryIsNull(const std::string& sql) const {
    DbHandle db = openFile(m_strDbPath);
    StmtHandle stmt = firstRow(db.get(), sql);
    return sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL;
}

std::vector<std::string> DbFixture::queryRows(const std::string& sql) const {
    DbHandle db = openFile(m_strDbPath);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        fail(db.get(), sql);
    StmtHandle stmt(raw);
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
            if (i > 0)
                row += '|';
            if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL) {
                row += "NULL";
            } else {
                const unsigned char* text = sqlite3_column_text(stmt.get(), i);
                row.append(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), i)));
            }
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        fail(db.get(), sql);
    return rows;
}

std::vector<std::string> DbFixture::traceLines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_strTracePath);
    for (std::string text; std::getline(in, text);)
        lines.push_back(text);
    return lines;
}

}  // namespace fmdbtest
