// The PostgreSQL connection: connecting, preparing statements, transactions, liveness, catalog
// and DDL.
#include "fmdb/platform/sqlapi/drivers/postgresql/connection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <climits>
#include <cstdlib>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/catalog.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/ddl.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/error.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/statement.h"

namespace sqlapi::postgresql {

namespace {

constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDefaultKeepaliveMs = 30000;
constexpr int kKeepaliveProbes = 3;

std::string option(const driver::ConnectParams& params, const char* name) {
    auto it = params.m_mapOptions.find(name);
    return it != params.m_mapOptions.end() ? it->second : std::string();
}

// A whole number of milliseconds >= 0, or fallback when the option is missing or empty.
long millisecondsOption(const driver::ConnectParams& params, const char* name, long fallback) {
    const std::string text = option(params, name);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > INT_MAX) {
        throw SAException(SA_Library_Error, 0,
                          SAString(std::string("the option ") + name +
                                   " must be a whole number of milliseconds"));
    }
    return value;
}

// The session's application_name: "<prefix>/<program>/<process id>", prefix "fmdb" unless
// the option applicationName gives one, so that an operator can group the server's sessions by
// the process that holds them. The server keeps 63 bytes: the program's name is cut to fit.
std::string applicationName(const driver::ConnectParams& params) {
    constexpr std::size_t kServerLimit = 63;
    std::string prefix = option(params, "applicationName");
    if (prefix.empty())
        prefix = "fmdb";
    const std::string pid = std::to_string(::getpid());
    std::string program = program_invocation_short_name;
    const std::size_t fixed = prefix.size() + pid.size() + 2;
    if (fixed >= kServerLimit)
        return (prefix + "/" + pid).substr(0, kServerLimit);
    if (program.size() > kServerLimit - fixed)
        program.resize(kServerLimit - fixed);
    return prefix + "/" + program + "/" + pid;
}

ConnectionHandle connectServer(const driver::ConnectParams& params) {
    if (params.m_strDatabase.empty())
        throw SAException(SA_Library_Error, 0, "no PostgreSQL database name given");
    const long connectMs = millisecondsOption(params, "connectTimeoutMs", kDefaultConnectTimeoutMs);
    const long statementMs = millisecondsOption(params, "statementTimeoutMs", -1);
    const long keepaliveMs = millisecondsOption(params, "keepaliveMs", kDefaultKeepaliveMs);
    const std::string host = option(params, "serverName");
    const std::string port = option(params, "serverPort");
    const std::string sslmode = option(params, "sslmode");
    // libpq counts whole seconds; 0 would mean "wait forever".
    const std::string connectSeconds =
        std::to_string(connectMs == 0 ? 0 : (connectMs + 999) / 1000);
    std::string options =
        statementMs >= 0 ? "-c statement_timeout=" + std::to_string(statementMs) : std::string();
    // A peer that vanishes without a word (a host lost, a link cut) is found within about twice
    // keepaliveMs on both ends: the client fails its waiting statement, and the server ends the
    // session, freeing its locks. Silence first, then kKeepaliveProbes probes a third of it apart;
    // data unacknowledged for twice keepaliveMs ends the link too. 0 leaves the system's settings.
    std::string keepalives, keepaliveIdle, keepaliveInterval, keepaliveCount, userTimeout;
    if (keepaliveMs > 0) {
        keepalives = "1";
        const long idleSeconds = (keepaliveMs + 999) / 1000;
        keepaliveIdle = std::to_string(idleSeconds);
        keepaliveInterval = std::to_string(std::max(1L, idleSeconds / kKeepaliveProbes));
        keepaliveCount = std::to_string(kKeepaliveProbes);
        userTimeout = std::to_string(keepaliveMs > INT_MAX / 2 ? long{INT_MAX} : 2 * keepaliveMs);
        options += (options.empty() ? "" : " ") + std::string("-c tcp_keepalives_idle=") +
                   keepaliveIdle + " -c tcp_keepalives_interval=" + keepaliveInterval +
                   " -c tcp_keepalives_count=" + keepaliveCount +
                   " -c tcp_user_timeout=" + userTimeout;
    }

    std::vector<const char*> keys;
    std::vector<const char*> values;
    // Every value outlives the call below; an empty one leaves the key to libpq's default.
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            keys.push_back(key);
            values.push_back(value.c_str());
        }
    };
    const std::string encoding = "UTF8";
    const std::string application = applicationName(params);
    // Several hosts ("h1,h2", ports alike): libpq tries them in order and keeps the first that
    // accepts writes, so after a failover new connections reach the promoted standby.
    const std::string sessionAttrs =
        host.find(',') != std::string::npos ? std::string("read-write") : std::string();
    add("dbname", params.m_strDatabase);
    add("host", host);
    add("port", port);
    add("user", params.m_strUser);
    add("password", params.m_strPassword);
    add("sslmode", sslmode);
    add("connect_timeout", connectSeconds);
    add("options", options);
    add("client_encoding", encoding);
    add("application_name", application);
    add("target_session_attrs", sessionAttrs);
    add("keepalives", keepalives);
    add("keepalives_idle", keepaliveIdle);
    add("keepalives_interval", keepaliveInterval);
    add("keepalives_count", keepaliveCount);
    add("tcp_user_timeout", userTimeout);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: the database name is a name, never a connection string of its own.
    ConnectionHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn)
        throw SAException(SA_DBMS_API_Error, 0, "libpq could not allocate a connection");
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throwConnectionError(conn.get(), "the server refused the connection");
    return conn;
}

}  // namespace

