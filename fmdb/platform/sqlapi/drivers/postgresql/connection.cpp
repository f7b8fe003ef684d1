// The PostgreSQL connection: connecting, preparing statements, transactions, liveness, catalog
// and DDL.
#include "fmdb/platform/sqlapi/drivers/postgresql/connection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>  // program_invocation_short_name
#include <climits>
#include <cstdlib>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/catalog.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/ddl.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/error.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/statement.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/tls.h"

namespace sqlapi::postgresql {

namespace {

constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDefaultKeepaliveMs = 30000;
constexpr int kKeepaliveProbes = 3;
// The longest keepalive idle time the system takes (TCP_KEEPIDLE, seconds).
constexpr long kLongestKeepaliveMs = 32767L * 1000;

std::string option(const driver::ConnectParams& params, const char* name) {
    auto it = params.m_mapOptions.find(name);
    return it != params.m_mapOptions.end() ? it->second : std::string();
}

// A whole number of milliseconds from 0 to most, or fallback when the option is missing or empty.
long millisecondsOption(const driver::ConnectParams& params, const char* name, long fallback,
                        long most = INT_MAX) {
    const std::string text = option(params, name);
    if (text.empty())
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0) {
        throw SAException(SA_Library_Error, 0,
                          SAString(std::string("the option ") + name +
                                   " must be a whole number of milliseconds"));
    }
    if (value > most) {
        throw SAException(SA_Library_Error, 0,
                          SAString(std::string("the option ") + name + " must be at most " +
                                   std::to_string(most) + " milliseconds"));
    }
    return value;
}

// A comma-separated list of hosts or ports with the blanks around each entry taken out, as an
// operator writes "h1, h2" (libpq would take " h2" for a host name).
std::string listOption(const driver::ConnectParams& params, const char* name) {
    const std::string text = option(params, name);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string entry =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t first = entry.find_first_not_of(" \t");
        if (first != std::string::npos)
            out += entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
        if (comma == std::string::npos)
            break;
        out += ',';
        start = comma + 1;
    }
    return out;
}

Pooler poolerOption(const driver::ConnectParams& params) {
    std::string text = option(params, "pooler");
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.empty() || text == "none")
        return Pooler::None;
    if (text == "session")
        return Pooler::Session;
    if (text == "transaction")
        return Pooler::Transaction;
    throw SAException(SA_Library_Error, 0,
                      "the option pooler must be none, session or transaction");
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

// What the connection sets on its server session once connected. Nothing but libpq's own
// parameters goes into the startup packet, which a pooler checks against a short list.
struct SessionSettings {
    std::string m_strClientKeepalives;  // libpq's parameters, empty for the system's
    std::string m_strIdle, m_strInterval, m_strCount, m_strUserTimeout;
    std::string m_strSet;  // the SET statements sent after connecting
};

SessionSettings sessionSettings(const driver::ConnectParams& params, Pooler pooler) {
    const long statementMs = millisecondsOption(params, "statementTimeoutMs", -1);
    const long keepaliveMs =
        millisecondsOption(params, "keepaliveMs", kDefaultKeepaliveMs, kLongestKeepaliveMs);
    SessionSettings settings;
    // Literals are built by doubling quotes: a backslash must stay an ordinary character
    // whatever the database's default (a pooler keeps this setting per client).
    settings.m_strSet = "SET standard_conforming_strings = on";
    if (statementMs >= 0) {
        // A transaction pooler hands each transaction to any server session: a session setting
        // would reach other clients and leave this one.
        if (pooler == Pooler::Transaction) {
            throw SAException(SA_Library_Error, 0,
                              "the option statementTimeoutMs cannot be kept behind a transaction "
                              "pooler (pooler = transaction): set statement_timeout on the "
                              "server's role or database instead");
        }
        settings.m_strSet += "; SET statement_timeout = " + std::to_string(statementMs);
    }
    // A peer that vanishes without a word (a host lost, a link cut) is found within about twice
    // keepaliveMs on both ends: the client fails its waiting statement, and the server ends the
    // session, freeing its locks. Silence first, then kKeepaliveProbes probes a third of it apart;
    // data unacknowledged for twice keepaliveMs ends the link too. 0 leaves the system's settings.
    // Behind a pooler the server's peer is the pooler, whose own settings watch that link.
    if (keepaliveMs > 0) {
        const long idleSeconds = (keepaliveMs + 999) / 1000;
        settings.m_strClientKeepalives = "1";
        settings.m_strIdle = std::to_string(idleSeconds);
        settings.m_strInterval = std::to_string(std::max(1L, idleSeconds / kKeepaliveProbes));
        settings.m_strCount = std::to_string(kKeepaliveProbes);
        settings.m_strUserTimeout = std::to_string(2 * keepaliveMs);
        if (pooler == Pooler::None) {
            settings.m_strSet += "; SET tcp_keepalives_idle = " + settings.m_strIdle +
                                 "; SET tcp_keepalives_interval = " + settings.m_strInterval +
                                 "; SET tcp_keepalives_count = " + settings.m_strCount +
                                 "; SET tcp_user_timeout = " + settings.m_strUserTimeout;
        }
    }
    return settings;
}

