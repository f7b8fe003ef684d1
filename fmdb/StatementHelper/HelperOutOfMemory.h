// logOutOfMemory: the line a statement helper writes when an allocation failed (std::bad_alloc),
// which it turns into its failure status instead of letting it reach the caller.
#pragma once

#include "fmdb/common/FMDBTrace.h"

namespace Orvofmdb {

// Logs "<operation>, out of memory" at level 5, module 16. Never throws: when even the line
// cannot be built, the status alone tells.
inline void logOutOfMemory(const char* operation) noexcept {
    try {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "%s, out of memory", operation);
    } catch (...) {
    }
}

}  // namespace Orvofmdb
