// Values sent to the server as text.
#include "fmdb/platform/sqlapi/drivers/postgresql/values.h"

#include <charconv>
#include <cstring>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/error.h"

namespace sqlapi::postgresql {

std::string realText(double value) {
    char buffer[32];  // the longest shortest form, "-2.2250738585072014e-308", is 24 characters
    // No locale is consulted, so the decimal point is always a dot.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating NUL, so result.ptr, one past the last character, sets the
    // length.
    return std::string(buffer, result.ptr);
}

void checkTextParameter(const char* text, std::size_t length) {
    // A null text passes without reaching memchr. Only length bytes are searched: "ab" passes with
    // length 2 but throws with 3, which takes in its terminator.
    if (text != nullptr && std::memchr(text, '\0', length) != nullptr)
        throw SAException(SA_DBMS_API_Error, sqlstateCode("22021"),
                          "22021: a text parameter holds a NUL byte, which the server's text "
                          "cannot hold");
}

}  // namespace sqlapi::postgresql
