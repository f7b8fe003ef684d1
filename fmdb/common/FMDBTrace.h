// FMDB_TRACE: writes one line through the host trace client, the library's only way to log.
// Internal to libfmdb. The arguments are evaluated only when checkValid lets the line through,
// so rendering an exception text costs nothing while its level is off.
#pragma once

#include "fmdb/platform/host/TraceClient.h"

// Trace modules of the library's lines.
enum { FMDB_TRACE_MODULE_FMDB = 16, FMDB_TRACE_MODULE_CONN = 88 };

#define FMDB_TRACE(level, module, ...)                                                  \
    do {                                                                                \
        Orvocommon::TraceClient* fmdbTraceClient = Orvocommon::TraceClient::Instance(); \
        const Orvocommon::_ETraceLevel fmdbTraceLevel = (level);                        \
        const int fmdbTraceModule = (module);                                           \
        if (fmdbTraceClient->checkValid(fmdbTraceLevel, fmdbTraceModule)) {             \
            fmdbTraceClient->trace(fmdbTraceLevel, fmdbTraceModule,                     \
                                   fmdbTraceClient->setBody(__VA_ARGS__));              \
        }                                                                               \
    } while (0)
