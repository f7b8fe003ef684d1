// The per-thread call limiter: counting threads in and out of guarded operations.
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_stdio.h>

#include <cstring>

#if !defined(ACE_WIN32)
#include <pthread.h>
#endif

#include "fmdb/common/FMDBTrace.h"
#include "fmdb/platform/os/MutexLock.h"
#include "fmdb/platform/os/ThreadId.h"

namespace Orvofmdb {

// Counts each thread's running guarded operations in one static map keyed by the OS thread id. The
// constructor raises the calling thread's count, Release() or the destructor lowers it, and the
// two static queries read the same map under the same mutex. Records are never erased, so a count
// of 0 stands for an idle thread and the next constructor reuses its record. An object must be
// released on the thread that built it, because Release() looks up the calling thread's id afresh.
std::map<long, SFMLimitSingle> CFMThreadLimitSingle::m_mapThread2Count;
ACE_Thread_Mutex CFMThreadLimitSingle::m_instMutex;

std::string SFMLimitSingle::toString() const {
    char text[1024];
    ACE_OS::snprintf(text, sizeof(text), "SFMLimitSingle:m_lCount(%ld)Multi Thread call", m_lCount);
    return text;
}

namespace {

// The calling thread's record once the thread has found it by its id (null before). Entries are
// never removed and the nodes of a std::map stay where they are, so the pointer stays valid for
// the life of the process, and a thread's id does not change while it runs: later calls of the
// thread reach the record without its id and without the lookup, still under m_instMutex. A new
// thread starts without it (the system may give it the id of an ended thread, whose entry it then
// finds by that id). The thread of a forked child has a new id, but it starts with the copy of
// the forking thread's pointer: forget it there, so the child finds its own record.
thread_local SFMLimitSingle* t_pRecord = nullptr;

#if !defined(ACE_WIN32)
void forgetRecordInChild() {
    t_pRecord = nullptr;
}
[[maybe_unused]] const int g_iForkHandler = ::pthread_atfork(nullptr, nullptr, forgetRecordInChild);
#endif

}  // namespace

CFMThreadLimitSingle::CFMThreadLimitSingle(const std::string& file, long line) {
    countIn(file.data(), file.size(), line);
}

SFMLimitSingle* CFMThreadLimitSingle::findRecordById(long threadId) {
    auto it = m_mapThread2Count.find(threadId);
    if (it == m_mapThread2Count.end())
        return nullptr;
    t_pRecord = &it->second;
    return t_pRecord;
}

void CFMThreadLimitSingle::countIn(const char* file, std::size_t length, long line) {
    fmos::MutexLock guard(m_instMutex);
    SFMLimitSingle* record = t_pRecord;
    if (record == nullptr) {
        const long threadId = fmos::currentThreadId();
        record = findRecordById(threadId);
        if (record == nullptr) {
            SFMLimitSingle fresh;
            fresh.m_lCount = 1;
            fresh.m_strFile.assign(file, length);
            fresh.m_lLine = line;
            t_pRecord = &m_mapThread2Count.emplace(threadId, std::move(fresh)).first->second;
            return;
        }
    }
    ++record->m_lCount;
    if (record->m_lCount > 1) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN,
                   "CFMThreadLimitSingle,Multi Thread call too much %s.",
                   record->toString().c_str());
    } else {
        // A thread's calls mostly come from the same few call sites: the text is stored only
        // when it differs, which spares a copy of the path on every call.
        if (record->m_strFile.size() != length ||
            std::memcmp(record->m_strFile.data(), file, length) != 0)
            record->m_strFile.assign(file, length);
        record->m_lLine = line;
    }
}

void CFMThreadLimitSingle::countOut() {
    m_bReleased = true;
    fmos::MutexLock guard(m_instMutex);
    SFMLimitSingle* record = t_pRecord;
    if (record == nullptr)
        record = findRecordById(fmos::currentThreadId());
    if (record == nullptr) {
        FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_CONN,
                   "CFMThreadLimitSingle::Release>>not find fail.");
        return;
    }
    if (record->m_lCount > 0)
        --record->m_lCount;
}

long CFMThreadLimitSingle::GetActiveSize() {
    ACE_Guard<ACE_Thread_Mutex> guard(m_instMutex);
    long total = 0;
    for (const auto& entry : m_mapThread2Count) {
        if (entry.second.m_lCount <= 0)
            continue;
        total += entry.second.m_lCount;
        FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_CONN,
                   "CFMThreadLimitSingle::GetActiveSize>>m_mapThread2Count[%ld]=%s.", entry.first,
                   entry.second.toString().c_str());
    }
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN,
               "CFMThreadLimitSingle::GetActiveSize>>total(%ld).", total);
    return total;
}

bool CFMThreadLimitSingle::GetThreadRecord(long threadId, SFMLimitSingle& record) {
    ACE_Guard<ACE_Thread_Mutex> guard(m_instMutex);
    auto it = m_mapThread2Count.find(threadId);
    if (it == m_mapThread2Count.end())
        return false;
    record = it->second;
    return true;
}

}  // namespace Orvofmdb
