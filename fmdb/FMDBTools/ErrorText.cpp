// The exported names of the database error text: CFMDBTools::getDBErrMsg and showDBErrMsg.
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/DBErrorText.h"

namespace Orvofmdb {

std::string CFMDBTools::getDBErrMsg(SAException& e, const std::string& funcName) {
    return dbErrorText(e, funcName);
}

void CFMDBTools::showDBErrMsg(SAException& e, const std::string& funcName) {
    logDBError(e, funcName);
}

}  // namespace Orvofmdb
