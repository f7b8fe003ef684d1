// fmos::MutexLock: holds an ACE_Thread_Mutex for a scope, as ACE_Guard does, for the few locks
// that every database operation takes. Where ACE builds its thread mutex on POSIX threads, the
// system mutex under it is locked and unlocked directly, without ACE's out-of-line wrappers
// (about a third of an uncontended lock's instructions); anywhere else through ACE. The mutex
// stays the same object, so a condition over it and any ACE_Guard on it work with it as before.
// A lock of a normal mutex does not fail; the mutex is held from construction to destruction.
#pragma once

#include <ace/Thread_Mutex.h>

#if defined(ACE_HAS_PTHREADS)
#include <pthread.h>
#endif

namespace fmos {

class MutexLock {
public:
    explicit MutexLock(ACE_Thread_Mutex& mutex) : m_mutex(mutex) {
#if defined(ACE_HAS_PTHREADS)
        ::pthread_mutex_lock(&m_mutex.lock());
#else
        m_mutex.acquire();
#endif
    }
    ~MutexLock() {
#if defined(ACE_HAS_PTHREADS)
        ::pthread_mutex_unlock(&m_mutex.lock());
#else
        m_mutex.release();
#endif
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    ACE_Thread_Mutex& m_mutex;
};

}  // namespace fmos
