// Tests of fmdbctl as a child process: each subcommand's main path and errors, exit statuses,
// CSV round trips, bad rows, JSON output and the absence of the progress bar off a terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/WordSize.h"

namespace {

struct ToolRun {
    int m_iStatus = -1;
    std::string m_strOut;
    std::string m_strErr;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FmdbctlTest : public fmdbtest::DbFixture {
protected:
    // The tool is a process of its own, which the fixture's driver override does not reach: its
    // configuration names the test engine itself.
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config;
        config.m_strType = fmdbtest::engineName();
        return config;
    }

    // Runs fmdbctl with args in the test's folder; stdin from stdinFile when given.
    ToolRun fmdbctl(const std::vector<std::string>& args, const std::string& stdinFile = "") {
        const std::string outPath = dir().file("stdout.txt");
        const std::string errPath = dir().file("stderr.txt");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir().path().c_str()) != 0)
                ::_exit(127);
            const int in = ::open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(FMDBCTL_PATH));
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(FMDBCTL_PATH, argv.data());
            ::_exit(127);
        }
        ToolRun run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.m_strOut = readFile(outPath);
        run.m_strErr = readFile(errPath);
        return run;
    }

    // Empty where a pseudo-terminal can be opened, else why not (a root without devpts).
    static std::string whyNoTerminal() {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return std::string("openpty failed: ") + std::strerror(errno);
        ::close(master);
        ::close(slave);
        return "";
    }

    // Runs fmdbctl with stderr on a pseudo-terminal and returns what the terminal showed.
    std::string fmdbctlOnTerminal(const std::vector<std::string>& args) {
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return std::string("openpty failed: ") + std::strerror(errno);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master);
            if (::chdir(dir().path().c_str()) != 0)
                ::_exit(127);
            const int out = ::open("/dev/null", O_WRONLY);
            ::dup2(out, 1);
            ::dup2(slave, 2);
            std::vector<char*> argv{const_cast<char*>(FMDBCTL_PATH)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(FMDBCTL_PATH, argv.data());
            ::_exit(127);
        }
        ::close(slave);
        std::string shown;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)  // EIO once the child has closed the terminal
                break;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return shown;
    }

    void createAlarmTable() {
        exec(
            "create table tbl_alm(id BIGINT NOT NULL, severity BIGINT, fdn VARCHAR(64), "
            "info TEXT)");
    }
};

// Every error is one line on stderr.
void expectOneErrorLine(const ToolRun& run) {
    ASSERT_FALSE(run.m_strErr.empty());
    EXPECT_EQ(run.m_strErr.find('\n'), run.m_strErr.size() - 1) << run.m_strErr;
}

