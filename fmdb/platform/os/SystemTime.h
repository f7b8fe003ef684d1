// The system time (wall clock), for time stamps and elapsed times of long operations.
#pragma once

#include <ace/Time_Value.h>

#include "fmdb/platform/host/HostExport.h"

namespace fmos {

FMHOST_EXPORT ACE_Time_Value systemTime();

// Milliseconds from since to now on the system clock.
FMHOST_EXPORT long elapsedMs(const ACE_Time_Value& since);

}  // namespace fmos
