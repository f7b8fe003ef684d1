// Loading a driver module and making its driver.
#include "fmdb/platform/sqlapi/drivers/DriverModule.h"

#include <dlfcn.h>

#include "fmdb/platform/sqlapi/ModuleLoader.h"

namespace sqlapi::driver {

// Composes the module's file name from prefix, engine and suffix, opens it, looks up the entry
// point and lets that fill in the driver. A failing step writes error and yields null; success
// leaves error as it was.
std::shared_ptr<Driver> loadDriverModule(const std::string& engine, std::string& error) {
    const std::string file = FMDB_DRIVER_MODULE_PREFIX + engine + FMDB_DRIVER_MODULE_SUFFIX;
    std::string reason;
    void* handle = openModule(file, reinterpret_cast<const void*>(&loadDriverModule), reason);
    if (!handle) {
        error = "the " + engine + " driver module could not be loaded: " + reason;
        return nullptr;
    }
    auto entry =
        reinterpret_cast<SqlapiMakeDriverFn>(moduleEntry(handle, SQLAPI_DRIVER_ENTRY_NAME, reason));
    if (!entry) {
        error = "the " + engine + " driver module has no entry point: " + reason;
        // The entry point has not run, so no driver code is in use yet.
        dlclose(handle);
        return nullptr;
    }
    std::shared_ptr<Driver> driver;
    entry(driver);
    if (!driver)
        error = "the " + engine + " driver module made no driver";
    return driver;
}

}  // namespace sqlapi::driver
