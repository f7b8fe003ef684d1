// The system configuration: the server entry of a database name ([dbserver:<name>]) and the
// local database server name ([system] localDBServerName), read from the INI file on each call.
#pragma once

#include <map>
#include <string>

#include "fmdb/platform/host/HostExport.h"

namespace Orvocommon {

class FMHOST_EXPORT SysConfigure {
public:
    SysConfigure() = default;

    // Fills entry with the server entry's keys as given. "password" is filled, as plain text,
    // from password_file (its first line), password_env (that environment variable) or a plain
    // password key; a plain password in a file that group or others can read is refused.
    // 0 on success; non-zero (and a trace line that never holds the password) on failure.
    int getDBServerInfoByDBName(const std::string& dbName,
                                std::map<std::string, std::string>& entry);
    std::string getLocalDBServerName();
};

}  // namespace Orvocommon
