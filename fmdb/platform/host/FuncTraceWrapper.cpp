// FuncTraceWrapper: "enter <label>" and "exit <label>" at the detail level.
#include "fmdb/platform/host/FuncTraceWrapper.h"

#include "fmdb/platform/host/TraceClient.h"

using Orvocommon::TRACE_DETAIL;
using Orvocommon::TraceClient;

// Reached after the constructor's inline level test; checkValid asks again with the module as
// well, so the text is formatted only when that passes.
void FuncTraceWrapper::traceEnter() {
    TraceClient* client = TraceClient::Instance();
    if (client->checkValid(TRACE_DETAIL, m_iModule)) {
        client->trace(TRACE_DETAIL, m_iModule,
                      client->setBody("enter %s", m_pLabel != nullptr ? m_pLabel : ""));
    }
}

// Tests afresh and keeps nothing from traceEnter, so a level changed within the scope can leave an
// enter without its exit, or the reverse.
void FuncTraceWrapper::traceExit() {
    TraceClient* client = TraceClient::Instance();
    if (client->checkValid(TRACE_DETAIL, m_iModule)) {
        client->trace(TRACE_DETAIL, m_iModule,
                      client->setBody("exit %s", m_pLabel != nullptr ? m_pLabel : ""));
    }
}