ConnectionHandle connectServer(const driver::ConnectParams& params,
                               const SessionSettings& settings) {
    if (params.m_strDatabase.empty())
        throw SAException(SA_Library_Error, 0, "no PostgreSQL database name given");
    const long connectMs = millisecondsOption(params, "connectTimeoutMs", kDefaultConnectTimeoutMs);
    const std::string host = listOption(params, "serverName");
    const std::string port = listOption(params, "serverPort");
    // TLS: libpq's own keys, taken as given (file paths as the process sees them).
    const std::string sslmode = option(params, "sslmode");
    const std::string sslrootcert = option(params, "sslrootcert");
    const std::string sslcert = option(params, "sslcert");
    const std::string sslkey = option(params, "sslkey");
    const std::string sslcrl = option(params, "sslcrl");
    // libpq counts whole seconds; 0 would mean "wait forever".
    const std::string connectSeconds =
        std::to_string(connectMs == 0 ? 0 : (connectMs + 999) / 1000);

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
    add("sslrootcert", sslrootcert);
    add("sslcert", sslcert);
    add("sslkey", sslkey);
    add("sslcrl", sslcrl);
    add("connect_timeout", connectSeconds);
    add("client_encoding", encoding);
    add("application_name", application);
    add("target_session_attrs", sessionAttrs);
    add("keepalives", settings.m_strClientKeepalives);
    add("keepalives_idle", settings.m_strIdle);
    add("keepalives_interval", settings.m_strInterval);
    add("keepalives_count", settings.m_strCount);
    add("tcp_user_timeout", settings.m_strUserTimeout);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: the database name is a name, never a connection string of its own.
    ConnectionHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
    if (!conn)
        throw SAException(SA_DBMS_API_Error, 0, "libpq could not allocate a connection");
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throwConnectionError(conn.get(), "the server refused the connection",
                             certificateRefusalDetail(conn.get(), sslrootcert, sslcrl,
                                                      static_cast<int>((connectMs + 999) / 1000)));
    }
    return conn;
}

std::shared_ptr<Session> openSession(const driver::ConnectParams& params) {
    const Pooler pooler = poolerOption(params);
    const SessionSettings settings = sessionSettings(params, pooler);
    auto session = std::make_shared<Session>(connectServer(params, settings), pooler);
    session->exec(settings.m_strSet);
    return session;
}

}  // namespace

PgConnection::PgConnection(const driver::ConnectParams& params) : m_pSession(openSession(params)) {}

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
    m_pSession->conn();  // throws once closed
    endOpenBatch(driver::batchEndText(driver::BatchEnd::Commit));
    // The rest of an open cursor may carry an error that has aborted the transaction.
    m_pSession->quiesce();
    const PGTransactionStatusType status = m_pSession->transactionStatus();
    if (status == PQTRANS_INERROR)
        throwAbortedTransaction();
    if (status == PQTRANS_UNKNOWN) {
        // The link is gone (or closed): whatever was open was not committed.
        throwConnectionError(m_pSession->conn(), "the connection was lost before the commit");
    }
    if (status != PQTRANS_INTRANS)
        return;
    m_pSession->commitTransaction();
}

void PgConnection::rollback() {
    if (!m_pSession->isOpen())
        return;
    endOpenBatch(driver::batchEndText(driver::BatchEnd::Rollback));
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
    // The server's word that it ends the session may have been read by an earlier call (a
    // cursor dropped, an earlier check) while its hang-up is still on the way.
    if (m_pSession->endedByServer())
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
    if (!m_pSession->isOpen())
        return;
    m_pSession->resetStatements();  // first, so that the batch's undo waits for no cursor
    endOpenBatch(driver::batchEndText(driver::BatchEnd::Reset));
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
    driver::checkStatementText(table);
    if (table.empty() || !m_pSession->isOpen())
        return unquotedIdentifierCase(table);
    const TableRef ref = findTable(*m_pSession, table);
    return ref.m_nOid != 0 ? ref.m_strName : unquotedIdentifierCase(table);
}

std::string PgConnection::createTableSql(const SATableSchema& schema) {
    SATableSchema stored;
    stored.SetTableName(unquotedIdentifierCase(schema.TableName().str()));
    for (SAColumn column : schema.Columns()) {
        column.m_strName = unquotedIdentifierCase(column.m_strName.str());
        stored.AppendColumn(column);
    }
    for (const SAString& key : schema.Keys())
        stored.AppendOneKey(unquotedIdentifierCase(key.str()));
    return postgresql::createTableSql(stored);
}

std::string PgConnection::dropTableSql(const std::string& table) {
    return postgresql::dropTableSql(storedTableName(table));
}

std::string PgConnection::createIndexSql(const std::string& index, const std::string& table,
                                         const std::vector<std::string>& columns, bool unique,
                                         bool clustered) {
    std::vector<std::string> stored;
    stored.reserve(columns.size());
    for (const std::string& column : columns)
        stored.push_back(unquotedIdentifierCase(column));
    return postgresql::createIndexSql(unquotedIdentifierCase(index), storedTableName(table), stored,
                                      unique, clustered);
}

std::string PgConnection::dropIndexSql(const std::string& index, const std::string& table) {
    if (index.empty() || !m_pSession->isOpen())
        return postgresql::dropIndexSql(unquotedIdentifierCase(index), table);
    driver::checkStatementText(index);
    return postgresql::dropIndexSql(storedIndexName(*m_pSession, index), table);
}

}  // namespace sqlapi::postgresql
