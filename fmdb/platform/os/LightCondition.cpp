// fmos::LightCondition: the futex sequence word on Linux, std::condition_variable elsewhere.
#include "fmdb/platform/os/LightCondition.h"

#include <climits>

#if defined(__linux__)
#include "fmdb/platform/os/Futex.h"
#else
#include <mutex>
#endif

namespace fmos {

#if defined(__linux__)

void LightCondition::wait(LightMutex& mutex) {
    waitUntil(mutex, Clock::time_point::max());
}

bool LightCondition::waitUntil(LightMutex& mutex, Clock::time_point deadline) {
    timespec until{};
    // False for time_point::max() or a time beyond time_t; the null deadline passed below then
    // leaves the sleep without a limit.
    const bool timed = futex::toTimespec(deadline, until);
    // Read under the mutex: a signal after this changes the word, and the sleep below then
    // returns at once.
    const int sequence = m_sequence.load(std::memory_order_relaxed);
    mutex.unlock();
    // Also true when the word had already changed or a system signal cut the sleep short, as only
    // ETIMEDOUT gives false.
    const bool woken = futex::waitWhile(m_sequence, sequence, timed ? &until : nullptr);
    mutex.lock();
    return woken;
}

void LightCondition::signal() {
    // The word advances before the wake: in the other order a waiter could read the old value,
    // miss the wake and still fall asleep.
    m_sequence.fetch_add(1, std::memory_order_relaxed);
    futex::wake(m_sequence, 1);
}

void LightCondition::broadcast() {
    m_sequence.fetch_add(1, std::memory_order_relaxed);
    futex::wake(m_sequence, INT_MAX);
}

#else

void LightCondition::wait(LightMutex& mutex) {
    // Adopts the lock the caller already holds, as locking it again here would deadlock.
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    m_cond.wait(lock);
    lock.release();
}

bool LightCondition::waitUntil(LightMutex& mutex, Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) {
        wait(mutex);
        return true;
    }
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    const bool woken = m_cond.wait_until(lock, deadline) == std::cv_status::no_timeout;
    // Gives up ownership without unlocking; otherwise the destructor would free the mutex the
    // caller expects to hold on return.
    lock.release();
    return woken;
}

void LightCondition::signal() {
    m_cond.notify_one();
}

void LightCondition::broadcast() {
    m_cond.notify_all();
}

#endif

}  // namespace fmos
