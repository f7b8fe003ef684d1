// Tests of fmos::LightMutex and fmos::LightCondition under threads that contend for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/platform/os/LightCondition.h"
#include "fmdb/platform/os/LightMutex.h"

namespace {

using Clock = fmos::LightCondition::Clock;
using Guard = std::lock_guard<fmos::LightMutex>;

// Long enough that only a lost wake-up reaches it.
constexpr auto kLongWait = std::chrono::seconds(30);

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& t : threads)
        t.join();
}

// Holds threads until all of them have started, so that they contend from their first round.
class StartGate {
public:
    explicit StartGate(int threads) : m_nLeft(threads) {}
    void arriveAndWait() {
        --m_nLeft;
        while (m_nLeft.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<int> m_nLeft;
};

// Plain fields, changed only under the lock: a second holder would lose increments (and the
// thread sanitizer would see the race).
TEST(LightMutex, HoldersNeverOverlapUnderContention) {
    fmos::LightMutex mutex;
    long counter = 0;
    int holders = 0;
    int overlaps = 0;
    constexpr int kThreads = 8;
    constexpr int kRounds = 50000;
    StartGate gate(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            gate.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                Guard guard(mutex);
                if (++holders != 1)
                    ++overlaps;
                ++counter;
                --holders;
            }
        });
    }
    joinAll(threads);
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_EQ(overlaps, 0);
}

// Threads that find the lock held go to sleep on it; each unlock must wake one of them, or the
// rest sleep for ever.
TEST(LightMutex, ThreadsAsleepOnTheLockAllGetItInTurn) {
    fmos::LightMutex mutex;
    std::atomic<int> started{0};
    int done = 0;
    std::vector<std::thread> threads;
    mutex.lock();
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            ++started;
            Guard guard(mutex);
            ++done;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the others keep sleeping
        });
    }
    while (started.load() < 6)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most of them asleep by now
    EXPECT_EQ(done, 0);
    mutex.unlock();
    joinAll(threads);
    Guard guard(mutex);
    EXPECT_EQ(done, 6);
}

// Waiters are counted under the mutex as they begin to wait, so the wake-up is given only once
// every one of them has read the condition: a wake-up that reached fewer of them leaves the rest
// waiting until their deadline, and they report it.
struct WakeCase {
    const char* m_pName;
    int m_nWaiters;
    bool m_bBroadcast;
};

class LightConditionWake : public ::testing::TestWithParam<WakeCase> {};

TEST_P(LightConditionWake, WakesEveryWaiterItIsMeantFor) {
    const WakeCase& c = GetParam();
    fmos::LightMutex mutex;
    fmos::LightCondition cond;
    int waiting = 0;
    int released = 0;  // waiters allowed through
    std::atomic<int> timedOut{0};
    std::atomic<int> through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.m_nWaiters; ++i) {
        threads.emplace_back([&] {
            Guard guard(mutex);
            const Clock::time_point deadline = Clock::now() + kLongWait;
            ++waiting;
            while (released == 0) {
                if (!cond.waitUntil(mutex, deadline)) {
                    ++timedOut;
                    return;
                }
            }
            --released;
            ++through;
        });
    }
    for (;;) {
        Guard guard(mutex);
        if (waiting == c.m_nWaiters)
            break;
    }
    {
        Guard guard(mutex);
        if (c.m_bBroadcast) {
            released = c.m_nWaiters;
            cond.broadcast();
        } else {
            released = 1;
            cond.signal();
        }
    }
    if (!c.m_bBroadcast) {
        // The others are let through one signal at a time, each once the one before is through.
        for (int next = 2; next <= c.m_nWaiters; ++next) {
            while (through.load() < next - 1 && timedOut.load() == 0)
                std::this_thread::yield();
            Guard guard(mutex);
            ++released;
            cond.signal();
        }
    }
    joinAll(threads);
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(through.load(), c.m_nWaiters);
}

INSTANTIATE_TEST_SUITE_P(Cases, LightConditionWake,
                         ::testing::Values(WakeCase{"OneWaiterSignalled", 1, false},
                                           WakeCase{"FiveWaitersSignalledInTurn", 5, false},
                                           WakeCase{"FiveWaitersBroadcast", 5, true}),
                         [](const ::testing::TestParamInfo<WakeCase>& info) {
                             return std::string(info.param.m_pName);
                         });

