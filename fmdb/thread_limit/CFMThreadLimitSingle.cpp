// The per-thread call limiter: counting threads in and out of guarded operations.
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_stdio.h>

#include "fmdb/common/FMDBTrace.h"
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

CFMThreadLimitSingle::CFMThreadLimitSingle(const std::string& file, long line) {
    const long threadId = fmos::currentThreadId();
    ACE_Guard<ACE_Thread_Mutex> guard(m_instMutex);
    auto it = m_mapThread2Count.find(threadId);
    if (it == m_mapThread2Count.end()) {
        SFMLimitSingle record;
        record.m_lCount = 1;
        record.m_strFile = file;
        record.m_lLine = line;
        m_mapThread2Count.emplace(threadId, std::move(record));
        return;
    }
    SFMLimitSingle& record = it->second;
    ++record.m_lCount;
    // For a nested call the count goes from 1 to 2, which is logged, and the outer call's file and
    // line stay in the record. When the count was 0 the thread was idle, so this call is the
    // outermost one and replaces the old call site.
    if (record.m_lCount > 1) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN,
                   "CFMThreadLimitSingle,Multi Thread call too much %s.",
                   record.toString().c_str());
    } else {
        record.m_strFile = file;
        record.m_lLine = line;
    }
}

CFMThreadLimitSingle::~CFMThreadLimitSingle() {
    Release();
}

void CFMThreadLimitSingle::Release() {
    if (m_bReleased)
        return;
    // Set before the lookup, so even a release that finds no record is not tried again by the
    // destructor.
    m_bReleased = true;
    const long threadId = fmos::currentThreadId();
    ACE_Guard<ACE_Thread_Mutex> guard(m_instMutex);
    auto it = m_mapThread2Count.find(threadId);
    if (it == m_mapThread2Count.end()) {
        FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_CONN,
                   "CFMThreadLimitSingle::Release>>not find fail.");
        return;
    }
    if (it->second.m_lCount > 0)
        --it->second.m_lCount;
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
