// A sleep of the calling thread in milliseconds. Tests may replace the sleep with a recorder,
// so that code which waits between retries can be run without waiting.
#pragma once

#include <functional>

#include "fmdb/platform/host/HostExport.h"

namespace fmos {

FMHOST_EXPORT void sleepMs(unsigned long milliseconds);

// Replaces what sleepMs does (an empty function restores the real sleep); returns the previous
// replacement. Meant for tests; set it before the threads that sleep start.
FMHOST_EXPORT std::function<void(unsigned long)> setSleepHook(
    std::function<void(unsigned long)> hook);

}  // namespace fmos
