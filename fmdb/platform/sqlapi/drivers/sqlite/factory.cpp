// The SQLite driver object that the registry hands out.
#include "fmdb/platform/sqlapi/drivers/sqlite/factory.h"

#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/connection.h"

namespace sqlapi::sqlite {

namespace {

// Keeps no state: each connect builds a new SqliteConnection, whose constructor opens and
// configures the file, so a failure there leaves connect as an exception. The engine version comes
// from the catalog functions and needs no connection.
class SqliteDriver final : public driver::Driver {
public:
    const char* name() const override { return "sqlite"; }
    std::unique_ptr<driver::Connection> connect(const driver::ConnectParams& params) override {
        return std::make_unique<SqliteConnection>(params);
    }
};

}  // namespace

std::shared_ptr<driver::Driver> makeDriver() {
    return std::make_shared<SqliteDriver>();
}

std::string engineVersion() {
    return serverVersion();
}

}  // namespace sqlapi::sqlite
