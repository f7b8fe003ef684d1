// Tests of the database fixture: the host services read the configuration it writes, keys left
// empty stay out, and the query helpers read the file.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "fmdb/platform/host/Setting.h"
#include "fmdb/platform/host/SysConfigure.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "tests/support/DbFixture.h"

namespace fmdbtest {
namespace {

// Checks that the host services read back what writeConfig() wrote, and that the fixture's paths,
// environment variables, query helpers and connections agree on one folder and one database. The
// first suite repeats its case for each listed PasswordSource, while DbFixtureUse runs its cases
// once.
class DbFixtureTest : public DbFixture, public ::testing::WithParamInterface<PasswordSource> {};

TEST_P(DbFixtureTest, HostServicesReadTheWrittenConfiguration) {
    DbConfig config;
    config.m_ePasswordSource = GetParam();
    config.m_strType = "sybase";
    // Differs from the 5 a default DbConfig gives in the next suite, so a read that missed this
    // configuration would show.
    config.m_strConnection = "7";
    writeConfig(config);

    std::map<std::string, std::string> group;
    ASSERT_EQ(OrvoSetting::Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", group), 0);
    EXPECT_EQ(group["connection"], "7");
    // The lookups form a chain: this section names the databaseparam group, and the dbname found
    // there is the key for the server entry.
    EXPECT_EQ(group["dbsection"], "alarm");
    std::string dbName;
    ASSERT_EQ(OrvoSetting::Setting::instance()->getParamValue(
                  "/orvo/ifms/databaseparam/alarm/dbname", dbName),
              0);
    EXPECT_EQ(dbName, "ALARMDB");

    Orvocommon::SysConfigure sys;
    std::map<std::string, std::string> entry;
    ASSERT_EQ(sys.getDBServerInfoByDBName("ALARMDB", entry), 0);
    EXPECT_EQ(entry["type"], "sybase");
    EXPECT_EQ(entry["serviceName"], dbPath());
    EXPECT_EQ(entry["user"], "fm");
    // The expectation is the same for every source, so where the password is kept must not change
    // what a caller gets.
    EXPECT_EQ(entry["password"], config.m_strPassword);
    EXPECT_EQ(sys.getLocalDBServerName(), "ALARMDB");
}

INSTANTIATE_TEST_SUITE_P(Sources, DbFixtureTest,
                         ::testing::Values(PasswordSource::Env, PasswordSource::File,
                                           PasswordSource::Plain));

class DbFixtureUse : public DbFixture {};

TEST_F(DbFixtureUse, EmptyValuesLeaveTheirKeysOut) {
    DbConfig config;
    config.m_strTimeout.clear();
    config.m_strDbSection.clear();
    writeConfig(config);

    std::map<std::string, std::string> group;
    ASSERT_EQ(OrvoSetting::Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", group), 0);
    // count() tells an absent key from an empty one; operator[] would insert the key and hide the
    // difference.
    EXPECT_EQ(group.count("timeout"), 0u);
    EXPECT_EQ(group.count("dbsection"), 0u);
    EXPECT_EQ(group["connection"], "5");
    std::string dbName;
    EXPECT_NE(OrvoSetting::Setting::instance()->getParamValue(
                  "/orvo/ifms/databaseparam/alarm/dbname", dbName),
              0);
}

TEST_F(DbFixtureUse, EnvironmentPointsIntoTheFolder) {
    EXPECT_EQ(std::string(std::getenv("FMDB_CONFIG")), configPath());
    EXPECT_EQ(std::string(std::getenv("FMDB_TRACE_FILE")), tracePath());
    EXPECT_EQ(std::string(std::getenv(kPasswordEnv)), config().m_strPassword);
    // rfind() limited to position 0 yields 0 only when the path starts with the folder.
    EXPECT_EQ(configPath().rfind(dir().path(), 0), 0u);
}

TEST_F(DbFixtureUse, QueryHelpersReadValuesRowsAndNulls) {
    exec("CREATE TABLE v(a INTEGER, b TEXT); INSERT INTO v VALUES(4, 'four'), (NULL, NULL)");

    EXPECT_EQ(queryInt("SELECT a FROM v WHERE b = 'four'"), 4);
    EXPECT_EQ(queryText("SELECT b FROM v WHERE a = 4"), "four");
    EXPECT_TRUE(queryIsNull("SELECT a FROM v WHERE b IS NULL"));
    // NULL reads as empty text here, so queryIsNull() is needed to tell the two apart.
    EXPECT_EQ(queryText("SELECT b FROM v WHERE a IS NULL"), "");
    // SQLite sorts NULL first and PostgreSQL last by default; mapping it to -1 puts it before 4 on
    // both.
    EXPECT_EQ(queryRows("SELECT a, b FROM v ORDER BY coalesce(a, -1)"),
              (std::vector<std::string>{"NULL|NULL", "4|four"}));

    // A missing row throws instead of passing for a value such as 0.
    EXPECT_THROW(queryInt("SELECT a FROM v WHERE a = 99"), std::runtime_error);
    EXPECT_THROW(exec("INSERT INTO missing VALUES(1)"), std::runtime_error);
}

TEST_F(DbFixtureUse, OpenConnectionReachesTheSameFile) {
    exec("CREATE TABLE w(a INTEGER)");
    auto connection = openConnection();
    EXPECT_TRUE(connection->isAlive());
    EXPECT_TRUE(connection->driverConnection().tableExists("w"));
}

}  // namespace
}  // namespace fmdbtest
