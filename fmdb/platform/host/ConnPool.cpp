// The connection pool: slots, lazy idle time-out, liveness check and rollback on release.
#include "ConnPool.h"

#include "HostTrace.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/OrvoCipher.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SecretWipe.h"

using Orvocommon::TRACE_ERROR;
using Orvocommon::TRACE_INFO;

namespace fmhost {
namespace {

using Clock = std::chrono::steady_clock;

// now + wait on the monotonic clock, saturated at the latest time the clock can hold (no
// deadline for the condition), so that a very long wait (ACE_Time_Value::max_time) gives a valid
// deadline instead of an overflow.
Clock::time_point deadlineAfter(const ACE_Time_Value& wait) {
    const Clock::time_point now = Clock::now();
    if (wait <= ACE_Time_Value::zero)
        return now;
    // Whole seconds to spare, less one for the wait's microseconds.
    const auto roomSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count() -
        1;
    if (wait.sec() >= roomSeconds)
        return Clock::time_point::max();
    return now + std::chrono::seconds(wait.sec()) + std::chrono::microseconds(wait.usec());
}

}  // namespace

ConnPool::ConnPool(PoolSettings settings)
    : m_settings(std::move(settings)),
      m_expiryAge(std::chrono::seconds(m_settings.m_nTimeout)),
      m_dataSource(SAString(m_settings.m_strDBName), m_settings.m_eClient) {
    const Clock::time_point now = Clock::now();
    for (unsigned int i = 0; i < m_settings.m_nInit; ++i) {
        Slot& slot = makeSlot();
        open(slot);  // throws: the slots close with the pool
        slot.m_idleSince = now;
        m_vecIdle.push_back(&slot);
    }
}

ConnPool::Slot& ConnPool::makeSlot() {
    auto transaction = std::make_unique<OrvoTransaction>(
        SAPooledConnection(std::make_shared<SAConnection>(m_settings.m_eClient)));
    m_vecIdle.reserve(m_vecSlots.size() + 1);  // so that giving the slot back cannot throw
    m_vecClosed.reserve(m_vecSlots.size() + 1);
    Slot& slot = m_vecSlots.emplace_back();
    transaction->m_pLender = this;
    transaction->m_pLenderRecord = &slot;  // a slot of the deque never moves
    slot.m_pTransaction = std::move(transaction);
    return slot;
}

// Takes no lock, so no other thread may still use the pool. Connections still lent out are
// disconnected too.
ConnPool::~ConnPool() {
    for (Slot& slot : m_vecSlots) {
        if (slot.m_pTransaction)
            slot.m_pTransaction->getConnPtr()->ptr()->Disconnect();
    }
}

void ConnPool::open(Slot& slot) {
    connect(*slot.m_pTransaction->getConnPtr()->ptr());
}

// The connection belongs to the caller: it has no slot, does not count towards m_nMax and does not
// appear in the statistics.
std::unique_ptr<SAConnection> ConnPool::openConnection() {
    auto connection = std::make_unique<SAConnection>(m_settings.m_eClient);
    connect(*connection);
    return connection;
}

void ConnPool::connect(SAConnection& connection) {
    for (const auto& option : m_settings.m_vecOptions) {
        connection.setOption(SAString(option.first), SAString(option.second));
    }
    std::string plain;
    // Declared after the string it wipes, so it runs before that string is destroyed, also when
    // Connect throws. The same holds for the second wiper, which clears the copy in password.
    sqlapi::SecretWiper wipePlain(plain);
    if (!m_settings.m_strSealedPassword.empty()) {
        const int rc = OrvoAESCipher_i::decryptEx(m_settings.m_strSealedPassword, plain);
        if (rc != 0) {
            hostTrace(TRACE_ERROR,
                      "OrvoDBConnPool: the kept password of database %s does not decrypt (%d); "
                      "connecting without one",
                      m_settings.m_strDBName.c_str(), rc);
        }
    }
    SAString password(plain);
    sqlapi::SecretWiper wipePassword(password.str());
    connection.Connect(SAString(m_settings.m_strServiceName), SAString(m_settings.m_strUser),
                       password, m_settings.m_eClient);
}

void ConnPool::collectExpired(std::vector<Slot*>& expired, Clock::time_point now) {
    if (!anyExpired(now))
        return;
    const Clock::time_point limit = now - m_expiryAge;
    std::size_t count = 0;
    const std::size_t surplus = m_vecIdle.size() - m_settings.m_nKeep;
    while (count < surplus && m_vecIdle[count]->m_idleSince <= limit)
        ++count;
    expired.assign(m_vecIdle.begin(), m_vecIdle.begin() + static_cast<std::ptrdiff_t>(count));
    m_vecIdle.erase(m_vecIdle.begin(), m_vecIdle.begin() + static_cast<std::ptrdiff_t>(count));
    m_nClosing += static_cast<unsigned int>(count);
}

void ConnPool::closeExpired(Clock::time_point now) {
    std::vector<Slot*> expired;
    std::vector<SAConnection*> connections;
    {
        Guard guard(m_mutex);
        // Another release may have closed them, or a check-out taken one, since the caller looked.
        collectExpired(expired, now);
        connections.reserve(expired.size());
        for (Slot* slot : expired)
            connections.push_back(slot->m_pTransaction->getConnPtr()->ptr());
    }
    if (expired.empty())
        return;
    for (SAConnection* connection : connections)
        connection->Disconnect();
    hostTrace(TRACE_INFO,
              "OrvoDBConnPool: closed %u connection(s) of database %s idle for %u seconds",
              static_cast<unsigned int>(expired.size()), m_settings.m_strDBName.c_str(),
              m_settings.m_nTimeout);
    {
        Guard guard(m_mutex);
        for (Slot* slot : expired)
            m_vecClosed.push_back(slot);
        m_nClosing -= static_cast<unsigned int>(expired.size());
        m_cond.broadcast();
    }
}

OrvoTransaction* ConnPool::getTransaction(const ACE_Time_Value* wait) {
    Slot* chosen = nullptr;
    bool mustOpen = false;
    {
        Guard guard(m_mutex);
        if (!m_vecIdle.empty()) {
            chosen = m_vecIdle.back();
            m_vecIdle.pop_back();
        } else {
            chosen = takeSlotOrWait(wait, mustOpen);
            if (!chosen)
                return nullptr;
        }
        ++m_nCheckouts;
        chosen->m_bInUse.store(true, std::memory_order_relaxed);
        ++m_nInUse;
    }
    Slot& slot = *chosen;
    try {
        if (mustOpen)
            open(slot);
        else if (!slot.m_pTransaction->getConnPtr()->ptr()->isAlive())
            reopenDead(slot);
    } catch (const SAException&) {
        giveBackUnopened(slot);
        throw;
    }
    return slot.m_pTransaction.get();
}

ConnPool::Slot* ConnPool::takeSlotOrWait(const ACE_Time_Value* wait, bool& mustOpen) {
    Clock::time_point deadline;
    bool haveDeadline = false;
    bool waited = false;
    Clock::time_point waitStart;
    // Counts the wait that ends now into the totals; the caller holds m_mutex.
    auto endWait = [&]() {
        if (!waited)
            return;
        const auto waitedUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - waitStart).count();
        if (static_cast<unsigned long long>(waitedUs) > m_nLongestWaitUs)
            m_nLongestWaitUs = static_cast<unsigned long long>(waitedUs);
    };
    // Marks the caller as waiting around one wait on m_cond; the caller holds m_mutex.
    auto beginWait = [&]() {
        if (!waited) {
            waited = true;
            waitStart = Clock::now();
            ++m_nWaits;
        }
        ++m_nWaiting;
    };
    Slot* chosen = nullptr;
    for (;;) {
        if (!m_vecIdle.empty()) {
            chosen = m_vecIdle.back();
            m_vecIdle.pop_back();
            break;
        }
        if (!m_vecClosed.empty()) {
            chosen = m_vecClosed.back();
            m_vecClosed.pop_back();
            mustOpen = true;
            break;
        }
        if (m_vecSlots.size() < m_settings.m_nMax) {
            chosen = &makeSlot();
            mustOpen = true;
            break;
        }
        if (!wait) {
            beginWait();
            m_cond.wait(m_mutex);
            --m_nWaiting;
            continue;
        }
        if (!haveDeadline) {
            deadline = deadlineAfter(*wait);
            haveDeadline = true;
        }
        beginWait();
        const bool timedOut = !m_cond.waitUntil(m_mutex, deadline);
        --m_nWaiting;
        if (timedOut) {
            // Time is up: take what came with the last wake-up, else give up.
            if (!m_vecIdle.empty() || !m_vecClosed.empty() || m_vecSlots.size() < m_settings.m_nMax)
                continue;
            endWait();
            ++m_nTimeouts;
            return nullptr;
        }
    }
    endWait();
    return chosen;
}

