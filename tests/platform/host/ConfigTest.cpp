// Tests of the settings service and the system configuration over the INI file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "fmdb/platform/host/Setting.h"
#include "fmdb/platform/host/SysConfigure.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TraceCapture.h"

namespace {

using Map = std::map<std::string, std::string>;
using Orvocommon::SysConfigure;
using OrvoSetting::Setting;

// The sample collects the syntax's corner cases: an indented key, a comment after a section
// header, an empty value, and a ';' with no blank before it, which belongs to the value. So "600 ;
// inline comment" gives "600", but "a;b" stays whole.
const char* const kSample = R"([/orvo/ifms/fmdb/config]            ; settings group
connection = 5
   minconnection = 2
Timeout = 600 ; inline comment
note = a;b
empty =

[/orvo/ifms/databaseparam/alarm]
dbname = ALARMDB

[dbserver:ALARMDB]
type = sqlite
serviceName = /var/lib/fm/alarm.db
user = fm
serverName =
busyTimeoutMs = 5000                ; SQLite only

[system]
localDBServerName = ALARMDB
)";

class ConfigTest : public fmdbtest::DbFixture {};

// The group call returns the keys without the indentation or the blanks around '=', and keeps
// "empty" in the map with an empty value.
TEST_F(ConfigTest, GroupParamsKeepSectionNamesKeysAndValuesAsWritten) {
    writeConfigText(kSample);
    Map values;
    ASSERT_EQ(Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", values), 0);
    const Map expected = {{"connection", "5"},
                          {"minconnection", "2"},
                          {"Timeout", "600"},
                          {"note", "a;b"},
                          {"empty", ""}};
    EXPECT_EQ(values, expected);

    std::string value;
    // The last '/' of the path divides section from key: here the section is
    // [/orvo/ifms/databaseparam/alarm] and the key is dbname.
    ASSERT_EQ(Setting::instance()->getParamValue("/orvo/ifms/databaseparam/alarm/dbname", value),
              0);
    EXPECT_EQ(value, "ALARMDB");
    EXPECT_NE(Setting::instance()->getParamValue("/orvo/ifms/fmdb/config/timeout", value), 0)
        << "keys are case-sensitive";
}

// A section written without keys is an empty group, not a missing one.
TEST_F(ConfigTest, ASectionWithoutKeysIsAnEmptyGroup) {
    writeConfigText(
        "[/orvo/ifms/fmdb/config]\n; nothing set yet\n\n[system]\nlocalDBServerName = A\n");
    Map values;
    EXPECT_EQ(Setting::instance()->getGroupParams("/orvo/ifms/fmdb/config", values), 0);
    EXPECT_TRUE(values.empty());
}

// The second write must show at the next call with no reload in between, so the service may not
// keep values from an earlier read.
TEST_F(ConfigTest, FileIsReadAgainOnEveryCall) {
    writeConfigText("[/a]\nk = 1\n");
    std::string value;
    ASSERT_EQ(Setting::instance()->getParamValue("/a/k", value), 0);
    EXPECT_EQ(value, "1");
    writeConfigText("[/a]\nk = 2\n");
    ASSERT_EQ(Setting::instance()->getParamValue("/a/k", value), 0);
    EXPECT_EQ(value, "2");
}

// One row of the failure table; m_bGroup decides which of the two calls is made with m_pPath.
struct MissingCase {
    const char* m_pName;
    bool m_bWriteFile;
    const char* m_pPath;  // getParamValue path, or a group for getGroupParams
    bool m_bGroup;
    const char* m_pTrace;  // part of the level-5 trace line
};

TEST_F(ConfigTest, MissingFileSectionOrKeyGivesNonZeroAndATraceLine) {
    // The last row asks for "dbnam", one letter short of the existing "dbname", so a key found by
    // its beginning would fail the test.
    const MissingCase cases[] = {
        {"no file, value", false, "/orvo/ifms/databaseparam/alarm/dbname", false,
         "cannot read the configuration file"},
        {"no file, group", false, "/orvo/ifms/fmdb/config", true,
         "cannot read the configuration file"},
        {"no section, value", true, "/orvo/ifms/databaseparam/other/dbname", false,
         "no section [/orvo/ifms/databaseparam/other]"},
        {"no section, group", true, "/orvo/nothing", true, "no section [/orvo/nothing]"},
        {"no key", true, "/orvo/ifms/databaseparam/alarm/dbnam", false,
         "no key \"dbnam\" in section [/orvo/ifms/databaseparam/alarm]"},
    };
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        if (c.m_bWriteFile) {
            writeConfigText(kSample);
            // The rows without a file leave the variable pointing at absent.ini, so it has to be
            // set back before the written file can be found.
            setEnv("FMDB_CONFIG", configPath());
        } else {
            setEnv("FMDB_CONFIG", dir().file("absent.ini"));
        }
        fmdbtest::TraceCapture capture;
        // Both outputs start with content, because a failed call must leave them as they were,
        // neither cleared nor partly filled.
        Map values = {{"kept", "yes"}};
        std::string value = "unchanged";
        const int rc = c.m_bGroup ? Setting::instance()->getGroupParams(c.m_pPath, values)
                                  : Setting::instance()->getParamValue(c.m_pPath, value);
        EXPECT_NE(rc, 0);
        EXPECT_EQ(value, "unchanged");
        EXPECT_EQ(values, (Map{{"kept", "yes"}}));
        EXPECT_TRUE(capture.hasContaining(5, 16, c.m_pTrace)) << capture.dump();
        // Besides the reason, the trace must quote the full path asked for, which in the value
        // rows includes the key as well as the section.
        EXPECT_TRUE(capture.hasContaining(5, 16, c.m_pPath)) << capture.dump();
    }
}

