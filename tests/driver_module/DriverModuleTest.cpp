// The server driver module: not mapped by a process that works on SQLite, loaded when asked for,
// and a module that cannot be loaded is reported with the file it looked for.
#include <gtest/gtest.h>

#include <string>

#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/drivers/DriverModule.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "tests/support/MappedFiles.h"

namespace {

using fmdbtest::mapped;

TEST(DriverModuleTest, TheServerClientLibraryIsMappedOnlyOnceItsDriverIsAskedFor) {
    const std::string file = ::testing::TempDir() + "driver_module_test.db";
    {
        SAConnection conn;
        conn.Connect(file.c_str(), "", "", SA_SQLite_Client);
        ASSERT_TRUE(conn.isConnected());
    }
    EXPECT_FALSE(mapped("libpq.so"));
    EXPECT_FALSE(mapped("libsqlapi_postgresql"));

    auto& registry = sqlapi::driver::Registry::instance();
    std::shared_ptr<sqlapi::driver::Driver> driver = registry.find(SA_PostgreSQL_Client);
    ASSERT_NE(driver, nullptr) << registry.unavailableReason(SA_PostgreSQL_Client);
    EXPECT_STREQ(driver->name(), "postgresql");
    EXPECT_EQ(registry.byName("postgresql"), driver);
    EXPECT_TRUE(mapped("libsqlapi_postgresql"));
    EXPECT_TRUE(mapped("libpq.so"));
    EXPECT_EQ(registry.unavailableReason(SA_PostgreSQL_Client), "");
}

TEST(DriverModuleTest, AModuleThatIsMissingNamesTheFileItLookedFor) {
    std::string error;
    EXPECT_EQ(sqlapi::driver::loadDriverModule("nosuchengine", error), nullptr);
    EXPECT_NE(error.find("libsqlapi_nosuchengine.so"), std::string::npos) << error;
    EXPECT_NE(error.find("could not be loaded"), std::string::npos) << error;
}

}  // namespace
