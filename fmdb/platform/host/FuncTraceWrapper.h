// FuncTraceWrapper: traces the entry of a scope when built and its exit when destroyed, at the
// detail level, as "enter <label>" and "exit <label>". The label is kept by pointer (callers pass
// literals) and must outlive the wrapper; nothing is copied while the detail level is off.
#pragma once

#include "fmdb/platform/host/HostExport.h"

class FMHOST_EXPORT FuncTraceWrapper {
public:
    FuncTraceWrapper(int module, const char* label);
    ~FuncTraceWrapper();
    FuncTraceWrapper(const FuncTraceWrapper&) = delete;
    FuncTraceWrapper& operator=(const FuncTraceWrapper&) = delete;

private:
    int m_iModule;
    const char* m_pLabel;
};
