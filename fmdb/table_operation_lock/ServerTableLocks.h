// ServerTableLocks: the server's advisory locks that the table operation locks also hold in
// database scope, kept on lock sessions of this process.
//
// In database scope (CDBMaintain::tableLockScopeInForce) every table that the lock manager marks
// held is also locked on the database server with the session-level advisory lock of its key, so
// the holders in every process on every host sharing the database are ordered, not only the
// threads of one process. The manager calls lock() after its own mark and unlock() before it
// clears the mark; nothing else calls this class.
//
// Where a server lock lives: on a lock session, a connection of its own opened with the pool's
// settings (OrvoDBConnPool::openConnection) and outside the pool, so a holder that also holds a
// pooled transaction (every library operation does while it awaits a table) can never starve
// the pool. One acquisition (one table, or one set) holds its keys on one session for as long as
// it holds the tables; sessions freed are kept for reuse, at most kIdleSessions of them. The cost:
// one server connection per acquisition held at the same moment in the process (plus the idle
// ones), two round trips (lock, unlock) per table and holding, and a connection to open when no
// idle session is left.
//
// Order: the keys of one acquisition are taken one by one in ascending key order, so sets cannot
// deadlock across processes; within the process the manager's all-or-nothing mark comes first,
// so two threads of one process never wait for each other on the server.
//
// Behind a transaction pooler (the server entry's pooler = transaction) a session-level lock
// would stay on a server session that the pooler then lends to other clients: there an
// acquisition begins a transaction on its lock session and takes transaction-level advisory
// locks, which the pooler cannot share (it keeps the server session for the open transaction) and
// which go with the commit when the acquisition's last table is released; a table of a set freed
// alone stays locked on the server until then. A holder lost mid-transaction makes the pooler
// close that server session, which frees its locks.
//
// A dead holder frees its locks with its session: the server drops a session's advisory locks
// when its connection ends (a process killed at once; a host or link lost within about twice the
// server entry's keepaliveMs, which the lock sessions get with the pool's other options). A
// server wait is bounded by the server entry's statementTimeoutMs when it has one, else it lasts
// as long as the holder holds.
//
// Threads: any; m_mutex guards m_mapHeld, m_vecIdle and the key counts of the sessions; a session
// is used by the thread holding its tables, never by two at once. Errors: lock() throws
// SAException (no pool, the server unreachable, the wait cancelled) and then holds no server lock
// of that acquisition; unlock() throws nothing: a session whose unlock fails is closed, which
// frees its locks on the server.
#pragma once

#include <ace/Thread_Mutex.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/db_maintain/CDBMaintain.h"

class SAConnection;

class ServerTableLocks {
public:
    static constexpr std::size_t kIdleSessions = 4;

    // Made on first use and never destroyed, so no session closes after its driver is gone.
    static ServerTableLocks& instance();
    // Whether an acquisition made now takes server locks.
    static bool active() {
        return Orvofmdb::CDBMaintain::tableLockScopeInForce() ==
               Orvofmdb::TABLE_LOCK_SCOPE_DATABASE;
    }
    // The advisory-lock key of a table: FNV-1a (64 bits) over the bytes of its name, as the
    // server's signed bigint. It depends on nothing but the name, so every process and host
    // computes the same key; names are compared byte by byte, as the manager compares them.
    static long long keyOf(const std::string& table);

    // Takes the server locks of the tables (each key once, ascending), waiting while another
    // session holds one; epoch is the manager's epoch of the acquisition. Throws SAException,
    // holding none of them.
    void lock(const std::vector<std::string>& tables, unsigned long epoch);
    // Frees those of the tables that this process holds on the server, whoever took them: all of
    // them for epoch 0, else only those taken in epoch (as the manager frees its marks).
    void unlock(const std::vector<std::string>& tables, unsigned long epoch) noexcept;
    // Whether the process holds any server lock (so a release must ask). Answered without
    // making the instance, which holds none until it is made.
    static bool holdsAny() { return m_nHeld.load(std::memory_order_acquire) != 0; }

    ServerTableLocks(const ServerTableLocks&) = delete;
    ServerTableLocks& operator=(const ServerTableLocks&) = delete;

private:
    struct Session {
        std::unique_ptr<SAConnection> m_pConnection;
        std::size_t m_nKeys = 0;  // keys held on it; m_mutex
    };

    ServerTableLocks() = default;
    ~ServerTableLocks() = default;

    // An idle session that is still alive, else a new one; throws SAException.
    std::shared_ptr<Session> takeSession();
    // Keeps a session that holds nothing for reuse, or closes it.
    void giveBack(std::shared_ptr<Session> session) noexcept;

    ACE_Thread_Mutex m_mutex;
    struct Hold {
        std::shared_ptr<Session> m_pSession;
        unsigned long m_nEpoch = 0;  // the manager's epoch of the acquisition
    };

    std::map<long long, Hold> m_mapHeld;  // key -> the session holding it
    std::vector<std::shared_ptr<Session>> m_vecIdle;
    // m_mapHeld.size() of the one instance, read without m_mutex; static, so that a release
    // learns that nothing is held without the instance's guarded first-use test.
    static std::atomic<std::size_t> m_nHeld;
};
