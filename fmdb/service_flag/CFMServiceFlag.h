// CFMServiceFlag: the process-wide service status shared by the modules of one server process.
//
// Holds the fault-management service status with its timestamp, the pre-service status, the
// count of initialisations and the service initialisation time. The library itself reads only
// getServiceStatus(): statement execution gives up its retries while it is 1.
//
// Locking (no operation holds two of these at once):
//  - m_rwmtx (shared for readers, exclusive for setters) guards m_iServiceStatus,
//    m_lFmServiceTimestamp and m_iPreServiceStatus; the status and its timestamp are written and
//    read as one pair.
//  - m_initCntMtx guards m_iInitCnt; m_initTimeMtx guards m_lServiceInitTime.
//  - m_dmtx guards creation in instance() and deletion in destroy().
// Nothing is thrown but std::bad_alloc from the first instance(). destroy() does not wait for
// threads still using a pointer from instance(); that is the callers' to avoid.
#pragma once

#include <ace/RW_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>

#include <atomic>

#include "fmdb/FMDBExport.h"

namespace Orvofm {

class FMDB_EXPORT CFMServiceFlag {
public:
    // The singleton, created on first use with status 1, pre-service status 12, the rest 0.
    static CFMServiceFlag* instance();
    // Deletes the singleton; does nothing when there is none.
    static void destroy();

    CFMServiceFlag(const CFMServiceFlag&) = delete;
    CFMServiceFlag& operator=(const CFMServiceFlag&) = delete;

    // The stored status, except that a stored 0 is returned as 2.
    int getServiceStatus();
    // The stored status unchanged.
    int getService3Status();
    // The stored status unchanged and its timestamp, read as one consistent pair.
    void getService3StatusAndTimestamp(long& status, long& timestamp);
    // Stores the status and its timestamp as one update.
    void setServiceStatus(int status, long timestamp);
    long getFmServiceTimestamp();

    // The stored pre-service status unchanged (no folding).
    int getPreService3Status();
    void setPreServiceStatus(int status);

    void IncreaseInitCnt();
    int GetInitCnt();

    void SetServiceInitTime(long time);
    long GetServiceInitTime();

protected:
    CFMServiceFlag();
    virtual ~CFMServiceFlag();

private:
    // Atomic so that the unlocked first test of instance() is race-free.
    static std::atomic<CFMServiceFlag*> _instance;
    static ACE_Thread_Mutex m_dmtx;

    ACE_RW_Thread_Mutex m_rwmtx;
    int m_iServiceStatus;        // m_rwmtx
    long m_lFmServiceTimestamp;  // m_rwmtx
    int m_iPreServiceStatus;     // m_rwmtx
    ACE_Thread_Mutex m_initCntMtx;
    int m_iInitCnt;  // m_initCntMtx
    ACE_Thread_Mutex m_initTimeMtx;
    long m_lServiceInitTime;  // m_initTimeMtx
};

}  // namespace Orvofm
