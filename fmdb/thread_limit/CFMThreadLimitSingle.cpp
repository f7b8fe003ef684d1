// The per-thread call limiter: counting threads in and out of guarded operations.
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_stdio.h>

#include <cstring>

#include "fmdb/common/FMDBTrace.h"
#include "fmdb/platform/os/MutexLock.h"
#include "fmdb/platform/os/ThreadId.h"

namespace Orvofmdb {

std::map<long, SFMLimitSingle> CFMThreadLimitSingle::m_mapThread2Count;
ACE_Thread_Mutex CFMThreadLimitSingle::m_instMutex;

std::string SFMLimitSingle::toString() const {
    char text[1024];
    ACE_OS::snprintf(text, sizeof(text), "SFMLimitSingle:m_lCount(%ld)Multi Thread call", m_lCount);
    return text;
}

namespace {

// The calling thread's map entry, found once per thread. Entries are never removed and the nodes
// of a std::map stay where they are, so the pointer stays valid for the life of the process. It
// is used only while the thread's id is still the one it was found for (a forked child's thread
// has a new id); a new thread that the system gives the id of an ended one starts without it and
// finds that thread's entry by the id.
struct SThreadEntry {
    long m_lThreadId = 0;
    SFMLimitSingle* m_pRecord = nullptr;
};
thread_local SThreadEntry t_entry;

}  // namespace

CFMThreadLimitSingle::CFMThreadLimitSingle(const std::string& file, long line) {
    countIn(file.data(), file.size(), line);
}

CFMThreadLimitSingle::CFMThreadLimitSingle(const char* file, std::size_t length, long line) {
    countIn(length != 0 ? file : "", length, line);
}

// Inline: both count-in and release of every guarded operation look the record up.
inline SFMLimitSingle* CFMThreadLimitSingle::findRecord(long threadId) {
    if (t_entry.m_pRecord != nullptr && t_entry.m_lThreadId == threadId)
        return t_entry.m_pRecord;
    auto it = m_mapThread2Count.find(threadId);
    if (it == m_mapThread2Count.end())
        return nullptr;
    t_entry = SThreadEntry{threadId, &it->second};
    return &it->second;
}

void CFMThreadLimitSingle::countIn(const char* file, std::size_t length, long line) {
    const long threadId = fmos::currentThreadId();
    fmos::MutexLock guard(m_instMutex);
    SFMLimitSingle* record = findRecord(threadId);
    if (record == nullptr) {
        SFMLimitSingle fresh;
        fresh.m_lCount = 1;
        fresh.m_strFile.assign(file, length);
        fresh.m_lLine = line;
        auto it = m_mapThread2Count.emplace(threadId, std::move(fresh)).first;
        t_entry = SThreadEntry{threadId, &it->second};
        return;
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

CFMThreadLimitSingle::~CFMThreadLimitSingle() {
    Release();
}

void CFMThreadLimitSingle::Release() {
    if (m_bReleased)
        return;
    m_bReleased = true;
    const long threadId = fmos::currentThreadId();
    fmos::MutexLock guard(m_instMutex);
    SFMLimitSingle* record = findRecord(threadId);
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
