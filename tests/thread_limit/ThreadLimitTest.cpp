// The per-thread call limiter: counts, nesting lines, the active total, with real threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fmdb/platform/os/ThreadId.h"
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CFMThreadLimitSingle;
using Orvofmdb::SFMLimitSingle;

namespace {

// Only for its folder: the trace file and the configuration stay inside it.
class ThreadLimit : public fmdbtest::DbFixture {};

// Matches only the raise from 1 to 2, because the count is part of the text; a third level logs
// its own line with 3.
const char* const kNestedLine =
    "CFMThreadLimitSingle,Multi Thread call too much SFMLimitSingle:m_lCount(2)Multi Thread call.";

// The preset -100 equals no count the tests expect, so a lookup that fills nothing in also fails
// the caller's comparison. EXPECT is used because ASSERT cannot return from a function with a
// result; the record is returned even after a failed lookup.
SFMLimitSingle recordOf(long threadId) {
    SFMLimitSingle record;
    record.m_lCount = -100;
    EXPECT_TRUE(CFMThreadLimitSingle::GetThreadRecord(threadId, record));
    return record;
}

// Lets threads wait until each of them has reached a point, then releases them together.
class Gate {
public:
    // parties must equal the number of arriveAndWait calls. One call too many takes m_iWaiting to
    // -1, and whoever waits for 0 then sleeps on. A gate serves once, since nothing resets it.
    explicit Gate(int parties) : m_iWaiting(parties) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Workers and the controlling thread share one condition variable, so the last arrival
        // must wake them all: a single wake-up could go to a worker, which sleeps again while
        // m_bOpen is false, and waitAllArrived would miss it.
        if (--m_iWaiting == 0)
            m_cond.notify_all();
        // Both conditions are tested under the mutex, so an open() that comes before the last
        // arrival is not lost: the workers then leave as soon as the count reaches 0.
        m_cond.wait(lock, [this] { return m_iWaiting == 0 && m_bOpen; });
    }
    void waitAllArrived() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_iWaiting == 0; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_iWaiting;
    bool m_bOpen = false;
};

TEST_F(ThreadLimit, OneCallOnAFreshThreadCountsOneThenZeroSilently) {
    fmdbtest::TraceCapture capture;
    long threadId = 0;
    long countDuring = -1;
    std::thread worker([&] {
        threadId = fmos::currentThreadId();
        SFMLimitSingle unseen;
        // A thread has no record until its first limiter is built, so this lookup has to come
        // before the constructor below.
        EXPECT_FALSE(CFMThreadLimitSingle::GetThreadRecord(threadId, unseen));
        CFMThreadLimitSingle limit("worker.cpp", 12);
        countDuring = recordOf(threadId).m_lCount;
    });
    // The join makes the worker's writes to threadId and countDuring visible here, and its limiter
    // is destroyed by then.
    worker.join();
    EXPECT_EQ(countDuring, 1);
    // The finished thread keeps its entry, with count 0 and the call site of its call.
    const SFMLimitSingle after = recordOf(threadId);
    EXPECT_EQ(after.m_lCount, 0);
    EXPECT_EQ(after.m_strFile, "worker.cpp");
    EXPECT_EQ(after.m_lLine, 12);
    EXPECT_TRUE(capture.entries().empty()) << capture.dump();
}

TEST_F(ThreadLimit, NestedCallLogsOnceAndKeepsTheOutermostCallSite) {
    fmdbtest::TraceCapture capture;
    const long self = fmos::currentThreadId();
    {
        CFMThreadLimitSingle outer("outer.cpp", 10);
        {
            CFMThreadLimitSingle inner("inner.cpp", 20);
            // outer took the count from 0 to 1 and stored its call site; inner raises it to 2 and
            // must leave that site alone.
            const SFMLimitSingle nested = recordOf(self);
            EXPECT_EQ(nested.m_lCount, 2);
            EXPECT_EQ(nested.m_strFile, "outer.cpp");
            EXPECT_EQ(nested.m_lLine, 10);
        }
        const SFMLimitSingle back = recordOf(self);
        EXPECT_EQ(back.m_lCount, 1);
        EXPECT_EQ(back.m_strFile, "outer.cpp");
        EXPECT_EQ(back.m_lLine, 10);
    }
    EXPECT_EQ(recordOf(self).m_lCount, 0);
    EXPECT_EQ(capture.count(5, 88, kNestedLine), 1) << capture.dump();
    // With the nested line counted once, a total of one entry shows that the raise from 0 to 1 and
    // both releases log nothing.
    EXPECT_EQ(capture.entries().size(), 1u) << capture.dump();

    // The next outermost call (0 to 1) takes its own call site.
    CFMThreadLimitSingle again("again.cpp", 30);
    const SFMLimitSingle fresh = recordOf(self);
    EXPECT_EQ(fresh.m_lCount, 1);
    EXPECT_EQ(fresh.m_strFile, "again.cpp");
    EXPECT_EQ(fresh.m_lLine, 30);
}

