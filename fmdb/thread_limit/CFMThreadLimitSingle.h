// CFMThreadLimitSingle: the per-thread count of active guarded database operations, which warns
// in the trace log when a thread nests one inside another. It counts and warns; it never blocks
// or refuses.
#pragma once

#include <ace/Thread_Mutex.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "fmdb/FMDBExport.h"

namespace Orvofmdb {

// The record kept per thread: the active count and the call site of the outermost active call.
struct FMDB_EXPORT SFMLimitSingle {
    long m_lCount = 0;
    std::string m_strFile;
    long m_lLine = 0;

    // "SFMLimitSingle:m_lCount(<count>)Multi Thread call", cut to 1023 characters.
    std::string toString() const;
};

// Built at the start of a guarded operation, destroyed at its end. The static map holds one
// record per thread that ever built a limiter, keyed by the OS thread id, for the life of the
// process; m_instMutex guards the map and is held for the whole of every operation below,
// including its log lines. One object counts its thread out at most once, however often
// Release() is called.
class FMDB_EXPORT CFMThreadLimitSingle {
public:
    // Counts the calling thread in; file and line name the call site (kept for the outermost
    // call only). A count above 1 logs "CFMThreadLimitSingle,Multi Thread call too much %s."
    CFMThreadLimitSingle(const std::string& file, long line);
    // The same from a zero-terminated text (null reads as the empty text), as __FILE__ gives it,
    // without building a std::string on every call. Inline, so that the length of a text known
    // where the limiter is built is counted by the compiler.
    CFMThreadLimitSingle(const char* file, long line)
        : CFMThreadLimitSingle(file != nullptr ? file : "", file != nullptr ? std::strlen(file) : 0,
                               line) {}
    // The same from file[0, length); file may be null only when length is 0. Inline, as the
    // destructor and Release(): every guarded operation runs them.
    CFMThreadLimitSingle(const char* file, std::size_t length, long line) {
        countIn(length != 0 ? file : "", length, line);
    }
    ~CFMThreadLimitSingle() { Release(); }
    CFMThreadLimitSingle(const CFMThreadLimitSingle&) = delete;
    CFMThreadLimitSingle& operator=(const CFMThreadLimitSingle&) = delete;

    // Counts the calling thread out (never below 0); the entry stays in the map. A second call
    // on the same object does nothing.
    void Release() {
        if (!m_bReleased)
            countOut();
    }

    // The sum of all threads' counts; logs each active thread and the total. Static, so that a
    // caller need not count itself in to ask.
    static long GetActiveSize();

    // A copy of the record of the given thread id; false when that thread never counted in.
    static bool GetThreadRecord(long threadId, SFMLimitSingle& record);

private:
    // Counts the calling thread in with the call site file[0, length) and line.
    static void countIn(const char* file, std::size_t length, long line);
    // Marks this object released and counts the calling thread out.
    void countOut();
    // The calling thread's record found by its id (and kept for the thread's next calls), or
    // null when no thread of that id ever counted in; caller holds m_instMutex.
    static SFMLimitSingle* findRecordById(long threadId);

    bool m_bReleased = false;

    static std::map<long, SFMLimitSingle> m_mapThread2Count;
    static ACE_Thread_Mutex m_instMutex;
};

}  // namespace Orvofmdb
