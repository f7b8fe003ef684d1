// The PostgreSQL driver's factory. The driver is a module of its own (libsqlapi_postgresql), which
// the registry loads through its entry point sqlapiMakeDriver (DriverModule.h).
#pragma once

#include <memory>

#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::postgresql {

// A new PostgreSQL driver: connect() opens a session with the server as PgConnection
// (connection.h) describes, the options being those of the [dbserver:NAME] entry. Thread-safe.
std::shared_ptr<driver::Driver> makeDriver();

}  // namespace sqlapi::postgresql