// Comments, blank lines and inline comments of any length are read; only a value (or section
// name) longer than the reader holds is refused.
TEST_F(ConfigTest, LinesOfAnyLengthTheSyntaxAllowsAreRead) {
    const std::string longText(600, 'c');
    // The text opens with a UTF-8 byte order mark, then has two comments of over 600 characters
    // and a line of 300 blanks. The value of semi has 152 characters, within the limit of 198, and
    // the tab, blank and carriage return after it must be dropped.
    writeConfigText("\xEF\xBB\xBF; " + longText + "\n# " + longText + "\n" + std::string(300, ' ') +
                    "\n[/a]   ; " + longText + "\nk = 1   ; " + longText + "\nsemi = a;" +
                    std::string(150, 'b') + "\t \r\n[/b]\nx = 2\n");
    fmdbtest::TraceCapture capture;
    Map values;
    ASSERT_EQ(Setting::instance()->getGroupParams("/a", values), 0) << capture.dump();
    EXPECT_EQ(values, (Map{{"k", "1"}, {"semi", "a;" + std::string(150, 'b')}}));
    std::string value;
    // Reading a key from the section after the long lines shows that the reader has not lost its
    // place.
    ASSERT_EQ(Setting::instance()->getParamValue("/b/x", value), 0) << capture.dump();
    EXPECT_EQ(value, "2");
}

struct BadLineCase {
    const char* m_pName;
    std::string m_strText;
    const char* m_pWhat;  // what the line is said to be
};

// The line is named by its number and by the section it stands in, whatever was asked for.
TEST_F(ConfigTest, ABadOrOverlongLineIsReportedWithItsNumberAndSection) {
    const BadLineCase cases[] = {
        {"no equals sign", "[/a]\nk = 1\n[/other]\nthis line has no equals sign\n",
         "is not a [section], key = value or comment"},
        {"overlong value", "[/a]\nk = 1\n[/other]\nlong = " + std::string(400, 'v') + "\n",
         "is longer than the configuration reader holds (198 characters without its comment)"},
    };
    for (const BadLineCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        writeConfigText(c.m_strText);
        fmdbtest::TraceCapture capture;
        std::string value;
        // The key asked for is valid and stands before the bad line, yet the call fails: one bad
        // line refuses the whole file, even for other sections.
        EXPECT_NE(Setting::instance()->getParamValue("/a/k", value), 0);
        EXPECT_TRUE(capture.hasContaining(
            5, 16, "line 4 of " + configPath() + ", in section [/other], " + c.m_pWhat))
            << capture.dump();
    }
}

