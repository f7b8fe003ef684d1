// Fuzz target of the configuration reader: any file content goes through the settings
// service, the system configuration and the maintainer's reading of the connection parameters,
// which answer with a result and never crash, hang or leak.
#include <fcntl.h>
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

// The file the inputs are written to: a name made once per process; each input's file is mode
// 0600 (as a file holding a plain password must be) and removed after the input.
const std::string& configFile() {
    static const std::string path = [] {
        char name[] = "/tmp/fmdb-fuzz-config-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::close(fd);
        ::unlink(name);  // each input makes the file anew
        ::setenv("FMDB_CONFIG", name, 1);
        ::setenv("FMDB_TRACE_FILE", "/dev/null", 1);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = configFile();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    std::map<std::string, std::string> group;
    OrvoSetting::Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", group);
    std::string value;
    OrvoSetting::Setting::instance()->getParamValue("/orvo/ifms/databaseparam/alarm/dbname", value);
    Orvofmdb::CFMDBConnectParams params;
    Orvofmdb::CDBMaintain::getDBInitPara(params);
    ::unlink(path.c_str());
    return 0;
}