TEST_F(FmdbctlTest, CheckShowsSourcesAndServerWithoutTheSecret) {
    const ToolRun run = fmdbctl({"check"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_NE(run.m_strOut.find("environment (FMDB_CONFIG)"), std::string::npos);
    EXPECT_NE(run.m_strOut.find("password_env FMDBTEST_DB_PASSWORD"), std::string::npos);
    EXPECT_NE(run.m_strOut.find(fmdbtest::onPostgreSQL() ? "database: usable, server PostgreSQL"
                                                         : "database: usable, server SQLite"),
              std::string::npos)
        << run.m_strOut;
    EXPECT_EQ(run.m_strOut.find(config().m_strPassword), std::string::npos);
    EXPECT_EQ(run.m_strErr.find(config().m_strPassword), std::string::npos);

    const ToolRun json = fmdbctl({"check", "--json"});
    ASSERT_EQ(json.m_iStatus, 0);
    const nlohmann::json report = nlohmann::json::parse(json.m_strOut);
    EXPECT_TRUE(report["usable"].get<bool>());
    bool sawMaximum = false;
    for (const auto& setting : report["settings"]) {
        if (setting["name"] == "maximum connections") {
            EXPECT_EQ(setting["value"], "15");  // connection 5 + 10
            sawMaximum = true;
        }
    }
    EXPECT_TRUE(sawMaximum);
}

TEST_F(FmdbctlTest, CheckReportsDefaultsAndClamps) {
    fmdbtest::DbConfig config;
    config.m_strConnection = "";   // missing: 10
    config.m_strTimeout = "4000";  // above 3600: 600
    writeConfig(config);
    const nlohmann::json report = nlohmann::json::parse(fmdbctl({"check", "--json"}).m_strOut);
    std::map<std::string, nlohmann::json> byName;
    for (const auto& setting : report["settings"])
        byName[setting["name"]] = setting;
    EXPECT_EQ(byName["maximum connections"]["value"], "10");
    EXPECT_EQ(byName["maximum connections"]["source"], "default");
    EXPECT_EQ(byName["idle time-out (s)"]["value"], "600");
}

TEST_F(FmdbctlTest, CheckExitStatusSaysWhetherTheDatabaseCanBeUsed) {
    struct Case {
        const char* m_pName;
        std::string m_strConfigText;  // empty: no file
        int m_iStatus;
        const char* m_pInOutput;
    };
    fmdbtest::DbConfig unreachable;
    unreachable.m_strServiceName = dir().file("no/such/folder/alarm.db");
    fmdbtest::DbConfig noDriver;
    noDriver.m_strType = "informix";
    const Case cases[] = {
        {"bad line", configText(config()) + "this is no setting\n", 2, "refused: "},
        {"no file", "", 2, "refused: "},
        {"no driver", configText(noDriver), 2, "no driver for this type"},
        {"unreachable", configText(unreachable), 1, "database: not usable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        if (c.m_strConfigText.empty())
            ::unlink(configPath().c_str());
        else
            writeConfigText(c.m_strConfigText);
        const ToolRun run = fmdbctl({"check"});
        EXPECT_EQ(run.m_iStatus, c.m_iStatus) << run.m_strOut << run.m_strErr;
        EXPECT_NE(run.m_strOut.find(c.m_pInOutput), std::string::npos) << run.m_strOut;
        expectOneErrorLine(run);
    }
}

TEST_F(FmdbctlTest, SqlPrintsResultSetsAsTableCsvAndJson) {
    createAlarmTable();
    exec("insert into tbl_alm values(1, 5, 'NE=1', 'a, \"b\"'), (2, NULL, 'NE=2', 'x')");
    const ToolRun table = fmdbctl({"sql", "select id, severity, info from tbl_alm order by id"});
    ASSERT_EQ(table.m_iStatus, 0) << table.m_strErr;
    EXPECT_EQ(table.m_strOut,
              "id  severity  info\n"
              "--  --------  ------\n"
              " 1         5  a, \"b\"\n"
              " 2      NULL  x\n"
              "(2 rows)\n");

    const ToolRun csv = fmdbctl({"--format", "csv", "sql", "select id, info from tbl_alm"});
    EXPECT_EQ(csv.m_strOut, "id,info\n1,\"a, \"\"b\"\"\"\n2,x\n");

    const ToolRun json =
        fmdbctl({"sql", "select id, severity, info from tbl_alm order by id", "--json"});
    const nlohmann::json rows = nlohmann::json::parse(json.m_strOut);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 1);
    EXPECT_EQ(rows[0]["info"], "a, \"b\"");
    EXPECT_TRUE(rows[1]["severity"].is_null());
}

TEST_F(FmdbctlTest, SqlChangesRowsDirectlyOrThroughTheExecutionOperations) {
    createAlarmTable();
    ToolRun run = fmdbctl({"sql", "insert into tbl_alm values(1, 1, 'a', 'b'), (2, 1, 'c', 'd')"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "2 rows affected\n");
    run = fmdbctl({"sql", "update tbl_alm set severity = 4", "--table", "tbl_alm", "--tries", "2"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from tbl_alm where severity = 4"), 2);
}

TEST_F(FmdbctlTest, SqlFailuresAndUsageErrors) {
    struct Case {
        std::vector<std::string> m_vecArgs;
        int m_iStatus;
        const char* m_pInError;
    };
    // The engine's own words for a missing table.
    const bool server = fmdbtest::onPostgreSQL();
    const Case cases[] = {
        {{"sql", "select * from missing_table"},
         1,
         server ? "relation \"missing_table\" does not exist" : "no such table: missing_table"},
        {{"sql", "update missing_table set a = 1", "--table", "missing_table"},
         1,
         server ? "failed after 1 attempt: 42P01" : "failed after 1 attempt: no such table"},
        {{"sql"}, 2, "statement is required"},
        {{"sql", "select 1", "--tries", "0"}, 2, "--tries"},
        {{"nosuchcommand"}, 2, ""},
        {{"columns", "t; drop table x"}, 2, "refused table name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_vecArgs[0] + (c.m_vecArgs.size() > 1 ? " " + c.m_vecArgs[1] : ""));
        const ToolRun run = fmdbctl(c.m_vecArgs);
        EXPECT_EQ(run.m_iStatus, c.m_iStatus) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_pInError), std::string::npos) << run.m_strErr;
    }
}

TEST_F(FmdbctlTest, TablesAndColumns) {
    createAlarmTable();
    exec("create table t_fdn_1(id INTEGER)");
    ToolRun run = fmdbctl({"tables", "t/_fdn/_%", "--format", "csv"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "table\nt_fdn_1\n");

    run = fmdbctl({"columns", "tbl_alm", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json columns = nlohmann::json::parse(run.m_strOut);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0]["column"], "id");
    EXPECT_EQ(columns[0]["nulls"], "no");
    EXPECT_EQ(columns[2]["type"], "VARCHAR");
    EXPECT_EQ(columns[2]["length"], 64);

    run = fmdbctl({"columns", "missing_table"});
    EXPECT_EQ(run.m_iStatus, 1);
    expectOneErrorLine(run);
}

TEST_F(FmdbctlTest, CsvRoundTripsByteForByteThroughImportAndExport) {
    createAlarmTable();
    // Quotes, separators, line breaks (LF and CRLF) inside fields, non-ASCII text, blanks at
    // the ends of a field, an empty (NULL) field and a whole number beyond 32 bits.
    const std::string csv =
        "id,severity,fdn,info\n"
        "1,5,\"NE=1,SHELF=2\",\"said \"\"down\"\", then up\"\n"
        "2,,NE=2,\"line one\nline two\"\n"
        "3,-7,\"NE=3\r\nX\",Überhitzung ° 温度\n"
        "4,4294967296,\" padded \",\n"
        "5,0,NE=5,8589934592\n";
    const std::string file = dir().write("in.csv", csv);
    ToolRun run = fmdbctl({"import", "tbl_alm", file, "--batch", "2"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_NE(run.m_strOut.find("imported 5 rows in 3 batches"), std::string::npos) << run.m_strOut;
    EXPECT_EQ(queryText("select info from tbl_alm where id = 2"), "line one\nline two");
    EXPECT_TRUE(queryIsNull("select severity from tbl_alm where id = 2"));
    EXPECT_EQ(queryInt("select severity from tbl_alm where id = 4"), 4294967296LL);

    run = fmdbctl({"export", "--query", "select * from tbl_alm order by id"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, csv);
    EXPECT_EQ(run.m_strErr, "");

    run = fmdbctl({"export", "tbl_alm", "-o", "out.csv"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(readFile(dir().file("out.csv")), csv);
    EXPECT_NE(run.m_strOut.find("exported 5 rows"), std::string::npos);
}

TEST_F(FmdbctlTest, BadRowStopsTheImportWithItsLineAndNothingOfItsBatch) {
    struct Case {
        const char* m_pName;
        std::string m_strBadLine;
        const char* m_pInError;
    };
    const Case cases[] = {
        {"too few fields", "5,1,NE=5", "line 6 of in.csv has 3 fields"},
        {"too many fields", "5,1,NE=5,x,y", "line 6 of in.csv has 5 fields"},
        {"text for a number", "5,high,NE=5,x", "\"high\" where column severity"},
        {"NULL for NOT NULL", ",1,NE=5,x", "leaves column id empty"},
        {"stray quote", "5,1,NE\"5,x", "line 6 of in.csv is not valid CSV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        exec("drop table if exists tbl_alm");
        createAlarmTable();
        // Batches of two: lines 2-3 and 4-5 are written, line 6 ends the third batch.
        const std::string file =
            dir().write("in.csv", "id,severity,fdn,info\n1,1,a,b\n2,1,a,b\n3,1,a,b\n4,1,a,b\n" +
                                      c.m_strBadLine + "\n6,1,a,b\n");
        const ToolRun run = fmdbctl({"import", "tbl_alm", "in.csv", "--batch", "2"});
        EXPECT_EQ(run.m_iStatus, 1);
        expectOneErrorLine(run);
        EXPECT_NE(run.m_strErr.find(c.m_pInError), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_strOut.find("written: 4 rows in 2 batches"), std::string::npos)
            << run.m_strOut;
        EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 4);
    }
}

TEST_F(FmdbctlTest, ProgressBarOnATerminalOnly) {
    const std::string noTerminal = whyNoTerminal();
    if (!noTerminal.empty())
        GTEST_SKIP() << noTerminal;
    createAlarmTable();
    std::string csv = "id,severity,fdn,info\n";
    for (int i = 0; i < 3000; ++i)
        csv += std::to_string(i) + ",1,NE,x\n";
    const std::string file = dir().write("in.csv", csv);
    const std::string shown = fmdbctlOnTerminal({"import", "tbl_alm", file});
    EXPECT_NE(shown.find("\rimport tbl_alm ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("rows/s"), std::string::npos) << shown;
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 3000);

    exec("delete from tbl_alm");
    EXPECT_EQ(fmdbctlOnTerminal({"-q", "import", "tbl_alm", file}), "");
    const ToolRun plain = fmdbctl({"import", "tbl_alm", file});
    EXPECT_EQ(plain.m_strErr, "");  // no bar and no line in the first ten seconds
}

TEST_F(FmdbctlTest, BatchRefusedByTheDatabaseLeavesNoneOfItsRows) {
    exec("create table tbl_key(id INTEGER PRIMARY KEY, info TEXT)");
    const std::string file = dir().write("in.csv", "id,info\n1,a\n2,b\n3,c\n3,duplicate\n");
    const ToolRun run = fmdbctl({"import", "tbl_key", file, "--batch", "2"});
    EXPECT_EQ(run.m_iStatus, 1);
    expectOneErrorLine(run);
    EXPECT_NE(run.m_strErr.find("the batch of lines 4 to 5 was refused"), std::string::npos)
        << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from tbl_key"), 2);
}

TEST_F(FmdbctlTest, ImportChecksTheHeaderAndTheInput) {
    createAlarmTable();
    struct Case {
        std::vector<std::string> m_vecArgs;
        int m_iStatus;
        const char* m_pInError;
    };
    dir().write("wrong.csv", "id,sev,fdn,info\n1,1,a,b\n");
    dir().write("plain.csv", "1,1,a,b\n");
    const Case cases[] = {
        {{"import", "tbl_alm", "wrong.csv"}, 1, "names the columns id,sev,fdn,info"},
        {{"import", "tbl_alm", "missing.csv"}, 2, "cannot read missing.csv"},
        {{"import", "missing_table", "plain.csv"}, 1, "cannot describe table missing_table"},
        {{"import", "tbl_alm", "plain.csv", "--batch", "0"}, 2, "--batch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_vecArgs[2]);
        const ToolRun run = fmdbctl(c.m_vecArgs);
        EXPECT_EQ(run.m_iStatus, c.m_iStatus) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_pInError), std::string::npos) << run.m_strErr;
    }
    const ToolRun run = fmdbctl({"import", "tbl_alm", "-", "--no-header"}, dir().file("plain.csv"));
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 1);
    // A byte-order mark before the header, as some editors write UTF-8.
    dir().write("bom.csv", "\xEF\xBB\xBFid,severity,fdn,info\n2,1,a,b\n");
    EXPECT_EQ(fmdbctl({"import", "tbl_alm", "bom.csv"}).m_iStatus, 0);
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 2);
}

TEST_F(FmdbctlTest, ExportAsJsonParsesBackWithTypedValues) {
    createAlarmTable();
    exec("insert into tbl_alm values(1, 5, 'NE=1', 'Überhitzung \"x\"\n'), (2, NULL, '', '')");
    const ToolRun run = fmdbctl({"export", "tbl_alm", "--format", "json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json rows = nlohmann::json::parse(run.m_strOut);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 1);
    EXPECT_EQ(rows[0]["severity"], 5);
    EXPECT_EQ(rows[0]["info"], "Überhitzung \"x\"\n");
    EXPECT_TRUE(rows[1]["severity"].is_null());
    EXPECT_EQ(rows[1]["fdn"], "");

    exec("delete from tbl_alm");
    const ToolRun empty = fmdbctl({"export", "tbl_alm", "--json"});
    EXPECT_EQ(nlohmann::json::parse(empty.m_strOut), nlohmann::json::array());
}

TEST_F(FmdbctlTest, ExportStreamsManyBatchesAndShowsNoProgressOffATerminal) {
    createAlarmTable();
    exec(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 4321) "
        "insert into tbl_alm select i, i % 5, 'NE=' || i, 'info' from n");
    const ToolRun run = fmdbctl({"export", "tbl_alm", "--no-header"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(std::count(run.m_strOut.begin(), run.m_strOut.end(), '\n'), 4321);
    EXPECT_EQ(run.m_strErr, "");  // no bar, no summary when stderr is no terminal

    const std::string file = dir().write("back.csv", run.m_strOut);
    exec("delete from tbl_alm");
    const ToolRun import = fmdbctl({"import", "tbl_alm", file, "--no-header"});
    ASSERT_EQ(import.m_iStatus, 0) << import.m_strErr;
    EXPECT_EQ(import.m_strErr.find('\r'), std::string::npos);
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 4321);

    const ToolRun failed = fmdbctl({"export", "--query", "select nothing from nowhere"});
    EXPECT_EQ(failed.m_iStatus, 1);
    expectOneErrorLine(failed);
    const ToolRun both = fmdbctl({"export", "tbl_alm", "--query", "select 1"});
    EXPECT_EQ(both.m_iStatus, 2);
}

TEST_F(FmdbctlTest, CountAndMinMax) {
    createAlarmTable();
    ToolRun run = fmdbctl({"minmax", "tbl_alm", "severity", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    nlohmann::json rows = nlohmann::json::parse(run.m_strOut);
    EXPECT_TRUE(rows[0]["min"].is_null());  // an empty table has neither
    EXPECT_TRUE(rows[0]["max"].is_null());

    exec("insert into tbl_alm values(1, 3, 'a', ''), (2, 9, 'b', ''), (3, 5, 'c', '')");
    run = fmdbctl({"minmax", "tbl_alm", "severity", "--json"});
    rows = nlohmann::json::parse(run.m_strOut);
    EXPECT_EQ(rows[0]["min"], 3);
    EXPECT_EQ(rows[0]["max"], 9);
    run = fmdbctl({"count", "tbl_alm", "--where", "severity > 4", "--format", "csv"});
    EXPECT_EQ(run.m_strOut, "rows\n2\n");
    run = fmdbctl({"count", "tbl_alm", "--format", "csv"});
    EXPECT_EQ(run.m_strOut, "rows\n3\n");

    struct Case {
        std::vector<std::string> m_vecArgs;
        int m_iStatus;
    };
    const Case failures[] = {
        {{"count", "missing_table"}, 1},
        {{"count", "tbl_alm", "--where", "no_such_column = 1"}, 1},
        {{"minmax", "tbl_alm", "severity)"}, 2},
        {{"minmax", "tbl_alm"}, 2},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.m_vecArgs.back());
        const ToolRun failed = fmdbctl(c.m_vecArgs);
        EXPECT_EQ(failed.m_iStatus, c.m_iStatus) << failed.m_strErr;
        EXPECT_FALSE(failed.m_strErr.empty());
    }
}

TEST_F(FmdbctlTest, IdsSetThenShowKeepsTheOtherKinds) {
    exec("create table tbl_id(IdType INTEGER, Id INTEGER, Timer INTEGER, Name VARCHAR(32))");
    exec("insert into tbl_id values(1, 500, 30, 'ID_LISTID')");
    ToolRun run = fmdbctl({"ids", "set", "tbl_id", "id_csn", "1200000"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    run = fmdbctl({"ids", "set", "tbl_id", "1", "501"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select Timer from tbl_id where IdType = 1"), 30);

    run = fmdbctl({"ids", "show", "tbl_id", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json ids = nlohmann::json::parse(run.m_strOut);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0]["id"], 501);
    EXPECT_EQ(ids[3]["name"], "ID_CSN");
    EXPECT_EQ(ids[3]["id"], 1200000);

    EXPECT_EQ(fmdbctl({"ids", "set", "tbl_id", "ID_BOGUS", "1"}).m_iStatus, 2);
    EXPECT_EQ(fmdbctl({"ids", "show", "missing_table"}).m_iStatus, 1);
}

TEST_F(FmdbctlTest, IdsKindsAndValuesBeyondTheTargetsLongAreRefusedNotCut) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    exec("create table tbl_id(IdType BIGINT, Id BIGINT, Timer BIGINT, Name VARCHAR(32))");
    struct WideCase {
        const char* m_pKind;
        const char* m_pValue;
        bool m_bFits;  // in the target's long
    };
    const WideCase cases[] = {
        {"99999999999999999999", "1", false},
        {"1", "99999999999999999999", false},
        {"-99999999999999999999", "1", false},
        {"5000000000", "1", fmdbtest::kLongHas64Bits},
        {"2", "5000000000", fmdbtest::kLongHas64Bits},
        {"2147483647", "-2147483648", true},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_pKind) + " " + c.m_pValue);
        exec("delete from tbl_id");
        const ToolRun run = fmdbctl({"ids", "set", "tbl_id", c.m_pKind, c.m_pValue});
        if (c.m_bFits) {
            EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
            EXPECT_EQ(queryInt(std::string("select Id from tbl_id where IdType = ") + c.m_pKind),
                      std::stoll(c.m_pValue));
            continue;
        }
        EXPECT_EQ(run.m_iStatus, 2) << run.m_strErr;
        expectOneErrorLine(run);
        EXPECT_EQ(queryInt("select count(*) from tbl_id"), 0);
    }
}

TEST_F(FmdbctlTest, TempTablesAndTheCurrentAlarmView) {
    const std::string ids = dir().write("ids.txt", "5\n3\n\n9\n3\n");
    ToolRun run = fmdbctl({"temp", "init", "t_fdn_7", ids});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryRows("select id from t_fdn_7 order by id"),
              (std::vector<std::string>{"3", "5", "9"}));
    dir().write("bad.txt", "5\nfive\n");
    run = fmdbctl({"temp", "init", "t_fdn_8", "bad.txt"});
    EXPECT_EQ(run.m_iStatus, 1);
    EXPECT_NE(run.m_strErr.find("line 2 of bad.txt"), std::string::npos) << run.m_strErr;
    run = fmdbctl({"temp", "drop"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 't_fdn_7'"), 0);

    exec("create table tbl_cur_alm(id INTEGER)");
    exec("insert into tbl_cur_alm values(4)");
    run = fmdbctl({"view", "create", "v_alm"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select id from v_alm"), 4);
    run = fmdbctl({"view", "drop", "v_alm"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 'v_alm'"), 0);
    EXPECT_EQ(fmdbctl({"view", "create", "v'x"}).m_iStatus, 2);
}

TEST_F(FmdbctlTest, PoolPrintsTheFiguresOnceOrRepeatedly) {
    ToolRun run = fmdbctl({"pool", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json figures = nlohmann::json::parse(run.m_strOut);
    ASSERT_EQ(figures.size(), 1u);
    for (const char* name : {"open", "lent", "idle", "waiting", "checkouts", "waits", "timeouts",
                             "longest_wait_ms", "replaced"})
        EXPECT_TRUE(figures[0].contains(name)) << name;
    EXPECT_EQ(figures[0]["lent"], 0);

    run = fmdbctl({"pool", "--every", "1", "--times", "2", "--format", "csv"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(std::count(run.m_strOut.begin(), run.m_strOut.end(), '\n'), 4);
}

TEST_F(FmdbctlTest, DemoRunsOnItsOwnEmbeddedFileSqliteOnly) {
    const ToolRun run = fmdbctl({"demo", "--dir", "demo", "--rows", "2500"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_NE(run.m_strOut.find("imported 2500 alarms in 3 batches"), std::string::npos)
        << run.m_strOut;
    EXPECT_NE(run.m_strOut.find("pool figures"), std::string::npos);
    EXPECT_EQ(run.m_strErr, "");
    // The demo's own file, not the configured one, holds the alarms.
    auto own = openConnection(dir().file("demo/alarm.db"), SA_SQLite_Client);
    EXPECT_TRUE(own->isConnected());
}

TEST_F(FmdbctlTest, ConfigOptionNamesTheFileForThisRun) {
    fmdbtest::DbConfig other = config();
    other.m_strDbName = "OTHERDB";
    dir().write("other.ini", configText(other));
    const ToolRun run = fmdbctl({"--config", dir().file("other.ini"), "check", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json report = nlohmann::json::parse(run.m_strOut);
    bool sawName = false;
    for (const auto& setting : report["settings"]) {
        if (setting["name"] == "database name") {
            EXPECT_EQ(setting["value"], "OTHERDB");
            sawName = true;
        }
    }
    EXPECT_TRUE(sawName);
}

TEST_F(FmdbctlTest, HelpAndVersionExitZero) {
    EXPECT_EQ(fmdbctl({"--help"}).m_iStatus, 0);
    const ToolRun version = fmdbctl({"--version"});
    EXPECT_EQ(version.m_iStatus, 0);
    EXPECT_EQ(version.m_strOut.rfind("fmdbctl ", 0), 0u);
}

}  // namespace
