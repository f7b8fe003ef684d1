// ModuleLoader: opens a module of the platform layer (a driver of an engine, the host's cipher)
// with the system's dynamic loader, looking beside the library that asks for it first.
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/SAExport.h"

namespace sqlapi {

// Opens file from the folder of the library that holds anchor (an address inside the calling
// library), else from the loader's search path. Returns the handle, or null with error set to the
// loader's text of both tries ("<beside>; <search path>"), each of which names the file. A module
// once opened stays mapped for the life of the process. Thread-safe.
SQLAPI_EXPORT void* openModule(const std::string& file, const void* anchor, std::string& error);

// The address of the entry point name in the module of handle, or null with error set to the
// loader's text.
SQLAPI_EXPORT void* moduleEntry(void* handle, const char* name, std::string& error);

}  // namespace sqlapi