void ConnPool::reopenDead(Slot& slot) {
    hostTrace(TRACE_ERROR, "OrvoDBConnPool: a connection of database %s is dead; reopening it",
              m_settings.m_strDBName.c_str());
    slot.m_pTransaction->getConnPtr()->ptr()->Disconnect();
    open(slot);
    Guard guard(m_mutex);
    ++m_nReplaced;
}

void ConnPool::giveBackUnopened(Slot& slot) {
    slot.m_pTransaction->getConnPtr()->ptr()->Disconnect();
    Guard guard(m_mutex);
    slot.m_bInUse.store(false, std::memory_order_relaxed);
    --m_nInUse;
    m_vecClosed.push_back(&slot);
    m_cond.signal();
}

void ConnPool::releaseTransaction(const OrvoTransaction& transaction) {
    if (transaction.m_pLender != this) {
        hostTrace(TRACE_ERROR,
                  "OrvoDBConnPool: release of a transaction that database %s did not lend",
                  m_settings.m_strDBName.c_str());
        return;
    }
    Slot& slot = *static_cast<Slot*>(transaction.m_pLenderRecord);
    // Exactly one release of a lending wins the exchange, also when two threads release it at
    // once; any other is a release twice. The slot is in neither free list until the winner puts
    // it there, so no other thread reaches its connection meanwhile.
    if (!slot.m_bInUse.exchange(false, std::memory_order_acq_rel)) {
        hostTrace(TRACE_ERROR, "OrvoDBConnPool: a transaction of database %s was released twice",
                  m_settings.m_strDBName.c_str());
        return;
    }

    // Statements the user left running (a reader kept between fetches) would keep their snapshot
    // and locks for the next user.
    SAConnection* connection = slot.m_pTransaction->getConnPtr()->ptr();
    connection->ResetStatements();
    if (connection->isInTransaction()) {
        try {
            connection->Rollback();
            hostTrace(TRACE_INFO,
                      "OrvoDBConnPool: rolled back a transaction left open on database %s",
                      m_settings.m_strDBName.c_str());
        } catch (SAException& e) {
            hostTrace(TRACE_ERROR,
                      "OrvoDBConnPool: rollback on release failed on database %s, closing the "
                      "connection: %s",
                      m_settings.m_strDBName.c_str(), DBExeptionToStr(e).c_str());
            connection->Disconnect();
        }
    }
    const bool stillOpen = connection->isConnected();

    // The stamp of an idle slot serves its time-out only.
    const Clock::time_point now = m_settings.m_nTimeout != 0 ? Clock::now() : Clock::time_point();
    bool anyToClose = false;
    {
        Guard guard(m_mutex);
        --m_nInUse;
        if (stillOpen) {
            slot.m_idleSince = now;
            m_vecIdle.push_back(&slot);
        } else {
            m_vecClosed.push_back(&slot);
        }
        anyToClose = anyExpired(now);
        if (m_nWaiting > 0)  // counted under m_mutex before every wait
            m_cond.signal();
    }
    if (anyToClose)
        closeExpired(now);
}

unsigned int ConnPool::getCurrentTransCount() {
    Guard guard(m_mutex);
    return m_nInUse;
}

unsigned int ConnPool::openCount() const {
    // The caller holds m_mutex. With 5 slots, 1 closed and 1 being closed the result is 3, which
    // equals idle plus in use; a slot still connecting counts as open.
    return static_cast<unsigned int>(m_vecSlots.size() - m_vecClosed.size()) - m_nClosing;
}

unsigned int ConnPool::getOpenConnectionCount() {
    Guard guard(m_mutex);
    return openCount();
}

OrvoDBConnPoolStats ConnPool::getStatistics() {
    OrvoDBConnPoolStats stats;
    Guard guard(m_mutex);
    stats.m_nOpen = openCount();
    stats.m_nLent = m_nInUse;
    stats.m_nIdle = static_cast<unsigned int>(m_vecIdle.size());
    stats.m_nWaiting = m_nWaiting;
    stats.m_nCheckouts = m_nCheckouts;
    stats.m_nWaits = m_nWaits;
    stats.m_nTimeouts = m_nTimeouts;
    stats.m_nLongestWaitUs = m_nLongestWaitUs;
    stats.m_nReplaced = m_nReplaced;
    return stats;
}

}  // namespace fmhost
