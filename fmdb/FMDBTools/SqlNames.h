// The plain-name test for table and column names that the library writes into SQL texts as they
// are. Internal to libfmdb.
#pragma once

#include <string>

#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

// True for a non-empty name made only of ASCII letters, digits, '_', '$', '#', '.' (the owner
// and database qualifiers of owner.table and db..table) and bytes above 127. Such a name cannot
// end a quoted literal, start a comment or a second statement, or add a clause, so it changes
// nothing but the object a statement names.
inline bool isPlainSqlName(const std::string& name) {
    if (name.empty())
        return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '$' || u == '#' || u == '.' ||
                           u >= 0x80;
        if (!plain)
            return false;
    }
    return true;
}

// Throws SAException (SA_UserGenerated_Error, native code 0) naming what and name unless
// isPlainSqlName(name); the caller's catch logs it like a database error.
inline void requirePlainSqlName(const char* what, const std::string& name) {
    if (!isPlainSqlName(name))
        SAException::throwUserException(
            0, "refused %s name \"%s\": only letters, digits, _ $ # and . may reach the SQL text",
            what, name.c_str());
}

}  // namespace Orvofmdb
