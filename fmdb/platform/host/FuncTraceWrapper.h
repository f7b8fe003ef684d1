// FuncTraceWrapper: traces the entry of a scope when built and its exit when destroyed, at the
// detail level, as "enter <label>" and "exit <label>".
#pragma once

#include <string>

#include "fmdb/platform/host/HostExport.h"

class FMHOST_EXPORT FuncTraceWrapper {
public:
    FuncTraceWrapper(int module, const char* label);
    ~FuncTraceWrapper();
    FuncTraceWrapper(const FuncTraceWrapper&) = delete;
    FuncTraceWrapper& operator=(const FuncTraceWrapper&) = delete;

private:
    int m_iModule;
    std::string m_strLabel;
};