// A server entry is the section [dbserver:NAME], and its keys come back as written, including
// serverName with its empty value.
TEST_F(ConfigTest, ServerEntryListsItsKeysAndTheLocalServerName) {
    writeConfigText(kSample);
    SysConfigure sys;
    Map entry;
    ASSERT_EQ(sys.getDBServerInfoByDBName("ALARMDB", entry), 0);
    const Map expected = {{"type", "sqlite"},
                          {"serviceName", "/var/lib/fm/alarm.db"},
                          {"user", "fm"},
                          {"serverName", ""},
                          {"busyTimeoutMs", "5000"}};
    EXPECT_EQ(entry, expected);
    EXPECT_EQ(sys.getLocalDBServerName(), "ALARMDB");

    fmdbtest::TraceCapture capture;
    Map none;
    EXPECT_NE(sys.getDBServerInfoByDBName("OTHERDB", none), 0);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(capture.hasContaining(5, 16, "no section [dbserver:OTHERDB]")) << capture.dump();

    // The same SysConfigure object is used after the rewrite, so it too must read the file anew.
    // This call has no result code: a missing [system] section shows only as an empty name and a
    // trace line at level 3, not 5.
    writeConfigText("[/a]\nk = 1\n");
    EXPECT_EQ(sys.getLocalDBServerName(), "");
    EXPECT_TRUE(capture.hasContaining(3, 16, "no section [system]")) << capture.dump();
}

// The ';' without a blank before it is deliberate test data: a plain password holding one must not
// be cut off as if a comment began there.
const char* const kSecret = "s3cr-Et;pw";

// The password lines land inside the section because they are appended last; each must bring its
// own newline.
std::string serverEntry(const std::string& passwordLines) {
    return "[dbserver:ALARMDB]\ntype = sqlite\nuser = fm\n" + passwordLines;
}

TEST_F(ConfigTest, PasswordComesFromFileEnvironmentOrAPrivatePlainKey) {
    // Only the first line of the secret file is the password, without its carriage return; the
    // second line must be ignored.
    const std::string secretFile =
        dir().write("db.secret", std::string(kSecret) + "\r\nsecond line\n");
    setEnv("FMDBTEST_HOST_PW", kSecret);
    // In the last row password_env stands first but names an unset variable, so success shows that
    // password_file wins by rule and not by its place in the entry.
    const std::string cases[] = {
        serverEntry("password_file = " + secretFile + "\n"),
        serverEntry("password_env = FMDBTEST_HOST_PW\n"),
        serverEntry(std::string("password = ") + kSecret + "\n"),  // the file is 0600
        // password_file comes before password_env.
        serverEntry("password_env = FMDBTEST_UNSET_PW\npassword_file = " + secretFile + "\n"),
    };
    // The variable could be inherited from the environment of the test run, which would hide a
    // wrong choice of source.
    unsetEnv("FMDBTEST_UNSET_PW");
    fmdbtest::TraceCapture capture;
    for (const std::string& text : cases) {
        writeConfigText(text);
        Map entry;
        ASSERT_EQ(SysConfigure().getDBServerInfoByDBName("ALARMDB", entry), 0) << text;
        // Whichever source was used, the password is delivered under the key "password".
        EXPECT_EQ(entry["password"], kSecret) << text;
        EXPECT_EQ(entry["user"], "fm");
    }
    EXPECT_FALSE(capture.anyContains(kSecret));
}

// One refused entry, with the file mode it is read under and the reason the trace must give.
struct PasswordFailure {
    const char* m_pName;
    std::string m_strText;
    mode_t m_nMode;
    const char* m_pTrace;
};

