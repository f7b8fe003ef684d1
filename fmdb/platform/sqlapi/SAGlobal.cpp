// The library's version text and its process-wide option map.
#include "fmdb/platform/sqlapi/SAGlobal.h"

#include <map>
#include <mutex>
#include <string>

#include "fmdb/platform/sqlapi/drivers/sqlite/factory.h"

namespace {

// Kept in step with the project version in the top-level CMakeLists.txt.
constexpr const char* kLibraryVersion = "0.1.0";

struct GlobalOptions {
    std::mutex m_mutex;  // guards m_mapOptions
    std::map<std::string, std::string> m_mapOptions;
};

GlobalOptions& globalOptions() {
    static GlobalOptions options;
    return options;
}

}  // namespace

// The library's version and the engines it carries, not the one a pool runs on (the maintainer's
// Init line before it names the configured type): "sqlapi 0.1.0 (engines: SQLite 3.40.1,
// PostgreSQL)". The server engine's client library is named without its version: asking it would
// load the driver module, which a process on SQLite never maps.
const char* GetSQLAPIVersion() {
    static const std::string version = std::string("sqlapi ") + kLibraryVersion +
                                       " (engines: " + sqlapi::sqlite::engineVersion() +
                                       ", PostgreSQL)";
    return version.c_str();
}

void SAGlobalEnv::setOption(const SAString& name, const SAString& value) {
    GlobalOptions& options = globalOptions();
    std::lock_guard<std::mutex> lock(options.m_mutex);
    options.m_mapOptions[name.str()] = value.str();
}

SAString SAGlobalEnv::Option(const SAString& name) {
    GlobalOptions& options = globalOptions();
    std::lock_guard<std::mutex> lock(options.m_mutex);
    auto it = options.m_mapOptions.find(name.str());
    return it != options.m_mapOptions.end() ? SAString(it->second) : SAString();
}
