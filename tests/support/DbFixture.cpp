// DbFixture: the per-test folder, database, INI file, environment and the query helpers.
#include "tests/support/DbFixture.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace fmdbtest {

namespace {

void line(std::ostringstream& out, const char* key, const std::string& value) {
    if (!value.empty())
        out << key << " = " << value << "\n";
}

}  // namespace

// Undoes only the steps whose flag SetUp managed to set. The body runs after the members of a
// derived fixture are destroyed, so connections held there are gone before the database is
// dropped.
DbFixture::~DbFixture() {
    if (m_bServesSqliteClient)
        sqlapi::driver::Registry::instance().install(SA_SQLite_Client, m_pSqliteClientDriver);
    if (m_bServerDatabase)
        dropServerDatabase(m_strDbPath);
}

void DbFixture::SetUp() {
    if (onPostgreSQL()) {
        m_strDbPath = createServerDatabase();
        // Set as soon as the database exists, so that it is dropped even if a later step of SetUp
        // throws; writeConfig() below reads it too.
        m_bServerDatabase = true;
        m_pSqliteClientDriver = sqlapi::driver::Registry::instance().install(
            SA_SQLite_Client, sqlapi::driver::Registry::instance().byName("postgresql"));
        m_bServesSqliteClient = true;
    } else {
        m_strDbPath = m_dir.file("alarm.db");
    }
    m_strConfigPath = m_dir.file("fmdb.ini");
    m_strTracePath = m_dir.file("trace.log");
    setEnv("FMDB_CONFIG", m_strConfigPath);
    setEnv("FMDB_TRACE_FILE", m_strTracePath);
    // Comes last because configText() falls back to m_strDbPath for the service name. Called from
    // SetUp and not from a constructor, so an override of makeConfig() takes effect.
    writeConfig(makeConfig());
}

void DbFixture::TearDown() {
    // An empty optional means the variable did not exist and is removed again; one that existed
    // with an empty value gets that value back.
    for (const auto& [name, value] : m_mapSavedEnv) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    m_mapSavedEnv.clear();
}

