// FuncTraceWrapper: "enter <label>" and "exit <label>" at the detail level.
#include "fmdb/platform/host/FuncTraceWrapper.h"

#include "fmdb/platform/host/TraceClient.h"

using Orvocommon::TRACE_DETAIL;
using Orvocommon::TraceClient;

// A null label becomes "", because a null pointer must not reach the %s of either trace line.
FuncTraceWrapper::FuncTraceWrapper(int module, const char* label)
    : m_iModule(module), m_pLabel(label ? label : "") {
    TraceClient* client = TraceClient::Instance();
    if (client->checkValid(TRACE_DETAIL, m_iModule)) {
        client->trace(TRACE_DETAIL, m_iModule, client->setBody("enter %s", m_pLabel));
    }
}

FuncTraceWrapper::~FuncTraceWrapper() {
    TraceClient* client = TraceClient::Instance();
    // Asked again, not remembered from the constructor: if the answer changes during the scope, an
    // enter or exit line stands without its partner.
    if (client->checkValid(TRACE_DETAIL, m_iModule)) {
        client->trace(TRACE_DETAIL, m_iModule, client->setBody("exit %s", m_pLabel));
    }
}
