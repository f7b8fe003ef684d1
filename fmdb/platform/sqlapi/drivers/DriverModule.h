// DriverModule: loads the driver of an engine that is built as a module of its own
// (libsqlapi_<engine>.so), so that a process maps an engine's client library only once a
// connection asks for that engine.
#pragma once

#include <memory>
#include <string>

#include "fmdb/platform/sqlapi/drivers/driver.h"

// The entry point every driver module exports: sets driver to a new driver of its engine.
#define SQLAPI_DRIVER_ENTRY_NAME "sqlapiMakeDriver"
extern "C" {
typedef void (*SqlapiMakeDriverFn)(std::shared_ptr<sqlapi::driver::Driver>& driver);
}

namespace sqlapi::driver {

// The driver of engine from its module, or null with error set to a one-line reason (the file
// looked for and the loader's text). The module is looked for beside libsqlapi first, then on the
// loader's search path. A loaded module stays mapped for the life of the process: drivers and
// the connections they opened may live until exit. Not thread-safe: the registry calls it under
// its mutex.
SQLAPI_EXPORT std::shared_ptr<Driver> loadDriverModule(const std::string& engine,
                                                       std::string& error);

}  // namespace sqlapi::driver
