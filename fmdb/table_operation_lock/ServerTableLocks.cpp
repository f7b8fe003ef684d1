// The server side of database-scope table locks: keys, lock sessions, advisory lock and unlock.
#include "fmdb/table_operation_lock/ServerTableLocks.h"

#include <ace/Guard_T.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "fmdb/common/DBErrorText.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/OrvoDBConnPool.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace {

// The unique keys of the tables, ascending: the one order every process takes them in.
std::vector<long long> sortedKeys(const std::vector<std::string>& tables) {
    std::vector<long long> keys;
    keys.reserve(tables.size());
    for (const std::string& table : tables)
        keys.push_back(ServerTableLocks::keyOf(table));
    // With one common order, two processes that want the same two tables meet at the first key,
    // and neither can hold one while waiting for the other.
    std::sort(keys.begin(), keys.end());
    // unique() drops neighbours only, hence the sort first. PostgreSQL counts repeated advisory
    // locks of a session, so a key locked twice would stay locked after its one unlock.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Runs "select <function>(<key>)"; the key is a number, so the text is the library's own.
void runLockFunction(SAConnection& connection, const char* function, long long key) {
    SACommand command(&connection,
                      SAString("select " + std::string(function) + "(" + std::to_string(key) + ")"),
                      SA_CmdSQLStmt);
    command.Execute();
    // The rows are read to the end so that this statement is finished before the connection runs
    // the next one.
    while (command.FetchNext()) {
    }
}

// Whether the connection reaches the server through a transaction pooler (the server entry's
// pooler = transaction), which lends the server session only for the length of a transaction.
bool behindTransactionPooler(const SAConnection& connection) {
    std::string pooler = connection.Option("pooler").str();
    for (char& c : pooler)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return pooler == "transaction";
}

}  // namespace

std::atomic<std::size_t> ServerTableLocks::m_nHeld{0};

ServerTableLocks& ServerTableLocks::instance() {
    // The object is not deleted, so a release made late in the process's shutdown still finds it.
    static ServerTableLocks* const locks = new ServerTableLocks();
    return *locks;
}

long long ServerTableLocks::keyOf(const std::string& table) {
    // Every process on every host must get the same key for a name, so this is the fixed 64-bit
    // FNV-1a hash and not std::hash, whose values may differ between builds. After a change here,
    // old and new processes would lock different keys for one table.
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : table) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    // PostgreSQL takes the key as a signed 64-bit number, so hashes from 2^63 upwards become
    // negative keys.
    return static_cast<long long>(hash);
}

void ServerTableLocks::lock(const std::vector<std::string>& tables, unsigned long epoch) {
    const std::vector<long long> keys = sortedKeys(tables);
    if (keys.empty())
        return;
    std::shared_ptr<Session> session = takeSession();
    try {
        SAConnection& connection = *session->m_pConnection;
        // Behind a transaction pooler a session-level lock would stay on a server session that
        // other clients then get: the keys are taken inside a transaction held open on the lock
        // session, which keeps its server session, and go with the transaction's end.
        const bool inTransaction = behindTransactionPooler(connection);
        if (inTransaction)
            connection.BeginTrans();
        for (long long key : keys)
            runLockFunction(connection,
                            inTransaction ? "pg_advisory_xact_lock" : "pg_advisory_lock", key);
    } catch (SAException&) {
        // Ending the session frees whatever part of the set it took.
        session->m_pConnection->Disconnect();
        throw;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    for (long long key : keys)
        m_mapHeld[key] = Hold{session, epoch};
    session->m_nKeys = keys.size();
    m_nHeld.store(m_mapHeld.size(), std::memory_order_release);
}

void ServerTableLocks::unlock(const std::vector<std::string>& tables,
                              unsigned long epoch) noexcept {
    std::vector<std::pair<long long, std::shared_ptr<Session>>> held;
    {
        ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
        for (long long key : sortedKeys(tables)) {
            auto it = m_mapHeld.find(key);
            if (it == m_mapHeld.end() || (epoch != 0 && it->second.m_nEpoch != epoch))
                continue;
            held.emplace_back(key, std::move(it->second.m_pSession));
            m_mapHeld.erase(it);
        }
        m_nHeld.store(m_mapHeld.size(), std::memory_order_release);
    }
    std::vector<std::shared_ptr<Session>> freed;
    for (auto& [key, session] : held) {
        SAConnection& connection = *session->m_pConnection;
        bool last = false;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
            last = --session->m_nKeys == 0;
        }
        try {
            // A key taken in a transaction is freed with the whole acquisition, when its last
            // key goes (one of a set freed alone stays held on the server until then).
            if (connection.isConnected() && !behindTransactionPooler(connection))
                runLockFunction(connection, "pg_advisory_unlock", key);
            else if (connection.isConnected() && last)
                connection.Commit();
        } catch (SAException& e) {
            // The lock went with the session, or goes now that the session is closed.
            Orvofmdb::logDBError(e, "KTFMTableOperationLockManager::release");
            connection.Disconnect();
        }
        if (last)
            freed.push_back(session);
    }
    for (std::shared_ptr<Session>& session : freed)
        giveBack(std::move(session));
}

std::shared_ptr<ServerTableLocks::Session> ServerTableLocks::takeSession() {
    for (;;) {
        std::shared_ptr<Session> session;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
            if (m_vecIdle.empty())
                break;
            session = std::move(m_vecIdle.back());
            m_vecIdle.pop_back();
        }
        // Checked as the pool checks its connections: one dead after a failover is dropped.
        if (session->m_pConnection->isAlive())
            return session;
    }
    // Held while the pool is asked, so that a destroy() meanwhile does not free the maintainer.
    const Orvofmdb::CDBMaintainHold maintainer;
    OrvoDBConnPool* pool = maintainer->GetDBPool();
    if (pool == nullptr)
        throw SAException(SA_Library_Error, 0, "no connection pool for the server's table locks");
    auto session = std::make_shared<Session>();
    session->m_pConnection = pool->openConnection();
    return session;
}

void ServerTableLocks::giveBack(std::shared_ptr<Session> session) noexcept {
    if (!session->m_pConnection->isConnected())
        return;
    ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
    // A session beyond the limit is not kept and goes with its last pointer when unlock() returns.
    if (m_vecIdle.size() < kIdleSessions)
        m_vecIdle.push_back(std::move(session));
}
