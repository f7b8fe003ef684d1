// Common string utilities for SQL texts and the host's global-version switch.
#include "fmdb/platform/host/OrvoCommonUtils.h"

#include <strings.h>

#include "HostConfig.h"

// Reads the INI file afresh on each call, and any lookup result but kConfigOk counts as false.
bool OrvoCommonUtils::IsGlobalVersion() {
    const fmhost::IniFile ini = fmhost::IniFile::load();
    std::string value;
    if (ini.value("host", "globalVersion", value) != fmhost::kConfigOk)
        return false;
    return value == "1" || strcasecmp(value.c_str(), "true") == 0;
}

std::string OrvoCommonUtils::transDBUpdateString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        // O'Neil becomes O''Neil, without surrounding quotes.
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out;
}

std::string OrvoCommonUtils::transDBSearchString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        // The slash is escaped too, since it is the escape character: 5%/a becomes 5/%//a. Single
        // quotes pass unchanged, so a quoted pattern also needs transDBUpdateString.
        if (c == '/' || c == '%' || c == '_' || c == '[' || c == ']')
            out += '/';
        out += c;
    }
    return out;
}

std::string OrvoCommonUtils::getEscapeString() {
    // Must name the same character that transDBSearchString inserts.
    return "escape '/'";
}
