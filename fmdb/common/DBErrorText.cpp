// The text of database errors and its log lines: dbErrorText and logDBError.
#include "fmdb/common/DBErrorText.h"

#include <sstream>

#include "fmdb/common/FMDBTrace.h"

namespace Orvofmdb {

std::string dbErrorText(SAException& e, const std::string& funcName) {
    std::ostringstream text;
    text << "Call Function:" << funcName << ";Error Class:" << static_cast<int>(e.ErrClass())
         << ";NativeCode:" << e.ErrNativeCode() << ";Error Msg:" << e.ErrText().GetMultiByteChars()
         << ";Error At:" << *e.GetSerialPos();

    SAException* const* subs = e.GetSubExceptionSet();
    if (subs != nullptr) {
        for (int i = 0; i < e.GetSubExceptionCount(); ++i) {
            const SAException* sub = subs[i];
            if (sub == nullptr)
                continue;
            text << "\r\n\t SUB Error:"
                 << "\r\n\t\t Error Class:" << static_cast<int>(sub->ErrClass())
                 << "\r\n\t\t NativeCode :" << sub->ErrNativeCode()
                 << "\r\n\t\t Error Msg  :" << sub->ErrText().GetMultiByteChars()
                 << "\r\n\t\t Error At   :" << *sub->GetSerialPos();
        }
    }
    return text.str();
}

void logDBError(SAException& e, const std::string& funcName) {
    const std::string text = dbErrorText(e, funcName);
    // The word test: only callers that name themselves AutoCfg stay out of module 88. (A search
    // for any one of the word's letters would keep every caller of the library out of it.)
    if (funcName.find("AutoCfg") == std::string::npos) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_CONN, "dberr:%s", text.c_str());
    }
    FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "dberr:%s", text.c_str());
}

}  // namespace Orvofmdb
