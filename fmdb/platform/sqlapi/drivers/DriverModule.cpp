// Loading a driver module with the system's dynamic loader (POSIX dlopen).
#include "fmdb/platform/sqlapi/drivers/DriverModule.h"

#include <dlfcn.h>

namespace sqlapi::driver {

namespace {

// The folder libsqlapi was loaded from, with a trailing "/", or "" when the loader cannot say.
std::string libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadDriverModule), &info) == 0 || !info.dli_fname)
        return std::string();
    const std::string path(info.dli_fname);
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string loaderError() {
    const char* text = dlerror();
    return text ? std::string(text) : std::string("unknown error");
}

}  // namespace

std::shared_ptr<Driver> loadDriverModule(const std::string& engine, std::string& error) {
    const std::string file = FMDB_DRIVER_MODULE_PREFIX + engine + FMDB_DRIVER_MODULE_SUFFIX;
    const std::string beside = libraryFolder() + file;
    void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const std::string besideError = loaderError();
        handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = "the " + engine + " driver module could not be loaded: " + besideError + "; " +
                    loaderError();
            return nullptr;
        }
    }
    auto entry = reinterpret_cast<SqlapiMakeDriverFn>(dlsym(handle, SQLAPI_DRIVER_ENTRY_NAME));
    if (!entry) {
        error = "the " + engine + " driver module has no entry point: " + loaderError();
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
