// The futex calls under fmos::LightMutex and fmos::LightCondition (Linux only, private to
// libfmhost): sleep while a word holds a value, and wake threads asleep on a word. The futexes are
// private to the process.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

namespace fmos {
namespace futex {

inline int* address(std::atomic<int>& word) {
    static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is a plain 32-bit word");
    return reinterpret_cast<int*>(&word);
}

// The time of the monotonic clock as the kernel reads a futex deadline; false when it lies beyond
// what a timespec holds (a wait without deadline then).
inline bool toTimespec(std::chrono::steady_clock::time_point time, timespec& out) {
    if (time == std::chrono::steady_clock::time_point::max())
        return false;
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    if (ns < 0) {
        out.tv_sec = 0;
        out.tv_nsec = 0;
        return true;
    }
    const long long seconds = ns / 1000000000;
    if (seconds > static_cast<long long>(std::numeric_limits<time_t>::max()))
        return false;
    out.tv_sec = static_cast<time_t>(seconds);
    out.tv_nsec = static_cast<long>(ns % 1000000000);
    return true;
}

// Sleeps while word holds value, until woken, until deadline (monotonic clock, absolute; null:
// none) or spuriously. False when the deadline passed.
inline bool waitWhile(std::atomic<int>& word, int value, const timespec* deadline) {
#if defined(SYS_futex_time64)
    // A 32-bit target: a timespec of 64-bit time_t needs the time64 call.
    const long call = sizeof(time_t) == 8 ? SYS_futex_time64 : SYS_futex;
#else
    const long call = SYS_futex;
#endif
    const long rc = ::syscall(call, address(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, value,
                              deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return rc == 0 || errno != ETIMEDOUT;
}

// Wakes up to count threads asleep on word.
inline void wake(std::atomic<int>& word, int count) {
    ::syscall(SYS_futex, address(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr,
              0);
}

}  // namespace futex
}  // namespace fmos
