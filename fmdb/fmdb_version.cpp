// The library's version, for callers that log what they run against.
#include "fmdb/fmdb_version.h"

const char* fmdbVersion() {
    return "fmdb 0.1.0";
}
