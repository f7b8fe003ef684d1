// The calling thread's id, as a number that identifies the thread while it runs.
#pragma once

#include "fmdb/platform/host/HostExport.h"

namespace fmos {

FMHOST_EXPORT long currentThreadId();

}  // namespace fmos
