// Reading the connection parameters: every clamp, fallback and failure of getDBInitPara, driven
// by configuration files, and the encrypted password.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/OrvoCipher.h"
#include "tests/db_maintain/MaintainFixture.h"

using fmdbtest::DbConfig;
using fmdbtest::PasswordSource;
using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBConnectParams;

namespace {

// The numbers of a record: max, init, keep, timeout, connection-pool timeout.
struct Numbers {
    // In these cases max comes out as 10 plus the connection setting: 5 gives 15, "12abc" gives
    // 22, -9 gives 1, and a missing or unreadable number counts as 0 and gives 10.
    unsigned int m_nMax, m_nInit, m_nKeep, m_nTimeout, m_nPoolTimeout;
};
// What the record still holds when the configuration group cannot be read, as GroupMissing
// expects: the failure comes before any number is stored.
const Numbers kFreshRecord = {3, 1, 1, 600, 1800};

// One configuration and the whole record expected from it. A case has either a failure prefix, a
// warning or neither, and FillsTheRecord picks its trace check from that.
struct ConfigCase {
    const char* m_pName;
    std::function<void(DbConfig&)> m_edit;        // changes to the fixture's configuration
    // Works on the finished text, for changes that go beyond the DbConfig fields, such as renaming
    // a section or a key.
    std::function<void(std::string&)> m_rewrite;  // changes to the file text, if any
    int m_iResult;
    Numbers m_numbers;
    const char* m_pFailurePrefix;  // the level-5 line of a failure, up to its "ret = "
    bool m_bStringsFilled;
    const char* m_pWarning = nullptr;  // the one level-5 line of a success, if any
};

void replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // A pattern that is not found fails the test, instead of letting the case run on an unchanged
    // file. ASSERT_NE returns from this helper only, and needs it to return void.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

void noSettings(DbConfig& c) {
    // An empty field stands for a setting that is absent. Absent connection and timeout then read
    // as 0, while the pool timeout keeps the record's 1800.
    c.m_strConnection = c.m_strMinConnection = c.m_strKeepConnection = "";
    c.m_strTimeout = c.m_strConnPoolTimeout = "";
}

// The failure lines end in a result code that is not fixed here, so the prefixes stop at "ret = "
// and the test only asks that the code is not 0.
const char* const kConfigFail = "CDBMaintain::getDBInitPara get db config fail!, ret = ";
const char* const kDbNameFail = "CDBMaintain::getDBInitPara get dbname fail!, ret = ";
const char* const kServerFail =
    "CDBMaintain::getDBServerInfo getDBServerInfoByDBName fail!, ret = ";

// The fixture's configuration has connection 5, minconnection 1, keepconnection 1, timeout 600,
// connpooltimeout 30 and dbsection alarm.
const std::vector<ConfigCase> kCases = {
    // The settings service counts a section without keys as missing, so the empty group holds
    // one key the maintainer does not read.
    {"EmptyGroup",
     [](DbConfig& c) {
         // With dbsection blank as well, no database name can be found. The numbers are still
         // expected as in NoSettingsButTheSection, since they are stored before the name is looked
         // up.
         noSettings(c);
         c.m_strDbSection = "";
     },
     [](std::string& text) {
         replace(text, "[/orvo/ifms/fmdb/config]\n", "[/orvo/ifms/fmdb/config]\nnote = empty\n");
     },
     33002,
     {10, 1, 1, 0, 1800},
     kDbNameFail,
     false},
    {"NoSettingsButTheSection", noSettings, nullptr, 33000, {10, 1, 1, 0, 1800}, nullptr, true},
    {"Defaults", [](DbConfig&) {}, nullptr, 33000, {15, 1, 1, 600, 600}, nullptr, true},
    {"Connection0",
     [](DbConfig& c) { c.m_strConnection = "0"; },
     nullptr,
     33000,
     {10, 1, 1, 600, 600},
     nullptr,
     true},
    {"ConnectionMinus9",
     [](DbConfig& c) { c.m_strConnection = "-9"; },
     nullptr,
     33000,
     {1, 1, 1, 600, 600},
     nullptr,
     true},
    {"ConnectionLeadingDigits",
     [](DbConfig& c) { c.m_strConnection = "12abc"; },
     nullptr,
     33000,
     {22, 1, 1, 600, 600},
     nullptr,
     true,
     "CDBMaintain::getDBInitPara, the setting connection = \"12abc\" is not a number; taken as 12"},
    {"ConnectionNoNumber",
     [](DbConfig& c) { c.m_strConnection = "many"; },
     nullptr,
     33000,
     {10, 1, 1, 600, 600},
     nullptr,
     true,
     "CDBMaintain::getDBInitPara, the setting connection = \"many\" is not a number; taken as 0"},
    {"InitAndKeep",
     [](DbConfig& c) {
         // The two settings feed init and keep separately and leave max at 15.
         c.m_strMinConnection = "4";
         c.m_strKeepConnection = "2";
     },
     nullptr,
     33000,
     {15, 4, 2, 600, 600},
     nullptr,
     true},
    {"InitAndKeepZero",
     [](DbConfig& c) {
         // Zero is raised to 1 for both.
         c.m_strMinConnection = "0";
         c.m_strKeepConnection = "0";
     },
     nullptr,
     33000,
     {15, 1, 1, 600, 600},
     nullptr,
     true},
    {"Timeout4000",
     [](DbConfig& c) { c.m_strTimeout = "4000"; },
     nullptr,
     33000,
     {15, 1, 1, 600, 600},
     nullptr,
     true},
    {"TimeoutMinus1",
     [](DbConfig& c) { c.m_strTimeout = "-1"; },
     nullptr,
     33000,
     {15, 1, 1, 600, 600},
     nullptr,
     true},
    {"Timeout3600Kept",
     [](DbConfig& c) { c.m_strTimeout = "3600"; },
     nullptr,
     33000,
     {15, 1, 1, 3600, 3600},
     nullptr,
     true},
    {"PoolTimeout100Timeout300",
     [](DbConfig& c) {
         // A pool timeout below the timeout is raised to it: 100 becomes 300. The fixture's own 30
         // becomes 600 in the same way.
         c.m_strConnPoolTimeout = "100";
         c.m_strTimeout = "300";
     },
     nullptr,
     33000,
     {15, 1, 1, 300, 300},
     nullptr,
     true},
    {"PoolTimeout5000Timeout300",
     [](DbConfig& c) {
         // A value above 3600 falls back to 1800, which already exceeds the timeout of 300 and so
         // stays.
         c.m_strConnPoolTimeout = "5000";
         c.m_strTimeout = "300";
     },
     nullptr,
     33000,
     {15, 1, 1, 300, 1800},
     nullptr,
     true},
    {"PoolTimeoutMinus1",
     [](DbConfig& c) { c.m_strConnPoolTimeout = "-1"; },
     nullptr,
     33000,
     {15, 1, 1, 600, 1800},
     nullptr,
     true},
    {"NoPoolTimeoutRaisedToTimeout",
     [](DbConfig& c) {
         // The absent setting leaves 1800, which is then raised to the timeout of 3000.
         c.m_strConnPoolTimeout = "";
         c.m_strTimeout = "3000";
     },
     nullptr,
     33000,
     {15, 1, 1, 3000, 3000},
     nullptr,
     true},
    {"PoolTimeout2000Timeout300",
     [](DbConfig& c) {
         // 2000 lies between the timeout of 300 and the limit of 3600, so it is kept as it is.
         c.m_strConnPoolTimeout = "2000";
         c.m_strTimeout = "300";
     },
     nullptr,
     33000,
     {15, 1, 1, 300, 2000},
     nullptr,
     true},
    // Without dbsection the name is read from "/orvo/ifms/databaseparam/" + "/dbname".
    {"NoDbSection",
     [](DbConfig& c) {
         c.m_strDbSection = "";
         // The section name keeps its trailing slash, because an empty dbsection adds nothing
         // after the prefix.
         c.m_strExtra = "\n[/orvo/ifms/databaseparam/]\ndbname = ALARMDB\n";
     },
     nullptr,
     33000,
     {15, 1, 1, 600, 600},
     nullptr,
     true},
    {"GroupMissing", [](DbConfig&) {},
     [](std::string& text) {
         // The keys stay in the file but under another section, so the failure is a missing group
         // and not missing values.
         replace(text, "[/orvo/ifms/fmdb/config]", "[/orvo/ifms/fmdb/elsewhere]");
     },
     33002, kFreshRecord, kConfigFail, false},
    {"DbNameMissing",
     [](DbConfig& c) { c.m_strConnection = "2"; },
     [](std::string& text) { replace(text, "dbname = ALARMDB", "name = ALARMDB"); },
     33002,
     {12, 1, 1, 600, 600},
     kDbNameFail,
     false},
    {"NoServerEntry",
     [](DbConfig& c) { c.m_strConnection = "2"; },
     [](std::string& text) { replace(text, "[dbserver:ALARMDB]", "[dbserver:ELSEWHERE]"); },
     33002,
     {12, 1, 1, 600, 600},
     kServerFail,
     false},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.m_pName;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test next to the one the fixture already has.
class ConfigTest : public fmdbtest::MaintainFixture,
                   public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigTest, FillsTheRecord) {
    const ConfigCase& c = GetParam();
    DbConfig config = makeConfig();
    c.m_edit(config);
    writeConfig(config);
    // A std::function made from nullptr tests false, so cases without a rewrite keep the file
    // written above.
    if (c.m_rewrite) {
        std::string text = configText(config);
        c.m_rewrite(text);
        writeConfigText(text);
    }

    fmdbtest::TraceCapture capture;
    CFMDBConnectParams params;
    // The test goes on after a failure result, because failing cases also have expected numbers:
    // DbNameMissing returns 33002 with max already at 12.
    EXPECT_EQ(CDBMaintain::getDBInitPara(params), c.m_iResult);

    EXPECT_EQ(params.m_nMaxConnections, c.m_numbers.m_nMax);
    EXPECT_EQ(params.m_nInitConnections, c.m_numbers.m_nInit);
    EXPECT_EQ(params.m_nKeepConnections, c.m_numbers.m_nKeep);
    EXPECT_EQ(params.m_nTimeout, c.m_numbers.m_nTimeout);
    EXPECT_EQ(params.m_nConnPoolTimeout, c.m_numbers.m_nPoolTimeout);

    if (c.m_pFailurePrefix != nullptr) {
        EXPECT_NE(resultInLine(capture, c.m_pFailurePrefix), 0) << capture.dump();
    } else if (c.m_pWarning != nullptr) {
        // The whole list is compared, so the warning must be the only line at this level.
        EXPECT_EQ(capture.texts(5, 16), std::vector<std::string>{c.m_pWarning}) << capture.dump();
    } else {
        EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
    }
    // Outside the branches above, so the enter and exit lines are required of failing calls too.
    EXPECT_TRUE(capture.has(2, 16, "enter CDBMaintain::getDBInitPara")) << capture.dump();
    EXPECT_TRUE(capture.has(2, 16, "exit CDBMaintain::getDBInitPara")) << capture.dump();

    if (c.m_bStringsFilled) {
        EXPECT_EQ(params.m_strServiceName, dbPath());
        EXPECT_EQ(params.m_strDBLib, "sqlite3");
        EXPECT_EQ(params.m_strUserName, "fm");
        EXPECT_EQ(params.m_strDBName, "ALARMDB");
        EXPECT_EQ(params.m_strDBType, "sqlite");
        EXPECT_EQ(params.m_strLocalDBServerName, "ALARMDB");
        // this-> is needed because the local variable config hides the fixture's method of that
        // name.
        EXPECT_EQ(params.m_strServerName, this->config().m_strServerName);
        EXPECT_EQ(params.m_strServerPort, this->config().m_strServerPort);
        EXPECT_FALSE(params.m_strPassword.empty());
    } else {
        // After a failure the strings must equal those of an untouched record, even in
        // NoServerEntry, where the database name could be read but its server could not.
        const CFMDBConnectParams fresh;
        EXPECT_EQ(params.m_strServiceName, fresh.m_strServiceName);
        EXPECT_EQ(params.m_strDBName, fresh.m_strDBName);
        EXPECT_EQ(params.m_strDBType, fresh.m_strDBType);
        EXPECT_EQ(params.m_strUserName, fresh.m_strUserName);
        EXPECT_EQ(params.m_strPassword, fresh.m_strPassword);
        EXPECT_EQ(params.m_strLocalDBServerName, fresh.m_strLocalDBServerName);
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                             return std::string(info.param.m_pName);
                         });

class ConfigReadTest : public fmdbtest::MaintainFixture {};

// Without the setting, the record's own connection-pool timeout stays unless it is below the
// timeout (or above 3600).
TEST_F(ConfigReadTest, AbsentPoolTimeoutKeepsTheRecordsValue) {
    struct Row {
        unsigned int m_nBefore;
        const char* m_pTimeout;
        unsigned int m_nAfter;
    };
    // 900 is above 300 and stays; 900 is below 1000 and is raised to it; 4000 is over the limit
    // and becomes 1800, not 3600.
    for (const Row& row : {Row{900, "300", 900}, Row{900, "1000", 1000}, Row{4000, "300", 1800}}) {
        SCOPED_TRACE(row.m_nBefore);
        DbConfig config = makeConfig();
        config.m_strConnPoolTimeout = "";
        config.m_strTimeout = row.m_pTimeout;
        writeConfig(config);
        CFMDBConnectParams params;
        // Set before the call, because here the record is input as well as output.
        params.m_nConnPoolTimeout = row.m_nBefore;
        EXPECT_EQ(CDBMaintain::getDBInitPara(params), 33000);
        EXPECT_EQ(params.m_nConnPoolTimeout, row.m_nAfter);
    }
}

// Whatever source the password comes from, the record holds only the cipher's output, and no
// trace line of reading the configuration or opening the pool holds the plain text.
TEST_F(ConfigReadTest, PlainPasswordStaysNowhere) {
    const std::string plain = "Secr3t-PW-for-alarmdb";
    for (PasswordSource source :
         {PasswordSource::Env, PasswordSource::File, PasswordSource::Plain}) {
        SCOPED_TRACE(static_cast<int>(source));
        DbConfig config = makeConfig();
        config.m_ePasswordSource = source;
        config.m_strPassword = plain;
        writeConfig(config);

        // Started before both the direct read and Init, so the search for the plain text at the
        // end covers the trace of both.
        fmdbtest::TraceCapture capture;
        CFMDBConnectParams params;
        ASSERT_EQ(CDBMaintain::getDBInitPara(params), 33000) << capture.dump();
        EXPECT_EQ(params.m_strPassword.find(plain), std::string::npos);
        std::string decrypted;
        // Decrypting back to the plain text shows that the field holds the real password in
        // encrypted form, and not merely some other text.
        ASSERT_EQ(OrvoAESCipher_i::decryptEx(params.m_strPassword, decrypted), 0);
        EXPECT_EQ(decrypted, plain);

        EXPECT_EQ(maintainer()->Init(0), 33000) << capture.dump();
        EXPECT_EQ(maintainer()->getAlarmDBParams().m_strPassword.find(plain), std::string::npos);
        EXPECT_FALSE(capture.anyContains(plain)) << capture.dump();
        // Drops the instance, so that the next source is read by a new one.
        CDBMaintain::destroy();
    }
}

}  // namespace
