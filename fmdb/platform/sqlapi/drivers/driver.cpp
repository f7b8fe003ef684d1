// The driver contract's out-of-line destructors, which anchor the interfaces' type information.
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::driver {

Statement::~Statement() = default;
Connection::~Connection() = default;
Driver::~Driver() = default;

}  // namespace sqlapi::driver
