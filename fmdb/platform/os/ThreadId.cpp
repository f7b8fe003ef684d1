// The calling thread's id over ACE, asked of the system once per thread.
#include "fmdb/platform/os/ThreadId.h"

#include <ace/OS_NS_Thread.h>

#if !defined(ACE_WIN32)
#include <pthread.h>
#endif

namespace fmos {

namespace {

// The id of the calling thread once it has been asked (0 before): asking is a system call, and
// every guarded operation asks several times.
thread_local long t_lThreadId = 0;

#if !defined(ACE_WIN32)
// The thread of a forked child is a new thread with an id of its own, but it starts with the
// copy of the forking thread's value: forget it there, so the child asks again.
void forgetIdInChild() {
    t_lThreadId = 0;
}
[[maybe_unused]] const int g_iForkHandler = ::pthread_atfork(nullptr, nullptr, forgetIdInChild);
#endif

}  // namespace

long currentThreadId() {
    if (t_lThreadId == 0)
        t_lThreadId = static_cast<long>(ACE_OS::thr_gettid());
    return t_lThreadId;
}

}  // namespace fmos
