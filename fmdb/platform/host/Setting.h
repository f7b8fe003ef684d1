// The settings service: groups of key/value settings read from the INI file, a group being a
// section. The file is read again on every call, so a corrected file counts at once.
#pragma once

#include <map>
#include <string>

#include "fmdb/platform/host/HostExport.h"

namespace OrvoSetting {

class FMHOST_EXPORT Setting {
public:
    static Setting* instance();

    // Fills values with the keys of the section named path. 0 on success; non-zero (and a
    // trace line) when the file or the section is missing.
    int getGroupParams(const std::string& path, std::map<std::string, std::string>& values);
    // Reads the key after the last "/" of path from the section named by the rest. 0 on
    // success; non-zero when the file, section or key is missing.
    int getParamValue(const std::string& path, std::string& value);

private:
    Setting() = default;
};

}  // namespace OrvoSetting
