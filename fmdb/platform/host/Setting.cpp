// The settings service over the INI file: a group is a section, a value a key of it.
#include "fmdb/platform/host/Setting.h"

#include "HostConfig.h"
#include "HostTrace.h"

using Orvocommon::TRACE_ERROR;

namespace OrvoSetting {

// The static is built once, on the first call, even when threads race for it; callers must not
// delete the pointer.
Setting* Setting::instance() {
    static Setting setting;
    return &setting;
}

int Setting::getGroupParams(const std::string& path, std::map<std::string, std::string>& values) {
    const fmhost::IniFile ini = fmhost::IniFile::load();
    if (ini.result() != fmhost::kConfigOk) {
        fmhost::hostTrace(TRACE_ERROR, "Setting::getGroupParams %s: %s", path.c_str(),
                          ini.describe(ini.result()).c_str());
        return ini.result();
    }
    const fmhost::IniSection* section = ini.section(path);
    if (!section) {
        fmhost::hostTrace(TRACE_ERROR, "Setting::getGroupParams %s: %s", path.c_str(),
                          ini.describe(fmhost::kConfigNoSection, path).c_str());
        return fmhost::kConfigNoSection;
    }
    // Merges into the caller's map: a key already there is overwritten, and one the section lacks
    // stays. The failure returns above leave the map untouched.
    for (const auto& entry : *section)
        values[entry.first] = entry.second;
    return fmhost::kConfigOk;
}

int Setting::getParamValue(const std::string& path, std::string& value) {
    // Splits at the last slash, so a section name may itself hold slashes: a/b/c reads key c of
    // section a/b. Without a slash the whole path is the key and the section name is empty.
    const std::size_t slash = path.rfind('/');
    const std::string sectionName =
        slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string key = slash == std::string::npos ? path : path.substr(slash + 1);
    const fmhost::IniFile ini = fmhost::IniFile::load();
    int rc = ini.result();
    // Looks the key up only after a good load, so a load failure keeps its own code for the trace
    // line and the caller.
    if (rc == fmhost::kConfigOk)
        rc = ini.value(sectionName, key, value);
    if (rc != fmhost::kConfigOk) {
        fmhost::hostTrace(TRACE_ERROR, "Setting::getParamValue %s: %s", path.c_str(),
                          ini.describe(rc, sectionName, key).c_str());
    }
    return rc;
}

}  // namespace OrvoSetting
