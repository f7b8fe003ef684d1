// The driver contract's out-of-line destructors, which anchor the interfaces' type information,
// and the statement-text check every driver shares.
#include "fmdb/platform/sqlapi/drivers/driver.h"

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::driver {

void checkStatementText(std::string_view sql) {
    const std::size_t nul = sql.find('\0');
    if (nul == std::string_view::npos)
        return;
    throw SAException(SA_Library_Error, 0,
                      "the statement text holds a NUL byte, which would cut it short: refused",
                      static_cast<int>(nul));
}

Statement::~Statement() = default;
Connection::~Connection() = default;
Driver::~Driver() = default;

}  // namespace sqlapi::driver
