// CFMServiceFlag: the singleton and its guarded accessors.
#include "fmdb/service_flag/CFMServiceFlag.h"

#include <ace/Guard_T.h>

namespace Orvofm {

// Holds the one published object: instance() tests it without a lock, and both creation and
// deletion change it under m_dmtx, so once the object exists a caller pays for a single atomic
// load.
std::atomic<CFMServiceFlag*> CFMServiceFlag::_instance{nullptr};
ACE_Thread_Mutex CFMServiceFlag::m_dmtx;

CFMServiceFlag* CFMServiceFlag::instance() {
    CFMServiceFlag* pFlag = _instance.load(std::memory_order_acquire);
    if (pFlag == nullptr) {
        ACE_Guard<ACE_Thread_Mutex> guard(m_dmtx);
        // Another thread may have created the object while this one waited for m_dmtx; without
        // this second test both would build one.
        pFlag = _instance.load(std::memory_order_relaxed);
        if (pFlag == nullptr) {
            pFlag = new CFMServiceFlag();
            // Stored with release order after the constructor has finished, so a thread whose
            // acquire load sees the pointer also sees the initialised fields.
            _instance.store(pFlag, std::memory_order_release);
        }
    }
    return pFlag;
}

void CFMServiceFlag::destroy() {
    ACE_Guard<ACE_Thread_Mutex> guard(m_dmtx);
    // The pointer becomes null before the object is deleted; a later instance() builds a new one
    // with the constructor's defaults, not the values set before.
    delete _instance.exchange(nullptr, std::memory_order_acq_rel);
}

CFMServiceFlag::CFMServiceFlag()
    : m_rwmtx(ACE_TEXT("CFMServiceFlagLock")),
      m_iServiceStatus(1),
      m_lFmServiceTimestamp(0),
      m_iPreServiceStatus(12),
      m_iInitCnt(0),
      m_lServiceInitTime(0) {}

CFMServiceFlag::~CFMServiceFlag() = default;

int CFMServiceFlag::getServiceStatus() {
    ACE_Read_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    // Folded on reading only: after setServiceStatus(0, 50) this returns 2 while
    // getService3Status() still returns 0.
    return m_iServiceStatus == 0 ? 2 : m_iServiceStatus;
}

int CFMServiceFlag::getService3Status() {
    ACE_Read_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    return m_iServiceStatus;
}

void CFMServiceFlag::getService3StatusAndTimestamp(long& status, long& timestamp) {
    ACE_Read_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    status = m_iServiceStatus;
    timestamp = m_lFmServiceTimestamp;
}

void CFMServiceFlag::setServiceStatus(int status, long timestamp) {
    ACE_Write_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    m_iServiceStatus = status;
    m_lFmServiceTimestamp = timestamp;
}

long CFMServiceFlag::getFmServiceTimestamp() {
    // A separate getService3Status() call may straddle an update and pair an old status with a
    // newer timestamp; getService3StatusAndTimestamp() reads both under one lock.
    ACE_Read_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    return m_lFmServiceTimestamp;
}

int CFMServiceFlag::getPreService3Status() {
    ACE_Read_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    return m_iPreServiceStatus;
}

void CFMServiceFlag::setPreServiceStatus(int status) {
    ACE_Write_Guard<ACE_RW_Thread_Mutex> guard(m_rwmtx);
    m_iPreServiceStatus = status;
}

void CFMServiceFlag::IncreaseInitCnt() {
    // The increment reads and then writes a plain int, so without the mutex two concurrent calls
    // could count as one.
    ACE_Guard<ACE_Thread_Mutex> guard(m_initCntMtx);
    ++m_iInitCnt;
}

int CFMServiceFlag::GetInitCnt() {
    ACE_Guard<ACE_Thread_Mutex> guard(m_initCntMtx);
    return m_iInitCnt;
}

void CFMServiceFlag::SetServiceInitTime(long time) {
    ACE_Guard<ACE_Thread_Mutex> guard(m_initTimeMtx);
    m_lServiceInitTime = time;
}

long CFMServiceFlag::GetServiceInitTime() {
    ACE_Guard<ACE_Thread_Mutex> guard(m_initTimeMtx);
    return m_lServiceInitTime;
}

}  // namespace Orvofm
