// The figures of the maintainer's pool as a printable result, and fmdbctl pool.
#pragma once

#include "ResultOutput.h"

namespace fmdbctl {

// One row of this process's pool figures (OrvoDBConnPool::getStatistics), the longest wait in
// milliseconds. Throws ToolError(1) when the maintainer has no pool.
ResultSet poolFigures();

}  // namespace fmdbctl
