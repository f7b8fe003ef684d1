// The pool behind OrvoDBConnPool (private to libfmhost).
//
// Every connection of a pool lives in a slot; a slot is made when the pool first needs one more
// connection (never more than `max`) and keeps its OrvoTransaction and SAConnection for the
// pool's life, so handing an existing slot out allocates nothing, and a large `max` costs nothing
// until it is used. A free slot is idle (connection open) or closed. getTransaction takes the idle
// slot used last, else opens a closed one, else makes a new slot, else waits on m_cond; it checks
// the connection (SAConnection::isAlive) and reopens a dead one before handing it out.
// releaseTransaction resets the statements still running on the connection
// (SAConnection::ResetStatements), rolls back a transaction left open (a connection whose
// rollback fails is closed) and makes the slot idle again. Idle connections above `keep` that have
// been idle for `timeout` seconds are closed lazily, on the next releaseTransaction, which reads
// the clock anyway for the slot it makes idle (a timeout of 0 closes none, and its releases read
// no clock); a check-out reads no clock. `keep` is a floor for closing, not a number of
// connections opened ahead of use. A wait of zero or less does not wait; a null wait waits until a
// slot becomes free, and so does a wait whose deadline lies beyond what the clock can hold (the
// deadline is saturated). A wake-up of any kind, a spurious one too, makes the loop look at the
// free slots again; a wait that ended at its deadline gives up unless a slot came with it.
// Opening, checking, rolling back and closing run outside the lock, on a slot that no other thread
// can reach meanwhile.
//
// Figures: getStatistics reads the counts and the totals (check-outs, waits, time-outs, the
// longest wait, dead connections replaced) under m_mutex; keeping them costs a few additions
// under the lock getTransaction takes anyway.
//
// Locks: m_mutex guards the slot list (it grows while others use the pool; a slot stays where it
// is, so the free lists name slots by address), the slot states, the free lists and
// the counters; m_cond (on m_mutex, monotonic clock) wakes waiters when a slot becomes free. Both
// are the OS layer's light lock and condition: a check-out and a return each take m_mutex once,
// and uncontended that is a few inline instructions rather than two calls into the thread
// library. A lent transaction names its own slot, so releaseTransaction finds it without the lock
// and takes the lock once, to make the slot free. The password is kept only as the cipher's output
// and decrypted for the moment of each Connect.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fmdb/platform/host/OrvoDBConnPool.h"
#include "fmdb/platform/os/LightCondition.h"
#include "fmdb/platform/os/LightMutex.h"
#include "fmdb/platform/sqlapi/SAEnums.h"

namespace fmhost {

struct PoolSettings {
    std::string m_strDBName;
    std::string m_strServiceName;
    std::string m_strUser;
    std::string m_strSealedPassword;  // OrvoAESCipher::encryptEx output, empty for no password
    std::string m_strTypeText;
    SAClient_t m_eClient = SA_Client_NotSpecified;
    std::vector<std::pair<std::string, std::string>> m_vecOptions;  // SAConnection::setOption
    unsigned int m_nMax = 1;
    unsigned int m_nInit = 0;
    unsigned int m_nKeep = 0;
    unsigned int m_nTimeout = 0;  // seconds
};

class ConnPool final : public OrvoDBConnPool {
public:
    // Opens m_nInit connections; throws SAException when one cannot be opened (and
    // std::bad_alloc). m_nMax must be at least 1, m_nInit and m_nKeep at most m_nMax.
    explicit ConnPool(PoolSettings settings);
    ~ConnPool() override;
    ConnPool(const ConnPool&) = delete;
    ConnPool& operator=(const ConnPool&) = delete;

    OrvoTransaction* getTransaction(const ACE_Time_Value* wait) override;
    void releaseTransaction(const OrvoTransaction& transaction) override;
    SADataSource* getDatabase() override { return &m_dataSource; }
    unsigned int getCurrentTransCount() override;
    unsigned int getOpenConnectionCount() override;
    std::unique_ptr<SAConnection> openConnection() override;
    OrvoDBConnPoolStats getStatistics() override;

private:
    using Clock = fmos::LightCondition::Clock;
    using Guard = std::lock_guard<fmos::LightMutex>;

    struct Slot {
        std::unique_ptr<OrvoTransaction> m_pTransaction;
        // Set under m_mutex when the slot is lent; releaseTransaction clears it, without the
        // lock, by an exchange that only one release of a lending can win.
        std::atomic<bool> m_bInUse{false};
        Clock::time_point m_idleSince;
    };

    // Makes a new closed slot and returns it; caller holds m_mutex and has checked that
    // fewer than m_nMax slots exist.
    Slot& makeSlot();
    // With no idle slot: a closed slot or a new one (mustOpen set), else one that becomes free
    // within wait (see getTransaction); null when the wait ends without one. Caller holds m_mutex.
    Slot* takeSlotOrWait(const ACE_Time_Value* wait, bool& mustOpen);
    // Closes and opens again the dead connection of a slot just lent, and counts it; throws
    // SAException. Caller does not hold m_mutex.
    void reopenDead(Slot& slot);
    // Makes a slot just lent whose connection could not be opened closed and free again; caller
    // does not hold m_mutex.
    void giveBackUnopened(Slot& slot);
    // Opens the slot's connection; throws SAException.
    void open(Slot& slot);
    // Opens connection with the pool's options and password; throws SAException.
    void connect(SAConnection& connection);
    // Whether an idle slot is past its time-out at the time now: a time-out set, more idle than
    // keep, and the slot idle longest (the first of m_vecIdle) idle for the time-out or longer;
    // caller holds m_mutex. Asked on every release, so it is the whole test when nothing expires.
    bool anyExpired(Clock::time_point now) const {
        return m_settings.m_nTimeout != 0 && m_vecIdle.size() > m_settings.m_nKeep &&
               m_vecIdle.front()->m_idleSince <= now - m_expiryAge;
    }
    // Moves idle slots past their time-out at the time now (above keep) into expired and counts
    // them as being closed; caller holds m_mutex.
    void collectExpired(std::vector<Slot*>& expired, Clock::time_point now);
    // Closes the connections of the idle slots past their time-out at the time now and makes
    // their slots closed; called by a release that found one (anyExpired) and no longer holds
    // m_mutex.
    void closeExpired(Clock::time_point now);
    // The open connections: slots neither closed nor being closed; caller holds m_mutex.
    unsigned int openCount() const;

    PoolSettings m_settings;
    Clock::duration m_expiryAge;  // m_settings.m_nTimeout
    SADataSource m_dataSource;
    std::deque<Slot> m_vecSlots;  // grows up to m_nMax; elements never move

    fmos::LightMutex m_mutex;
    fmos::LightCondition m_cond;
    std::vector<Slot*> m_vecIdle;    // idle slots, longest idle first
    std::vector<Slot*> m_vecClosed;  // closed free slots
    unsigned int m_nInUse = 0;
    unsigned int m_nClosing = 0;  // being closed outside the lock
    // The totals of getStatistics; m_nWaiting counts the callers inside m_cond.wait.
    unsigned int m_nWaiting = 0;
    unsigned long long m_nCheckouts = 0;
    unsigned long long m_nWaits = 0;
    unsigned long long m_nTimeouts = 0;
    unsigned long long m_nLongestWaitUs = 0;
    unsigned long long m_nReplaced = 0;
};

}  // namespace fmhost
