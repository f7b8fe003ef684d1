// Common string utilities for SQL texts and the host's global-version switch.
#pragma once

#include <string>

#include "fmdb/platform/host/HostExport.h"

class FMHOST_EXPORT OrvoCommonUtils {
public:
    // [host] globalVersion of the INI file ("true" or "1"); false when absent.
    static bool IsGlobalVersion();
    // The text made safe between single quotes: each ' doubled.
    static std::string transDBUpdateString(const std::string& text);
    // LIKE wildcards escaped: each of / % _ [ ] preceded by '/'.
    static std::string transDBSearchString(const std::string& text);
    // The escape clause to put after a pattern made by transDBSearchString.
    static std::string getEscapeString();
};
