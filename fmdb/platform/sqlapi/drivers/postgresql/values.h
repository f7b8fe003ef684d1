// Values sent to the server as text: the text of a real number and the check of a text
// parameter. Internal to the PostgreSQL driver.
#pragma once

#include <cstddef>
#include <string>

namespace sqlapi::postgresql {

// The shortest decimal text that reads back as exactly value ("0.1", "1e+300", "nan", "inf"), so
// that a real stored in a text or numeric column is the number the caller bound, as SQLite
// stores it, and not its 17-digit form (0.10000000000000001).
std::string realText(double value);

// Throws SAException (SA_DBMS_API_Error, SQLSTATE 22021, as the server refuses such a value in a
// COPY) when the text of a parameter holds a NUL byte: the server's text types cannot hold one,
// and libpq would send the text cut at it, so that "ab\0X" would match the row "ab". The value
// stays out of the error text.
void checkTextParameter(const char* text, std::size_t length);

}  // namespace sqlapi::postgresql