PgConnection::PgConnection(const driver::ConnectParams& params)
    : m_pSession(std::make_shared<Session>(connectServer(params))) {
    installCatalogViews(*m_pSession);
}

PgConnection::~PgConnection() {
    m_pSession->close();
}

std::unique_ptr<driver::Statement> PgConnection::prepare(const std::string& sql) {
    driver::checkStatementText(sql);
    m_pSession->conn();  // throws once closed
    if (m_pSession->transactionStatus() == PQTRANS_INERROR)
        throwAbortedTransaction();
    if (!m_pSession->isCached(sql)) {
        if (auto admin = compat::prepareAdminStatement(*this, sql))
            return admin;
    }
    return std::make_unique<PgStatement>(m_pSession, m_pSession->prepare(sql));
}

void PgConnection::begin() {
    // The server only warns about a BEGIN inside a transaction; the caller is told, as an
    // embedded engine tells it.
    if (m_pSession->transactionStatus() == PQTRANS_INERROR)
        throwAbortedTransaction();
    if (inTransaction()) {
        throw SAException(SA_DBMS_API_Error, sqlstateCode("25001"),
                          "25001: there is already a transaction in progress");
    }
    m_pSession->exec("BEGIN");
}

void PgConnection::commit() {
    const PGTransactionStatusType status = m_pSession->transactionStatus();
    if (status == PQTRANS_INERROR)
        throwAbortedTransaction();
    if (status == PQTRANS_UNKNOWN) {
        // The link is gone (or closed): whatever was open was not committed.
        throwConnectionError(m_pSession->conn(), "the connection was lost before the commit");
    }
    if (status != PQTRANS_INTRANS)
        return;
    m_pSession->exec("COMMIT");
}

void PgConnection::rollback() {
    if (!inTransaction())
        return;
    m_pSession->exec("ROLLBACK");
}

bool PgConnection::inTransaction() const {
    const PGTransactionStatusType status = m_pSession->transactionStatus();
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

bool PgConnection::isAlive() {
    if (!m_pSession->isOpen())
        return false;
    PGconn* conn = m_pSession->conn();
    if (PQstatus(conn) != CONNECTION_OK)
        return false;
    if (m_pSession->isStreaming())
        return true;  // rows are arriving
    // A server that ends the session (a restart, an administrator) sends its reason and closes
    // the link: the peer's hang-up tells, and whatever it sent first is read and dropped.
    for (int round = 0; round < 4; ++round) {
        pollfd link{PQsocket(conn), POLLIN | POLLRDHUP, 0};
        if (link.fd < 0)
            return false;
        if (::poll(&link, 1, 0) <= 0)
            break;
        if ((link.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) != 0)
            return false;
        if (PQconsumeInput(conn) == 0)
            return false;
        while (PGnotify* notify = PQnotifies(conn))
            PQfreemem(notify);
        // The reason comes before the hang-up: a session the server is ending is dead already.
        if (m_pSession->endedByServer())
            return false;
    }
    return PQstatus(conn) == CONNECTION_OK;
}

void PgConnection::resetStatements() noexcept {
    if (m_pSession->isOpen())
        m_pSession->resetStatements();
}

std::vector<driver::ColumnInfo> PgConnection::describeTable(const std::string& table) {
    driver::checkStatementText(table);
    return postgresql::describeTable(*m_pSession, table);
}

bool PgConnection::tableExists(const std::string& table) {
    driver::checkStatementText(table);
    return postgresql::tableExists(*m_pSession, table);
}

std::string PgConnection::serverVersion() {
    return postgresql::serverVersion(*m_pSession);
}

std::string PgConnection::unquotedIdentifierCase(const std::string& text) const {
    return postgresql::unquotedIdentifierCase(text);
}

std::string PgConnection::storedTableName(const std::string& table) {
    if (table.empty() || !m_pSession->isOpen())
        return table;
    driver::checkStatementText(table);
    const TableRef ref = findTable(*m_pSession, table);
    return ref.m_nOid != 0 ? ref.m_strName : table;
}

std::string PgConnection::createTableSql(const SATableSchema& schema) {
    return postgresql::createTableSql(schema);
}

std::string PgConnection::dropTableSql(const std::string& table) {
    return postgresql::dropTableSql(storedTableName(table));
}

std::string PgConnection::createIndexSql(const std::string& index, const std::string& table,
                                         const std::vector<std::string>& columns, bool unique,
                                         bool clustered) {
    return postgresql::createIndexSql(index, storedTableName(table), columns, unique, clustered);
}

std::string PgConnection::dropIndexSql(const std::string& index, const std::string& table) {
    return postgresql::dropIndexSql(index, table);
}

}  // namespace sqlapi::postgresql
