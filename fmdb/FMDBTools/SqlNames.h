// The plain-name test for table and column names that the library writes into SQL texts as they
// are. Internal to libfmdb.
#pragma once

#include <cstddef>
#include <string>

#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

// The length of the well-formed UTF-8 sequence of a character above 127 that starts at name[i]
// (2 to 4 bytes: no overlong form, no UTF-16 surrogate, nothing above U+10FFFF), or 0 when the
// bytes there are no such sequence.
inline std::size_t utf8SequenceLength(const std::string& name, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(name[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below U+0800
        if (lead == 0xED)
            high = 0x9F;  // surrogates U+D800 to U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong below U+10000
        if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > name.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

// True for a non-empty name made only of ASCII letters, digits, '_', '$', '#', '.' (the owner
// and database qualifiers of owner.table and db..table) and characters above 127 in well-formed
// UTF-8. Such a name cannot end a quoted literal, start a comment or a second statement, or add a
// clause, so it changes nothing but the object a statement names. Bytes that are not UTF-8
// would reach the engine as a text it cannot read, so they are refused here as well.
inline bool isPlainSqlName(const std::string& name) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char u = static_cast<unsigned char>(name[i]);
        if (u >= 0x80) {
            const std::size_t length = utf8SequenceLength(name, i);
            if (length == 0)
                return false;
            i += length;
            continue;
        }
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '_' || u == '$' || u == '#' || u == '.';
        if (!plain)
            return false;
        ++i;
    }
    return true;
}

// The name as it appears in the refusal: bytes outside printable ASCII as \xHH, so the log line
// stays readable text whatever the name holds.
inline std::string printableSqlName(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += kHex[u >> 4];
            text += kHex[u & 0x0F];
        }
    }
    return text;
}

// Throws SAException (SA_UserGenerated_Error, native code 0) naming what and name unless
// isPlainSqlName(name); the caller's catch logs it like a database error.
inline void requirePlainSqlName(const char* what, const std::string& name) {
    if (!isPlainSqlName(name))
        SAException::throwUserException(0,
                                        "refused %s name \"%s\": only letters, digits, _ $ # . "
                                        "and UTF-8 characters may reach the SQL text",
                                        what, printableSqlName(name).c_str());
}

}  // namespace Orvofmdb
