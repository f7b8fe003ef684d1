// Trace lines of the host services themselves (private to libfmhost).
#pragma once

#include "fmdb/platform/host/TraceClient.h"

namespace fmhost {

// The module the host services write under: the library's own module, so that an operator who
// lists the library's module also sees why its configuration or pool failed.
constexpr int kHostModule = 16;

// Writes one line under kHostModule when checkValid lets it through.
void hostTrace(Orvocommon::_ETraceLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace fmhost