// a raises the count to 1 silently, b to 2 and c to 3, each of the last two with one line. All
// three stay alive during the checks.
TEST_F(ThreadLimit, DeeperNestingLogsEveryRaiseWithItsCount) {
    fmdbtest::TraceCapture capture;
    CFMThreadLimitSingle a("a.cpp", 1);
    CFMThreadLimitSingle b("b.cpp", 2);
    CFMThreadLimitSingle c("c.cpp", 3);
    EXPECT_EQ(capture.count(5, 88, kNestedLine), 1) << capture.dump();
    EXPECT_EQ(capture.count(5, 88,
                            "CFMThreadLimitSingle,Multi Thread call too much "
                            "SFMLimitSingle:m_lCount(3)Multi Thread call."),
              1)
        << capture.dump();
}

TEST_F(ThreadLimit, ExplicitReleaseCountsOutOnce) {
    const long self = fmos::currentThreadId();
    {
        CFMThreadLimitSingle outer("outer.cpp", 1);
        {
            CFMThreadLimitSingle inner("inner.cpp", 2);
            inner.Release();
            EXPECT_EQ(recordOf(self).m_lCount, 1);
            // A second Release on the same object must change nothing; otherwise the count would
            // drop from 1 to 0 while outer is still alive.
            inner.Release();
        }
        // The inner object's destructor does not count the outer call out.
        EXPECT_EQ(recordOf(self).m_lCount, 1);
    }
    EXPECT_EQ(recordOf(self).m_lCount, 0);
    {
        CFMThreadLimitSingle single("single.cpp", 3);
        single.Release();
    }
    EXPECT_EQ(recordOf(self).m_lCount, 0);
}

TEST_F(ThreadLimit, ReleaseOnAThreadThatNeverCountedInLogsNotFound) {
    fmdbtest::TraceCapture capture;
    CFMThreadLimitSingle limit("main.cpp", 5);
    // Release works on the record of the thread that calls it, not of the one that built the
    // object. This thread has none, so the call is logged and the main thread's count stays 1.
    std::thread other([&] { limit.Release(); });
    other.join();
    EXPECT_EQ(capture.count(3, 88, "CFMThreadLimitSingle::Release>>not find fail."), 1)
        << capture.dump();
    EXPECT_EQ(recordOf(fmos::currentThreadId()).m_lCount, 1);
}