void DbFixture::setEnv(const std::string& name, const std::string& value) {
    // Only the first change of a variable is recorded: if it held "a" and a test sets "b" and then
    // "c", the map keeps "a". The value is copied before setenv, which may invalidate the pointer
    // from getenv.
    if (m_mapSavedEnv.find(name) == m_mapSavedEnv.end()) {
        const char* old = std::getenv(name.c_str());
        m_mapSavedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

void DbFixture::unsetEnv(const std::string& name) {
    // Shares the map with setEnv(), so a variable first set and then unset in one test still
    // returns to its value from before the test.
    if (m_mapSavedEnv.find(name) == m_mapSavedEnv.end()) {
        const char* old = std::getenv(name.c_str());
        m_mapSavedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
}

// The sections refer to one another by name. With the defaults, dbsection = alarm leads to
// [/orvo/ifms/databaseparam/alarm], whose dbname = ALARMDB leads to [dbserver:ALARMDB]; the names
// must agree for the chain to hold.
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
    // At most one password key is written; for Env it holds the name of the variable, not the
    // password.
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
    // Follows the [host] keys directly, so keys given here without a section header of their own
    // fall under [host].
    out << c.m_strExtra;
    return out.str();
}

// Prepares the role, the variable or the password file first and writes the INI file last, so what
// the new text refers to is already in place when it is read.
void DbFixture::writeConfig(const DbConfig& config) {
    m_config = config;
    if (m_bServerDatabase)
        ensureServerRole(config.m_strUser);
    if (config.m_ePasswordSource == PasswordSource::Env)
        setEnv(kPasswordEnv, config.m_strPassword);
    if (config.m_ePasswordSource == PasswordSource::File)
        m_dir.write("db.secret", config.m_strPassword + "\n");
    writeConfigText(configText(config));
}

// Leaves m_config alone: config() and openConnection() go on using the values of the last
// writeConfig().
void DbFixture::writeConfigText(const std::string& text) {
    m_dir.write("fmdb.ini", text);
}

std::unique_ptr<SAConnection> DbFixture::openConnection(SAClient_t client) const {
    return openConnection(m_strDbPath, client);
}

std::unique_ptr<SAConnection> DbFixture::openConnection(const std::string& database,
                                                        SAClient_t client) const {
    auto connection = std::make_unique<SAConnection>(client);
    // User and password come from m_config, not from the INI file. If Connect throws, the
    // unique_ptr releases the connection object.
    connection->Connect(database.c_str(), m_config.m_strUser.c_str(),
                        m_config.m_strPassword.c_str(), client);
    return connection;
}

void DbFixture::exec(const std::string& sql) const {
    openDirect(m_strDbPath)->exec(sql);
}

void DbFixture::createAbortingTrigger(const std::string& table, const std::string& condition,
                                      const std::string& message) const {
    // Serves as the name of the trigger and, on the server, of its function as well ("guarded"
    // gives guarded_aborts), so a table can have one such trigger at a time.
    const std::string name = table + "_aborts";
    if (onPostgreSQL()) {
        // Dollar quoting lets the function body contain single quotes. The message is pasted in as
        // it stands, so it must contain none itself. RETURN NEW lets rows that miss the condition
        // be inserted as usual.
        exec("CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $fmdb$BEGIN IF " +
             condition + " THEN RAISE EXCEPTION '" + message +
             "'; END IF; RETURN NEW; END$fmdb$;"
             "CREATE TRIGGER " +
             name + " BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION " + name + "()");
        return;
    }
    // ROLLBACK ends the whole transaction, where ABORT would undo only the failing statement and
    // leave the transaction open.
    exec("CREATE TRIGGER " + name + " BEFORE INSERT ON " + table + " WHEN " + condition +
         " BEGIN SELECT RAISE(ROLLBACK, '" + message + "'); END");
}

void DbFixture::createAbortingTable() const {
    exec("CREATE TABLE guarded(v INTEGER)");
    createAbortingTrigger("guarded", "NEW.v < 0", "negative value");
}

namespace {

// The first column of the first row; throws when there is none.
DirectDb::Value firstValue(const std::string& address, const std::string& sql) {
    const auto rows = openDirect(address)->query(sql);
    // The emptiness of rows is tested first because front() on an empty vector is undefined.
    if (rows.empty() || rows.front().empty())
        throw std::runtime_error("\"" + sql + "\" yields no row");
    return rows.front().front();
}

}  // namespace

// "12abc" gives 12, "3.9" gives 3 and "abc" gives 0. NULL gives 0 too, so a test that must tell it
// from a stored zero needs queryIsNull().
long long DbFixture::queryInt(const std::string& sql) const {
    const DirectDb::Value value = firstValue(m_strDbPath, sql);
    if (value.m_bNull)
        return 0;
    // As SQLite reads a text or a real as an integer: its leading whole number.
    return std::strtoll(value.m_strText.c_str(), nullptr, 10);
}

std::string DbFixture::queryText(const std::string& sql) const {
    return firstValue(m_strDbPath, sql).m_strText;
}

bool DbFixture::queryIsNull(const std::string& sql) const {
    return firstValue(m_strDbPath, sql).m_bNull;
}

// A query without rows gives an empty vector here, whereas the single-value helpers throw. The row
// (1, NULL, 'a') becomes "1|NULL|a"; nothing is escaped, so a stored text "NULL" looks the same as
// a null.
std::vector<std::string> DbFixture::queryRows(const std::string& sql) const {
    std::vector<std::string> rows;
    for (const auto& values : openDirect(m_strDbPath)->query(sql)) {
        std::string row;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                row += '|';
            row += values[i].m_bNull ? std::string("NULL") : values[i].m_strText;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> DbFixture::traceLines() const {
    std::vector<std::string> lines;
    std::ifstream in(m_strTracePath);
    // If the file cannot be opened, the first getline fails and the result stays empty. A last
    // line without a newline is still returned.
    for (std::string text; std::getline(in, text);)
        lines.push_back(text);
    return lines;
}

}  // namespace fmdbtest
