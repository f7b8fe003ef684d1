// The calling thread's id, as a number that identifies the thread while it runs.
#pragma once

#include "fmdb/platform/host/HostExport.h"

namespace fmos {

// The operating system's id of the calling thread (the kernel thread id on Linux, as ps -L and
// debuggers show it): a small positive number on every word size, where the thread handle would
// be an address that a 32-bit long shows as a negative number. Ids of ended threads may be reused.
// Asked of the system once per thread (and again in the thread of a forked child).
FMHOST_EXPORT long currentThreadId();

}  // namespace fmos
