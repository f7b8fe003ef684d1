// The thread sleep over ACE, with the replacement hook for tests.
#include "fmdb/platform/os/Sleep.h"

#include <ace/OS_NS_unistd.h>
#include <ace/Time_Value.h>

#include <mutex>
#include <utility>

namespace fmos {
namespace {

std::mutex g_hookMutex;
std::function<void(unsigned long)> g_sleepHook;

}  // namespace

void sleepMs(unsigned long milliseconds) {
    // The hook is copied under the lock and called after its release, so it may itself call
    // sleepMs or setSleepHook without deadlocking on g_hookMutex.
    std::function<void(unsigned long)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_sleepHook;
    }
    if (hook) {
        hook(milliseconds);
        return;
    }
    ACE_Time_Value wait;
    // Splits the count into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    wait.msec(static_cast<long>(milliseconds));
    ACE_OS::sleep(wait);
}

std::function<void(unsigned long)> setSleepHook(std::function<void(unsigned long)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // Swapping under one lock hands each caller exactly the hook it displaced, which it can pass
    // back later to restore.
    return std::exchange(g_sleepHook, std::move(hook));
}

}  // namespace fmos
