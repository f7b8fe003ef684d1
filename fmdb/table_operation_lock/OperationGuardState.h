// OperationGuardState: the state and rules that the single- and multi-table guards share: the
// lock, whether the guard built it (and so deletes it), and the result of its last acquire.
//
// Building acquires; acquire() on a holding state returns 1 without asking the lock again (the
// manager's lock is not re-entrant); release() does something only while holding; the end of
// the state releases what it holds and deletes an owned lock, also when building throws. Moving
// hands everything over and leaves the source empty, so each lock is released once and deleted
// once. Lock must be complete where the state is destroyed or assigned.
#pragma once

#include <utility>

template <typename Lock>
class OperationGuardState {
public:
    // owner 1: the state deletes lock at its end; 0: the caller keeps it. An acquire that
    // throws (a server lock in database scope) deletes an owned lock before the exception
    // leaves, since no destructor runs for a state that was never built.
    OperationGuardState(Lock* lock, int owner) : m_pLock(lock), m_iOwner(owner), m_iLocked(0) {
        try {
            m_iLocked = m_pLock->acquire();
        } catch (...) {
            if (m_iOwner == 1)
                delete m_pLock;
            throw;
        }
    }
    // A lock that its maker has acquired already, with that acquire's result.
    OperationGuardState(Lock* lock, int owner, int locked)
        : m_pLock(lock), m_iOwner(owner), m_iLocked(locked) {}
    OperationGuardState(OperationGuardState&& other) noexcept
        : m_pLock(std::exchange(other.m_pLock, nullptr)),
          m_iOwner(std::exchange(other.m_iOwner, 0)),
          m_iLocked(std::exchange(other.m_iLocked, 0)) {}
    OperationGuardState& operator=(OperationGuardState&& other) noexcept {
        if (this != &other) {
            reset();
            m_pLock = std::exchange(other.m_pLock, nullptr);
            m_iOwner = std::exchange(other.m_iOwner, 0);
            m_iLocked = std::exchange(other.m_iLocked, 0);
        }
        return *this;
    }
    OperationGuardState(const OperationGuardState&) = delete;
    OperationGuardState& operator=(const OperationGuardState&) = delete;
    ~OperationGuardState() { reset(); }

    int acquire() {
        if (m_iLocked == 1)
            return m_iLocked;
        m_iLocked = m_pLock != nullptr ? m_pLock->acquire() : 0;
        return m_iLocked;
    }
    int release() {
        if (m_iLocked != 1)
            return 0;
        m_iLocked = 0;
        return m_pLock->release();
    }
    int locked() const { return m_iLocked; }
    Lock* lock() const { return m_pLock; }
    // Points the state at lock, which has taken over the state's lock (a lock kept in place
    // inside a guard that was moved); nothing is released or acquired.
    void moveLockTo(Lock* lock) { m_pLock = lock; }

private:
    void reset() noexcept {
        release();
        if (m_iOwner == 1)
            delete m_pLock;
        m_pLock = nullptr;
        m_iOwner = 0;
    }

    Lock* m_pLock;  // owned when m_iOwner is 1
    int m_iOwner;   // 1: built by the guard, deleted at the end
    int m_iLocked;  // result of the last acquire; 0 after a release
};
