// fmos::LightMutex: a small non-recursive lock for short sections taken on every database
// operation, whose uncontended lock and unlock are a handful of inline instructions.
//
// On Linux the lock is one word: free, locked, or locked with sleepers. An uncontended lock is
// one compare-exchange and an unlock one exchange, both inline; a thread that finds the lock
// taken marks it as having sleepers and sleeps in the kernel (a futex) until an unlock wakes it,
// and only an unlock that finds sleepers makes a system call. The lock takes with acquire and
// frees with release order, so whatever one holder wrote is seen by the next (and by the thread
// sanitizer). Elsewhere it is a std::mutex. It meets the standard's Lockable requirements
// except try_lock, so std::lock_guard and std::unique_lock hold it for a scope.
// fmos::LightCondition (LightCondition.h) waits on it.
#pragma once

#include "fmdb/platform/host/HostExport.h"

#if defined(__linux__)
#include <atomic>
#else
#include <mutex>
#endif

namespace fmos {

class LightCondition;

class FMHOST_EXPORT LightMutex {
public:
    LightMutex() = default;
    LightMutex(const LightMutex&) = delete;
    LightMutex& operator=(const LightMutex&) = delete;

#if defined(__linux__)
    void lock() {
        int expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            lockContended();
    }
    void unlock() {
        if (m_state.exchange(kFree, std::memory_order_release) == kSleepers)
            wakeOne();
    }

private:
    enum : int { kFree = 0, kLocked = 1, kSleepers = 2 };

    // Marks the lock as having sleepers and sleeps until it is free, then holds it.
    void lockContended();
    // Wakes one thread asleep in lockContended.
    void wakeOne();

    std::atomic<int> m_state{kFree};
#else
    void lock() {
        m_mutex.lock();
    }
    void unlock() {
        m_mutex.unlock();
    }

private:
    friend class LightCondition;
    std::mutex m_mutex;
#endif
};

}  // namespace fmos
