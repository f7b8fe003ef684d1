// Opening a module with the system's dynamic loader (POSIX dlopen).
#include "fmdb/platform/sqlapi/ModuleLoader.h"

#include <dlfcn.h>

namespace sqlapi {

namespace {

// The folder of the library that holds anchor, with a trailing "/", or "" when the loader cannot
// say.
std::string libraryFolder(const void* anchor) {
    Dl_info info{};
    if (dladdr(anchor, &info) == 0 || !info.dli_fname)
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

void* openModule(const std::string& file, const void* anchor, std::string& error) {
    const std::string beside = libraryFolder(anchor) + file;
    void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        return handle;
    const std::string besideError = loaderError();
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        error = besideError + "; " + loaderError();
    return handle;
}

void* moduleEntry(void* handle, const char* name, std::string& error) {
    void* entry = dlsym(handle, name);
    if (!entry)
        error = loaderError();
    return entry;
}

}  // namespace sqlapi
