// The PostgreSQL driver object that the registry hands out.
#include "fmdb/platform/sqlapi/drivers/postgresql/factory.h"

#include <libpq-fe.h>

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

std::string clientVersion() {
    // From version 10 on, libpq counts major * 10000 + minor.
    const int version = PQlibVersion();
    return "PostgreSQL libpq " + std::to_string(version / 10000) + "." +
           std::to_string(version % 10000);
}

}  // namespace sqlapi::postgresql
