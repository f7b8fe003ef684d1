// The SQLite driver's entry points for the registry and the library's version text. This header
// does not include the engine's header, so the front classes may use it.
#pragma once

#include <memory>
#include <string>

#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::sqlite {

// A new SQLite driver: connect() opens the file named by ConnectParams::m_strDatabase (created
// if missing) with WAL journal, foreign keys on and the busy time-out of the option
// "busyTimeoutMs" (milliseconds, default 5000), and PRAGMA synchronous set to the option
// "synchronous" when it is given (off, normal, full or extra). Thread-safe.
std::shared_ptr<driver::Driver> makeDriver();

// "SQLite <library version>", such as "SQLite 3.40.1".
std::string engineVersion();

}  // namespace sqlapi::sqlite