TEST_F(ThreadLimit, ActiveSizeSumsTheThreadsInsideACall) {
    fmdbtest::TraceCapture capture;
    // Records outlive their calls, so this 0 needs every earlier call in the process to have been
    // counted out. Idle records get no line of their own: only the total is logged.
    EXPECT_EQ(CFMThreadLimitSingle::GetActiveSize(), 0);
    EXPECT_EQ(capture.entries().size(), 1u) << capture.dump();
    EXPECT_TRUE(capture.has(5, 88, "CFMThreadLimitSingle::GetActiveSize>>total(0)."))
        << capture.dump();

    Gate inside(2);
    long ids[2] = {0, 0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) {
        // i is copied because the loop goes on changing it; each worker writes only its own slot
        // of ids.
        workers.emplace_back([&, i] {
            ids[i] = fmos::currentThreadId();
            CFMThreadLimitSingle limit("worker.cpp", 40 + i);
            inside.arriveAndWait();
        });
    }
    inside.waitAllArrived();
    // Drops the total(0) line from above, so that exactly three entries remain: one for each
    // worker and the total.
    capture.clear();
    const long total = CFMThreadLimitSingle::GetActiveSize();
    const std::vector<Orvocommon::TraceEntry> entries = capture.entries();
    // The gate opens and the workers are joined before any ASSERT, since leaving the test with
    // joinable threads would terminate the process.
    inside.open();
    for (auto& w : workers)
        w.join();

    EXPECT_EQ(total, 2);
    ASSERT_EQ(entries.size(), 3u) << capture.dump();
    for (long id : ids) {
        EXPECT_TRUE(capture.has(3, 88,
                                "CFMThreadLimitSingle::GetActiveSize>>m_mapThread2Count[" +
                                    std::to_string(id) +
                                    "]=SFMLimitSingle:m_lCount(1)Multi Thread call."))
            << capture.dump();
    }
    EXPECT_EQ(entries.back().m_iLevel, 5);
    EXPECT_EQ(entries.back().m_strText, "CFMThreadLimitSingle::GetActiveSize>>total(2).");

    // Once they are out, nothing is active any more.
    EXPECT_EQ(CFMThreadLimitSingle::GetActiveSize(), 0);
}

// The thread of a forked child is a thread of its own: it asks for its id anew instead of
// using the one its parent's thread kept, and counts into its own record, not the parent's.
TEST_F(ThreadLimit, AForkedChildCountsUnderItsOwnThreadId) {
    const long parentId = fmos::currentThreadId();
    { CFMThreadLimitSingle limit("parent.cpp", 1); }  // the parent thread's record, found once
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An EXPECT failing in the child would not reach the parent's test result, so failures
        // travel as bits of the exit status. A child that kept its parent's id would count into
        // the parent's record and return 1 + 2 + 4 = 7.
        int failures = 0;
        const long childId = static_cast<long>(::getpid());  // the only thread's id is the pid
        if (fmos::currentThreadId() != childId)
            failures |= 1;
        {
            CFMThreadLimitSingle limit("child.cpp", 2);
            SFMLimitSingle record;
            if (!CFMThreadLimitSingle::GetThreadRecord(childId, record) || record.m_lCount != 1 ||
                record.m_strFile != "child.cpp")
                failures |= 2;
            // The child's copy of memory includes the parent's record, which must still be found,
            // with its count at 0.
            if (!CFMThreadLimitSingle::GetThreadRecord(parentId, record) || record.m_lCount != 0)
                failures |= 4;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the child kept its parent's thread id; 2: its own record is not counted; 4: the "
           "parent thread's record is";
}

TEST_F(ThreadLimit, ManyThreadsNestingAtOnceLeaveNothingCounted) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 500;
    Gate done(kThreads);  // keeps every worker alive, so no thread id is reused meanwhile
    std::vector<std::thread> workers;
    // Sized before the threads start, so no element moves while workers write; the gate's mutex
    // makes the ids visible to the main thread.
    std::vector<long> ids(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            ids[t] = fmos::currentThreadId();
            for (int r = 0; r < kRounds; ++r) {
                CFMThreadLimitSingle outer("outer.cpp", t);
                // Of rounds 0 to 499, 167 nest a second call, and 84 of those also sum all records
                // while other threads change theirs.
                if (r % 3 == 0) {
                    CFMThreadLimitSingle inner("inner.cpp", r);
                    if (r % 6 == 0)
                        CFMThreadLimitSingle::GetActiveSize();
                }
            }
            done.arriveAndWait();
        });
    }
    done.waitAllArrived();
    EXPECT_EQ(CFMThreadLimitSingle::GetActiveSize(), 0);
    for (int t = 0; t < kThreads; ++t) {
        const SFMLimitSingle record = recordOf(ids[t]);
        EXPECT_EQ(record.m_lCount, 0);
        EXPECT_EQ(record.m_strFile, "outer.cpp");
        // The line is t, different for each thread, so a record mixed up with another thread's, or
        // overwritten by an inner call, would show.
        EXPECT_EQ(record.m_lLine, t);
    }
    done.open();
    for (auto& w : workers)
        w.join();
}

}  // namespace
