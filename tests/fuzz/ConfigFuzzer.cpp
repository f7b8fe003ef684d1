// Fuzz target of the configuration reader: any file content goes through the settings
// service, the system configuration and the maintainer's reading of the connection parameters,
// which answer with a result and never crash, hang or leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/db_maintain/CFMDBConnectParams.h"
#include "fmdb/platform/host/Setting.h"

namespace {

std::string g_strConfigPath;

void removeConfigFile() {
    ::unlink(g_strConfigPath.c_str());
}

// The file the inputs are written to, made once per process (mode 0600, as a file holding a
// plain password must be) and removed when the process ends.
const std::string& configFile() {
    static const std::string path = [] {
        char name[] = "/tmp/fmdb-fuzz-config-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::close(fd);
        ::setenv("FMDB_CONFIG", name, 1);
        ::setenv("FMDB_TRACE_FILE", "/dev/null", 1);
        g_strConfigPath = name;
        std::atexit(removeConfigFile);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = configFile();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::map<std::string, std::string> group;
    OrvoSetting::Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", group);
    std::string value;
    OrvoSetting::Setting::instance()->getParamValue("/orvo/ifms/databaseparam/alarm/dbname", value);
    Orvofmdb::CFMDBConnectParams params;
    Orvofmdb::CDBMaintain::getDBInitPara(params);
    return 0;
}
