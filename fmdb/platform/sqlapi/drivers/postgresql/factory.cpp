// The PostgreSQL driver object that the registry hands out, and the entry point of its module.
#include "fmdb/platform/sqlapi/drivers/postgresql/factory.h"

#include "fmdb/platform/sqlapi/drivers/DriverModule.h"

#include "fmdb/platform/sqlapi/drivers/postgresql/connection.h"

namespace sqlapi::postgresql {

namespace {

class PgDriver final : public driver::Driver {
public:
    const char* name() const override { return "postgresql"; }
    std::unique_ptr<driver::Connection> connect(const driver::ConnectParams& params) override {
        return std::make_unique<PgConnection>(params);
    }
};

}  // namespace

std::shared_ptr<driver::Driver> makeDriver() {
    return std::make_shared<PgDriver>();
}

}  // namespace sqlapi::postgresql

extern "C" SQLAPI_EXPORT void sqlapiMakeDriver(std::shared_ptr<sqlapi::driver::Driver>& driver) {
    driver = sqlapi::postgresql::makeDriver();
}
