// SAConnection: the session with a database through the driver its client type is served by.
#include "fmdb/platform/sqlapi/SAConnection.h"

#include <atomic>
#include <cstdio>

#include "fmdb/platform/sqlapi/KeptCommands.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace {

// The source of keptCommandsGeneration: never 0, never the same twice in a process.
std::atomic<unsigned long> g_nextKeptGeneration{1};

}  // namespace

SAConnection::SAConnection() = default;

SAConnection::SAConnection(SAClient_t client) : m_eClient(client) {}

SAConnection::~SAConnection() {
    m_pKeptCommands.reset();  // their statements go back to the session before it closes
}

// Takes effect at the next Connect; a session already open keeps the driver it was opened with.
void SAConnection::setClient(SAClient_t client) {
    m_eClient = client;
}

// Options reach the driver only as the copy Connect makes, so a change made while connected waits
// for the next Connect. Setting a name again replaces its value.
void SAConnection::setOption(const SAString& name, const SAString& value) {
    m_mapOptions[name.str()] = value.str();
}

SAString SAConnection::Option(const SAString& name) const {
    auto it = m_mapOptions.find(name.str());
    return it != m_mapOptions.end() ? SAString(it->second) : SAString();
}

// Finds the driver for the client type, opens a session with it, then swaps that session in. If no
// driver is found or connect throws, the old session, its kept commands and the serial stay as
// they were.
void SAConnection::Connect(const SAString& database, const SAString& user, const SAString& password,
                           SAClient_t client) {
    // The type given here is remembered even when this attempt fails, so a later Connect without
    // one uses it.
    if (client != SA_Client_NotSpecified)
        m_eClient = client;
    std::shared_ptr<sqlapi::driver::Driver> driver =
        sqlapi::driver::Registry::instance().find(m_eClient);
    if (!driver) {
        char text[96];
        std::snprintf(text, sizeof text, "no driver serves client type %d",
                      static_cast<int>(m_eClient));
        const std::string reason =
            sqlapi::driver::Registry::instance().unavailableReason(m_eClient);
        throw SAException(SA_Library_Error, 0, reason.empty() ? text : text + (": " + reason));
    }
    sqlapi::driver::ConnectParams params;
    params.m_strDatabase = database.str();
    params.m_strUser = user.str();
    params.m_strPassword = password.str();
    params.m_eClient = m_eClient;
    params.m_mapOptions = m_mapOptions;
    // The new session replaces an open one only once it is open.
    std::unique_ptr<sqlapi::driver::Connection> session = driver->connect(params);
    // Kept commands hold statements of the old session, so they must go before the assignment
    // below destroys it.
    m_pKeptCommands.reset();
    // 0 means no command has been kept in this session; the global counter starts at 1.
    m_nKeptGeneration = 0;
    m_pDriverConnection = std::move(session);
    // Counts successful Connects only; Disconnect leaves it unchanged.
    ++m_nSessionSerial;
}

void SAConnection::Disconnect() {
    m_pKeptCommands.reset();
    m_nKeptGeneration = 0;
    m_pDriverConnection.reset();
}

bool SAConnection::isAlive() const {
    return m_pDriverConnection != nullptr && m_pDriverConnection->isAlive();
}

void SAConnection::BeginTrans() {
    driverConnection().begin();
}

void SAConnection::Commit() {
    driverConnection().commit();
}

void SAConnection::Rollback() {
    // A closed session has nothing left to undo, so a clean-up path may always call this.
    if (m_pDriverConnection)
        m_pDriverConnection->rollback();
}

bool SAConnection::isInTransaction() const {
    return m_pDriverConnection != nullptr && m_pDriverConnection->inTransaction();
}

void SAConnection::ResetStatements() noexcept {
    if (m_pDriverConnection)
        m_pDriverConnection->resetStatements();
}

// Turns a closed connection into an SAException for its callers. The reference is valid until
// Disconnect or the next successful Connect.
sqlapi::driver::Connection& SAConnection::driverConnection() const {
    if (!m_pDriverConnection)
        throw SAException(SA_Library_Error, 0, "the connection is not open");
    return *m_pDriverConnection;
}

SAString SAConnection::unquotedIdentifierCase(const SAString& text) const {
    return SAString(driverConnection().unquotedIdentifierCase(text.str()));
}

SACommand& SAConnection::keptCommand(const SAString& text) {
    if (!m_pKeptCommands)
        m_pKeptCommands = std::make_unique<sqlapi::KeptCommands>();
    bool made = false;
    SACommand& command = m_pKeptCommands->find(this, text, made);
    // A new number is drawn only when find made a command; reusing one keeps the number. Two made
    // in a row on different connections get, say, 1 and 2. Relaxed order is enough because only
    // uniqueness matters.
    if (made)
        m_nKeptGeneration = g_nextKeptGeneration.fetch_add(1, std::memory_order_relaxed);
    return command;
}
