// The text of a database error and its two log lines, shared by every layer of libfmdb.
// CFMDBTools::getDBErrMsg and showDBErrMsg are the exported names of these two functions.
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

// "Call Function:<funcName>;Error Class:<n>;NativeCode:<n>;Error Msg:<text>;Error At:<n>",
// followed by one "\r\n\t SUB Error:" block per non-null sub-exception. Throws nothing of its own.
std::string dbErrorText(SAException& e, const std::string& funcName);

// Logs dbErrorText as "dberr:%s" at level 5: under module 88 unless funcName holds the word
// "AutoCfg", and always under module 16.
void logDBError(SAException& e, const std::string& funcName);

}  // namespace Orvofmdb
