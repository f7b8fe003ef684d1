// fmos::LightCondition: a condition variable over an fmos::LightMutex, for waits with or
// without a deadline on the monotonic clock (std::chrono::steady_clock).
//
// On Linux the condition is a sequence word: a waiter reads it while it holds the mutex, unlocks
// and sleeps in the kernel (a futex) for as long as the word still holds what it read; signal and
// broadcast advance the word and wake one or every sleeper. A signal given after the waiter read
// the word therefore cannot be missed. Elsewhere it is a std::condition_variable. As with any
// condition, a waiter may wake without a signal and must test its predicate again; state that a
// waiter tests is changed under the mutex, and signal and broadcast are best given while it is
// held. A call that makes no waiter runnable costs a system call, so a caller that knows nobody
// waits gives none.
#pragma once

#include <chrono>

#include "fmdb/platform/host/HostExport.h"
#include "fmdb/platform/os/LightMutex.h"

#if defined(__linux__)
#include <atomic>
#else
#include <condition_variable>
#endif

namespace fmos {

class FMHOST_EXPORT LightCondition {
public:
    using Clock = std::chrono::steady_clock;

    LightCondition() = default;
    LightCondition(const LightCondition&) = delete;
    LightCondition& operator=(const LightCondition&) = delete;

    // Unlocks mutex (which the caller holds), sleeps until woken and locks mutex again.
    void wait(LightMutex& mutex);
    // As wait, but no later than deadline: false when the wait ended because the deadline had
    // passed, true when it was woken (or woke spuriously) before. Clock::time_point::max() is no
    // deadline.
    bool waitUntil(LightMutex& mutex, Clock::time_point deadline);
    // Wakes at least one waiter, if any waits.
    void signal();
    // Wakes every waiter.
    void broadcast();

private:
#if defined(__linux__)
    std::atomic<int> m_sequence{0};  // advanced by each signal and broadcast; wraps
#else
    std::condition_variable m_cond;
#endif
};

}  // namespace fmos
