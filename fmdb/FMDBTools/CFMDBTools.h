// CFMDBTools: the library's static SQL and schema tools, one group of operations per source
// file of this folder (ErrorText.cpp: the text of database errors).
#pragma once

#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

// Static operations only; no state, no locks. Any thread may call any of them.
class FMDB_EXPORT CFMDBTools {
public:
    // How getFiltSql escapes a text: as a quoted literal, as a LIKE pattern inside a quoted
    // literal, or as a LIKE pattern.
    enum EEscType { ESC_UPDATE = 0, ESC_SEARCH_UPDATE = 1, ESC_SEARCH = 2 };

    // --- Error text (ErrorText.cpp) ---

    // The exception as one text: "Call Function:<funcName>;Error Class:<n>;NativeCode:<n>;
    // Error Msg:<text>;Error At:<n>", followed by one "\r\n\t SUB Error:" block per non-null
    // sub-exception. Reads the exception only; throws nothing of its own.
    static std::string getDBErrMsg(SAException& e, const std::string& funcName);
    // Logs getDBErrMsg's text as "dberr:%s" at level 5: under module 88 unless funcName holds
    // the word "AutoCfg" (whose callers keep their database errors out of that module), and
    // always under module 16.
    static void showDBErrMsg(SAException& e, const std::string& funcName);

    CFMDBTools() = delete;
};

}  // namespace Orvofmdb