TEST(LightCondition, TimedWaitEndsAtItsDeadlineWithoutASignal) {
    fmos::LightMutex mutex;
    fmos::LightCondition cond;
    const Clock::duration cases[] = {-std::chrono::seconds(1), Clock::duration::zero(),
                                     std::chrono::milliseconds(30)};
    for (const Clock::duration after : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(after).count());
        Guard guard(mutex);
        const Clock::time_point deadline = Clock::now() + after;
        bool woken = true;
        // A spurious wake-up may come first; the deadline still ends the wait.
        for (int i = 0; i < 100 && woken; ++i)
            woken = cond.waitUntil(mutex, deadline);
        EXPECT_FALSE(woken);
        EXPECT_GE(Clock::now(), deadline);
    }
}

// A waiter with a far deadline, or with none (time_point::max), returns when signalled, holding
// the mutex again.
TEST(LightCondition, WaitWokenBeforeItsDeadlineHoldsTheMutexAgain) {
    const Clock::time_point far = Clock::now() + kLongWait;
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "far deadline" : "no deadline");
        fmos::LightMutex mutex;
        fmos::LightCondition cond;
        bool ready = false;
        bool waiting = false;
        bool woken = true;
        bool sawReady = false;
        std::thread waiter([&] {
            Guard guard(mutex);
            waiting = true;
            while (!ready && woken)
                woken = cond.waitUntil(mutex, timed ? far : Clock::time_point::max());
            sawReady = ready;
            ready = false;  // under the mutex: the main thread reads it after the join
        });
        for (;;) {
            Guard guard(mutex);
            if (waiting)
                break;
        }
        {
            Guard guard(mutex);
            ready = true;
            cond.signal();
        }
        waiter.join();
        EXPECT_TRUE(woken);
        EXPECT_TRUE(sawReady);
        EXPECT_FALSE(ready);
    }
}

// Many threads pass one slot among themselves, each giving it back with a single signal: a
// signal lost between a waiter's look at the slot and its sleep strands a waiter, and two holders
// at once break the count.
TEST(LightCondition, ManyWaitersShareOneSlotWithoutLosingAWakeUp) {
    fmos::LightMutex mutex;
    fmos::LightCondition cond;
    bool slotFree = true;
    int holders = 0;
    int overlaps = 0;
    long passes = 0;
    std::atomic<int> timedOut{0};
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    StartGate gate(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            gate.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                {
                    Guard guard(mutex);
                    const Clock::time_point deadline = Clock::now() + kLongWait;
                    while (!slotFree) {
                        // Alternate the two kinds of wait.
                        if (i % 2 == 0) {
                            cond.wait(mutex);
                        } else if (!cond.waitUntil(mutex, deadline)) {
                            ++timedOut;
                            break;
                        }
                    }
                    if (!slotFree)
                        return;
                    slotFree = false;
                    ++holders;
                }
                {
                    Guard guard(mutex);
                    if (holders != 1)
                        ++overlaps;
                    ++passes;
                    --holders;
                    slotFree = true;
                    cond.signal();
                }
            }
        });
    }
    joinAll(threads);
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(passes, static_cast<long>(kThreads) * kRounds);
}

// Two threads take turns, each handing the turn over with one signal to a thread that is at that
// moment between its look at the turn and its sleep, or asleep: a signal lost in that window
// leaves both waiting, and the timed one reports it.
TEST(LightCondition, TwoThreadsTakingTurnsMissNoSignal) {
    fmos::LightMutex mutex;
    fmos::LightCondition cond;
    int turn = 0;
    long handovers = 0;
    std::atomic<int> timedOut{0};
    constexpr int kRounds = 20000;
    auto player = [&](int me, bool timed) {
        for (int round = 0; round < kRounds; ++round) {
            Guard guard(mutex);
            const Clock::time_point deadline = Clock::now() + kLongWait;
            while (turn != me) {
                if (!timed) {
                    cond.wait(mutex);
                } else if (!cond.waitUntil(mutex, deadline)) {
                    ++timedOut;
                    turn = -1;  // the other player stops at its next look
                    cond.broadcast();
                    return;
                }
                if (turn == -1)
                    return;
            }
            turn = 1 - me;
            ++handovers;
            cond.signal();
        }
    };
    std::thread first(player, 0, true);
    std::thread second(player, 1, false);
    first.join();
    second.join();
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(handovers, 2L * kRounds);
}

}  // namespace
