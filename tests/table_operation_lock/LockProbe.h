// Test helpers for the table operation locks: a call run on its own thread with a bounded wait,
// and probes that tell from another thread whether a table is held or free.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

namespace locktest {

// Long enough for a thread that is not blocked to get its turn; a call still running after it is
// taken as blocked.
constexpr std::chrono::milliseconds kBlocked{100};
// Safety bound for a call that must return: reached only when the code under test hangs.
constexpr std::chrono::seconds kDone{30};

// Runs fn on a thread of its own; the destructor joins it.
class AsyncCall {
public:
    explicit AsyncCall(std::function<int()> fn)
        : m_thread([this, fn = std::move(fn)] {
              int iResult = fn();
              std::lock_guard<std::mutex> lock(m_mutex);
              m_iResult = iResult;
              m_bDone = true;
              m_cv.notify_all();
          }) {}
    // A call still running here means the case has already gone wrong; locking is switched off
    // so that a waiter in the manager is let go and the case ends instead of hanging.
    ~AsyncCall() {
        if (!waitFor(std::chrono::milliseconds(0))) {
            ADD_FAILURE() << "a call was still blocked at the end of the case";
            KTFMTableOperationLockManager::instance()->disableLock(0);
        }
        m_thread.join();
    }
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;

    // True when the call has returned within the bound.
    template <class Rep, class Period>
    bool waitFor(std::chrono::duration<Rep, Period> bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, bound, [this] { return m_bDone; });
    }
    int result() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_iResult;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bDone = false;
    int m_iResult = -1;
    std::thread m_thread;
};

inline KTFMTableOperationLockManager* manager() {
    return KTFMTableOperationLockManager::instance();
}

// Held: an acquire from another thread stays blocked. The probe is then let through by a
// release and holds the table itself, so the table is still held afterwards.
inline ::testing::AssertionResult isHeld(const std::string& table) {
    AsyncCall probe([&] { return manager()->acquire(table); });
    if (probe.waitFor(kBlocked)) {
        if (probe.result() == 1) {
            manager()->release(table);
            return ::testing::AssertionFailure() << table << " is free";
        }
        return ::testing::AssertionFailure() << table << " is not registered";
    }
    manager()->release(table);
    if (!probe.waitFor(kDone) || probe.result() != 1) {
        return ::testing::AssertionFailure() << table << " stayed blocked after its release";
    }
    return ::testing::AssertionSuccess();
}

// Free and registered: an acquire from another thread returns 1; it is released again.
inline ::testing::AssertionResult isFree(const std::string& table) {
    AsyncCall probe([&] { return manager()->acquire(table); });
    if (!probe.waitFor(kDone)) {
        manager()->release(table);
        return ::testing::AssertionFailure() << table << " is held";
    }
    if (probe.result() != 1) {
        return ::testing::AssertionFailure() << table << " is not registered";
    }
    manager()->release(table);
    return ::testing::AssertionSuccess();
}

// Runs fn (expected to return at once) on another thread; when it hangs instead, locking is
// switched off so that the waiter is let go, and the failure is reported.
inline ::testing::AssertionResult returnsAtOnce(std::function<int()> fn, int iExpected) {
    AsyncCall call(std::move(fn));
    if (!call.waitFor(kDone)) {
        manager()->disableLock(0);
        call.waitFor(kDone);
        return ::testing::AssertionFailure() << "the call waited";
    }
    if (call.result() != iExpected) {
        return ::testing::AssertionFailure() << "result " << call.result();
    }
    return ::testing::AssertionSuccess();
}

// Starts and ends each case with a fresh manager, so that cases also run one after another in
// one process.
class FreshManager : public ::testing::Test {
protected:
    void SetUp() override { KTFMTableOperationLockManager::destory(); }
    void TearDown() override { KTFMTableOperationLockManager::destory(); }
};

}  // namespace locktest
