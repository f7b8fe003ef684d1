// The sleeping half of fmos::LightMutex: a lock found taken, and an unlock that finds sleepers.
#include "fmdb/platform/os/LightMutex.h"

#if defined(__linux__)
#include "fmdb/platform/os/Futex.h"

namespace fmos {

void LightMutex::lockContended() {
    // The lock is marked as having sleepers before each sleep, so that its holder's unlock wakes
    // one. A thread that takes the lock here leaves the mark, as others may still sleep: at worst
    // one unlock makes a needless system call.
    while (m_state.exchange(kSleepers, std::memory_order_acquire) != kFree)
        futex::waitWhile(m_state, kSleepers, nullptr);
}

void LightMutex::wakeOne() {
    futex::wake(m_state, 1);
}

}  // namespace fmos
#endif