TEST_F(ConfigTest, PasswordFailuresAreRefusedWithoutShowingThePassword) {
    unsetEnv("FMDBTEST_UNSET_PW");
    // The first three rows fail on the mode: 0640 lets the group read, 0604 others, and 0644 both.
    // The third shows that a plain password in a readable file is refused even beside
    // password_env. The last two use 0600, so that they fail on the source itself.
    const PasswordFailure cases[] = {
        {"plain key, group-readable file", serverEntry(std::string("password = ") + kSecret + "\n"),
         0640, "readable by group or others"},
        {"plain key, world-readable file", serverEntry(std::string("password = ") + kSecret + "\n"),
         0604, "readable by group or others"},
        {"plain key next to password_env",
         serverEntry(std::string("password_env = X\npassword = ") + kSecret + "\n"), 0644,
         "readable by group or others"},
        {"missing password_file",
         serverEntry("password_file = " + dir().file("none.secret") + "\n"), 0600,
         "cannot read password_file"},
        {"unset password_env", serverEntry("password_env = FMDBTEST_UNSET_PW\n"), 0600,
         "FMDBTEST_UNSET_PW, which is not set"},
    };
    for (const PasswordFailure& c : cases) {
        SCOPED_TRACE(c.m_pName);
        writeConfigText(c.m_strText);
        // The mode is set after the writing, so the entry is read under the row's mode.
        ASSERT_EQ(::chmod(configPath().c_str(), c.m_nMode), 0);
        fmdbtest::TraceCapture capture;
        Map entry;
        EXPECT_NE(SysConfigure().getDBServerInfoByDBName("ALARMDB", entry), 0);
        // The section also holds type and user, but a failed password leaves nothing of the entry
        // behind.
        EXPECT_TRUE(entry.empty());
        EXPECT_TRUE(capture.hasContaining(5, 16, c.m_pTrace)) << capture.dump();
        EXPECT_FALSE(capture.anyContains(kSecret)) << capture.dump();
    }
    // The fixture's own trace lines are searched as well, since the password must not appear there
    // either.
    for (const std::string& line : traceLines())
        EXPECT_EQ(line.find(kSecret), std::string::npos);
}

// The client key is refused as a plain password is, by its own mode; a file that cannot be
// examined is left to the driver.
TEST_F(ConfigTest, AnSslKeyReadableByGroupOrOthersRefusesTheEntry) {
    const std::string key = dir().write("client.key", "-----BEGIN PRIVATE KEY-----\n");
    const struct {
        mode_t m_nMode;
        bool m_bRefused;
    } cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_nMode);
        ASSERT_EQ(::chmod(key.c_str(), c.m_nMode), 0);
        writeConfigText(serverEntry("sslmode = verify-full\nsslkey = " + key + "\n"));
        fmdbtest::TraceCapture capture;
        Map entry;
        const int rc = SysConfigure().getDBServerInfoByDBName("ALARMDB", entry);
        if (c.m_bRefused) {
            EXPECT_NE(rc, 0);
            EXPECT_TRUE(entry.empty());
            EXPECT_TRUE(capture.hasContaining(5, 16, "sslkey file of section [dbserver:ALARMDB]"))
                << capture.dump();
            EXPECT_TRUE(capture.hasContaining(5, 16, "chmod 600")) << capture.dump();
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(entry["sslkey"], key);
        }
        EXPECT_FALSE(capture.anyContains("BEGIN PRIVATE KEY")) << capture.dump();
    }
    writeConfigText(serverEntry("sslkey = " + dir().file("none.key") + "\n"));
    Map entry;
    EXPECT_EQ(SysConfigure().getDBServerInfoByDBName("ALARMDB", entry), 0);
}

TEST_F(ConfigTest, AnEntryWithoutPasswordSourceHasNoPassword) {
    writeConfigText(serverEntry(""));
    Map entry;
    ASSERT_EQ(SysConfigure().getDBServerInfoByDBName("ALARMDB", entry), 0);
    // The key is absent, not empty. The check uses count, because entry["password"] would itself
    // insert an empty value.
    EXPECT_EQ(entry.count("password"), 0u);
}

}  // namespace
