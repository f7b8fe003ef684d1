// The calling thread's id over ACE.
#include "fmdb/platform/os/ThreadId.h"

#include <ace/OS_NS_Thread.h>

namespace fmos {

long currentThreadId() {
    return static_cast<long>(ACE_OS::thr_gettid());
}

}  // namespace fmos
