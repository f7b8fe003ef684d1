// The PostgreSQL driver's entry point for the registry. This header does not include libpq's
// header, so the front classes may use it.
#pragma once

#include <memory>
#include <string>

#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::postgresql {

// A new PostgreSQL driver: connect() opens a session with the server as PgConnection
// (connection.h) describes, the options being those of the [dbserver:NAME] entry. Thread-safe.
std::shared_ptr<driver::Driver> makeDriver();

// "PostgreSQL libpq <client library version>", such as "PostgreSQL libpq 15.5".
std::string clientVersion();

}  // namespace sqlapi::postgresql
