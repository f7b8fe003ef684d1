// FuncTraceWrapper: traces the entry of a scope when built and its exit when destroyed, at the
// detail level, as "enter <label>" and "exit <label>". The label is kept by pointer (callers pass
// literals) and must outlive the wrapper; nothing is copied while the detail level is off.
#pragma once

#include "fmdb/platform/host/HostExport.h"
#include "fmdb/platform/host/TraceClient.h"

class FMHOST_EXPORT FuncTraceWrapper {
public:
    // While the detail level is below the configured one, neither line is asked for: the test
    // is inline and costs no call.
    FuncTraceWrapper(int module, const char* label) : m_iModule(module), m_pLabel(label) {
        if (Orvocommon::TraceClient::levelMayPass(Orvocommon::TRACE_DETAIL))
            traceEnter();
    }
    ~FuncTraceWrapper() {
        if (Orvocommon::TraceClient::levelMayPass(Orvocommon::TRACE_DETAIL))
            traceExit();
    }
    FuncTraceWrapper(const FuncTraceWrapper&) = delete;
    FuncTraceWrapper& operator=(const FuncTraceWrapper&) = delete;

private:
    void traceEnter();
    void traceExit();

    int m_iModule;
    const char* m_pLabel;  // null reads as the empty label
};
