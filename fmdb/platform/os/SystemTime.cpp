// The system time over ACE.
#include "fmdb/platform/os/SystemTime.h"

#include <ace/OS_NS_sys_time.h>

namespace fmos {

ACE_Time_Value systemTime() {
    return ACE_OS::gettimeofday();
}

long elapsedMs(const ACE_Time_Value& since) {
    return static_cast<long>((ACE_OS::gettimeofday() - since).msec());
}

}  // namespace fmos
