// Tests of fmdbctl as a child process: each subcommand's main path and errors, exit statuses,
// CSV round trips, bad rows, JSON output and the absence of the progress bar off a terminal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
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
#include <thread>
#include <vector>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAField.h"
#include "tests/support/DbFixture.h"
#include "tests/support/WordSize.h"

namespace {

// A status of 0 to 255 is the tool's own exit status, and 128 plus a signal number means that a
// signal ended it. The initial -1 can be neither, so it marks a run that was not started, as when
// fmdbctlIntoClosedPipe gets no pipe.
struct ToolRun {
    int m_iStatus = -1;
    std::string m_strOut;
    std::string m_strErr;
};

// Reads the whole file as bytes, so that CRLF and non-ASCII text can be compared exactly. A file
// that cannot be opened gives an empty string, the same as an empty file, so a test that expects
// output fails on its comparison.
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
        // Just the engine is set here. The other fields keep the defaults of DbConfig.
        fmdbtest::DbConfig config;
        config.m_strType = fmdbtest::engineName();
        return config;
    }

    // Runs fmdbctl with args in the test's folder; stdin from stdinFile when given.
    ToolRun fmdbctl(const std::vector<std::string>& args, const std::string& stdinFile = "") {
        // Output goes to files and not to pipes, so the parent can wait for the child first and
        // read afterwards. With a pipe, a large export would fill the buffer and block the child
        // while the parent waits for it. The names are fixed and the files are truncated on
        // opening, so a run replaces the output of the run before it.
        const std::string outPath = dir().file("stdout.txt");
        const std::string errPath = dir().file("stderr.txt");
        const pid_t pid = ::fork();
        // The child leaves through _exit, because exit would run the test program's own exit
        // handlers and flush its copied stdio buffers a second time. Status 127 stands for a
        // failed chdir or execv. No test expects it, so such a failure does not pass for a result
        // of the tool.
        if (pid == 0) {
            if (::chdir(dir().path().c_str()) != 0)
                ::_exit(127);
            // Reading /dev/null gives end of file at once, so a command that reads standard input
            // without being given a file ends instead of waiting for the terminal of whoever runs
            // the tests.
            const int in = ::open(stdinFile.empty() ? "/dev/null" : stdinFile.c_str(), O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // The pointers lead into the strings of args, which stay alive in the child's copy of
            // memory until execv replaces it. execv takes pointers to non-const char but does not
            // write through them, hence the casts. The list must end with a null pointer.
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
        // WEXITSTATUS has a meaning only after a normal exit, so death by a signal is mapped
        // apart, as shells do: signal 11 gives 139. A crash therefore cannot be taken for one of
        // the statuses 0, 1 and 2 that the tests expect.
        run.m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.m_strOut = readFile(outPath);
        run.m_strErr = readFile(errPath);
        return run;
    }

    // Empty where a pseudo-terminal can be opened, else why not (a root without devpts).
    static std::string whyNoTerminal() {
        // Opens a pair just to see whether it works and closes both ends again. The terminal test
        // calls this first and skips itself with the returned text when it is not empty.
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
        // If no terminal can be opened, the reason is returned in place of the shown text, so the
        // caller's comparison fails with a message that explains itself.
        int master = -1;
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return std::string("openpty failed: ") + std::strerror(errno);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master);
            if (::chdir(dir().path().c_str()) != 0)
                ::_exit(127);
            // Standard output is thrown away, so what is read from the master side is the tool's
            // stderr alone. Standard input stays the one of the test process.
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
        // The parent has just closed its copy of the slave side. If it kept it, the terminal would
        // stay open after the child's exit and the read below would block instead of failing.
        std::string shown;
        char buffer[4096];
        for (;;) {
            // Reading comes before waitpid on purpose. A terminal buffers little, so a child that
            // redraws its bar often would block in write if nobody read, and a parent already
            // waiting for its end would wait for ever.
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)  // EIO once the child has closed the terminal
                break;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(master);
        // The status is collected only to reap the child. Callers get the shown text and judge the
        // run by it.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return shown;
    }

    // Runs fmdbctl with its stdout on a pipe whose reading end is already closed.
    ToolRun fmdbctlIntoClosedPipe(const std::vector<std::string>& args) {
        // The reading end is closed before the fork, so neither process holds a reader and the
        // first write of the child fails. Closing it only in the child would leave the parent's
        // copy open, and small outputs would then succeed.
        int ends[2];
        if (::pipe(ends) != 0)
            return ToolRun{};
        ::close(ends[0]);
        const std::string errPath = dir().file("stderr.txt");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir().path().c_str()) != 0)
                ::_exit(127);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(ends[1], 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(FMDBCTL_PATH)};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(FMDBCTL_PATH, argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        ToolRun run;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A tool killed by SIGPIPE (13) would give 141 here. That tells it apart from a tool that
        // notices the failed write, reports it and exits with 1. m_strOut stays empty, since
        // nobody can read the pipe.
        run.m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.m_strErr = readFile(errPath);
        return run;
    }

    // Many tests depend on this exact shape: four columns in this order, id as the one column that
    // refuses NULL, and a length of 64 for fdn. There is no primary key, so the same rows can be
    // imported twice. The table must not exist yet, so a test that calls this in a loop has to
    // drop it first.
    void createAlarmTable() {
        exec(
            "create table tbl_alm(id BIGINT NOT NULL, severity BIGINT, fdn VARCHAR(64), "
            "info TEXT)");
    }
};

// Every error is one line on stderr.
void expectOneErrorLine(const ToolRun& run) {
    // The check for empty text must come first. On an empty string find gives npos and size() - 1
    // wraps round to the same value, so the comparison below would pass. With text, it holds only
    // if the first line break is also the last character, which rules out a second line as well as
    // a missing line end. ASSERT leaves this helper but not the test that called it.
    ASSERT_FALSE(run.m_strErr.empty());
    EXPECT_EQ(run.m_strErr.find('\n'), run.m_strErr.size() - 1) << run.m_strErr;
}

// Runs check twice, once as text and once as JSON. The password is searched for in both streams,
// because a message on stderr would give it away just as well as the report.
TEST_F(FmdbctlTest, CheckShowsSourcesAndServerWithoutTheSecret) {
    const ToolRun run = fmdbctl({"check"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_NE(run.m_strOut.find("environment (FMDB_CONFIG)"), std::string::npos);
    EXPECT_NE(run.m_strOut.find("password_env FMDBTEST_DB_PASSWORD"), std::string::npos);
    EXPECT_NE(run.m_strOut.find(fmdbtest::onPostgreSQL() ? "database: usable, server PostgreSQL"
                                                         : "database: usable, server SQLite"),
              std::string::npos)
        << run.m_strOut;
    // The test server speaks no TLS (the TLS cases are in tests/tls); a file has no connection.
    EXPECT_EQ(run.m_strOut.find("connection: not encrypted") != std::string::npos,
              fmdbtest::onPostgreSQL())
        << run.m_strOut;
    EXPECT_EQ(run.m_strOut.find(config().m_strPassword), std::string::npos);
    EXPECT_EQ(run.m_strErr.find(config().m_strPassword), std::string::npos);

    const ToolRun json = fmdbctl({"check", "--json"});
    ASSERT_EQ(json.m_iStatus, 0);
    const nlohmann::json report = nlohmann::json::parse(json.m_strOut);
    EXPECT_TRUE(report["usable"].get<bool>());
    // The flag proves that the setting was met at all. Without it, a renamed setting would skip
    // the comparison in the loop and the test would still pass.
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
    // Settings are looked up by name, so their order in the report does not matter. A name that
    // the report lacks gives a null value here, which differs from the expected text and fails the
    // comparison.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& setting : report["settings"])
        byName[setting["name"]] = setting;
    EXPECT_EQ(byName["maximum connections"]["value"], "10");
    EXPECT_EQ(byName["maximum connections"]["source"], "default");
    EXPECT_EQ(byName["idle time-out (s)"]["value"], "600");
}

// Status 2 means that the configuration itself cannot be used: a bad line, no file, or a type
// without a driver. Status 1 means that the configuration was accepted but the database did not
// open. Scripts can thus tell a wrong setup from a database that is away.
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
    // Each case sets up its own file, so the case that removes it does not disturb the next one,
    // which writes it anew. The reason is looked for in the report on stdout, while stderr must
    // still hold its single error line.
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

// Covers the three output forms on the same rows, with a value that needs quoting and a NULL. The
// format option is accepted before the subcommand, and --json after its arguments.
TEST_F(FmdbctlTest, SqlPrintsResultSetsAsTableCsvAndJson) {
    createAlarmTable();
    exec("insert into tbl_alm values(1, 5, 'NE=1', 'a, \"b\"'), (2, NULL, 'NE=2', 'x')");
    const ToolRun table = fmdbctl({"sql", "select id, severity, info from tbl_alm order by id"});
    ASSERT_EQ(table.m_iStatus, 0) << table.m_strErr;
    // A column is as wide as its longest entry or heading: info is 6 wide because of a, "b", and
    // severity is 8 wide because of its heading. Numbers, and the NULL among them, stand to the
    // right and text to the left. Text in the last column gets no blanks after it, so the row of x
    // ends right after the letter.
    EXPECT_EQ(table.m_strOut,
              "id  severity  info\n"
              "--  --------  ------\n"
              " 1         5  a, \"b\"\n"
              " 2      NULL  x\n"
              "(2 rows)\n");

    const ToolRun csv = fmdbctl({"--format", "csv", "sql", "select id, info from tbl_alm"});
    // A field that holds a comma or a quote is put in quotes and its own quotes are doubled, so a,
    // "b" becomes "a, ""b""". The plain x stays without quotes.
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
    // With --table the statement takes the other route named in the test's title, with up to two
    // tries. Its effect is checked in the database: both rows must have the new severity.
    run = fmdbctl({"sql", "update tbl_alm set severity = 4", "--table", "tbl_alm", "--tries", "2"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from tbl_alm where severity = 4"), 2);
}

// Status 1 is for statements that the database refused, and status 2 for command lines that the
// tool refused itself, such as a missing statement, zero tries, an unknown command or a table name
// with other characters in it.
TEST_F(FmdbctlTest, SqlFailuresAndUsageErrors) {
    struct Case {
        std::vector<std::string> m_vecArgs;
        int m_iStatus;
        const char* m_pInError;
    };
    // The engine's own words for a missing table.
    const bool server = fmdbtest::onPostgreSQL();
    // 42P01 is PostgreSQL's SQLSTATE for an undefined table. The message must also say that there
    // was one attempt. In the case that begins with --json, the unknown word after the option has
    // to be named as the command, not the option.
    const Case cases[] = {
        {{"sql", "select * from missing_table"},
         1,
         server ? "relation \"missing_table\" does not exist" : "no such table: missing_table"},
        {{"sql", "update missing_table set a = 1", "--table", "missing_table"},
         1,
         server ? "failed after 1 attempt: 42P01" : "failed after 1 attempt: no such table"},
        {{"sql"}, 2, "sql needs a STATEMENT or -f FILE"},
        {{"sql", "select 1", "-f", "x.sql"}, 2, "not both"},
        {{"sql", "select 1", "--tries", "0"}, 2, "--tries"},
        {{"nosuchcommand"}, 2, "no command 'nosuchcommand'; see fmdbctl --help"},
        {{"--json", "nosuchcommand", "x"}, 2, "no command 'nosuchcommand'"},
        {{"columns", "t; drop table x"}, 2, "refused table name"},
    };
    for (const Case& c : cases) {
        // The guard is needed because one case consists of the word sql alone, where m_vecArgs[1]
        // would reach past the end.
        SCOPED_TRACE(c.m_vecArgs[0] + (c.m_vecArgs.size() > 1 ? " " + c.m_vecArgs[1] : ""));
        const ToolRun run = fmdbctl(c.m_vecArgs);
        EXPECT_EQ(run.m_iStatus, c.m_iStatus) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_pInError), std::string::npos) << run.m_strErr;
    }
}

TEST_F(FmdbctlTest, TablesAndColumns) {
    createAlarmTable();
    exec("create table t_fdn_1(id INTEGER)");
    // In this pattern the slash escapes the underscore, which would otherwise match any single
    // character. So t/_fdn/_% asks for names that begin with exactly t_fdn_, and tbl_alm must not
    // appear in the result.
    ToolRun run = fmdbctl({"tables", "t/_fdn/_%", "--format", "csv"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "table\nt_fdn_1\n");

    run = fmdbctl({"columns", "tbl_alm", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json columns = nlohmann::json::parse(run.m_strOut);
    // The entries follow the order of the columns in the table, so index 2 is fdn. Its length
    // comes as a JSON number and not as text.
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
    // Five records in batches of two make 2 + 2 + 1, hence three batches. Records are counted and
    // not lines: the second and third record hold line breaks inside quotes and take two lines
    // each.
    ToolRun run = fmdbctl({"import", "tbl_alm", file, "--batch", "2"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    // Summaries go to stderr, so that stdout holds only data.
    EXPECT_NE(run.m_strErr.find("imported 5 rows in 3 batches"), std::string::npos) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "");
    EXPECT_EQ(queryText("select info from tbl_alm where id = 2"), "line one\nline two");
    EXPECT_TRUE(queryIsNull("select severity from tbl_alm where id = 2"));
    // 4294967296 is 2 to the power of 32, whose low 32 bits are all zero. A value cut to 32 bits
    // on its way would come back as 0.
    EXPECT_EQ(queryInt("select severity from tbl_alm where id = 4"), 4294967296LL);

    // The same bytes come back only if export quotes just the fields that the input quoted. That
    // includes " padded ", where the blanks at the ends are the reason, and the NULL must be
    // written as nothing between separators.
    run = fmdbctl({"-q", "export", "--query", "select * from tbl_alm order by id"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, csv);
    EXPECT_EQ(run.m_strErr, "");  // -q hides the summary too

    // The tool runs in the test's folder, so the relative name out.csv lands there. With -o the
    // data goes to the file, and stdout stays empty.
    run = fmdbctl({"export", "tbl_alm", "-o", "out.csv"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(readFile(dir().file("out.csv")), csv);
    EXPECT_EQ(run.m_strOut, "");
    // rfind with position 0 can match only at the very start, so this checks that stderr begins
    // with the summary. Other tests use the same form.
    EXPECT_EQ(run.m_strErr.rfind("exported 5 rows", 0), 0u) << run.m_strErr;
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
        // The count of 4 at the end holds only if each case starts from an empty table.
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
        EXPECT_NE(run.m_strErr.find("written before it: 4 rows in 2 batches"), std::string::npos)
            << run.m_strErr;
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
    // The carriage return before the bar moves back to the start of the terminal line, so that a
    // new state overwrites the old one. The tests of runs off a terminal look for this character
    // to prove that no bar was drawn.
    EXPECT_NE(shown.find("\rimport tbl_alm ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("rows/s"), std::string::npos) << shown;
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 3000);

    exec("delete from tbl_alm");
    EXPECT_EQ(fmdbctlOnTerminal({"-q", "import", "tbl_alm", file}), "");
    // The rows of the quiet run are still in the table. That does no harm, since tbl_alm has no
    // key and this run is judged by its messages and not by a row count.
    const ToolRun plain = fmdbctl({"import", "tbl_alm", file});
    // No bar and no progress line in the first ten seconds: the summary alone.
    EXPECT_EQ(plain.m_strErr.rfind("imported 3000 rows", 0), 0u) << plain.m_strErr;
    EXPECT_EQ(std::count(plain.m_strErr.begin(), plain.m_strErr.end(), '\n'), 1);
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
    dir().write("gap.csv", "id,fdn\n1,a\n");
    dir().write("twice.csv", "id,ID\n1,2\n");
    // Contents that do not suit the table give 1, while an unreadable file or a bad option gives
    // 2. The header id,ID counts as one name given twice, since case is ignored. The header id,fdn
    // is refused because two names must be the first two columns of the table, here id and
    // severity, in either order.
    const Case cases[] = {
        {{"import", "tbl_alm", "wrong.csv"}, 1, "names the column \"sev\", which table tbl_alm"},
        {{"import", "tbl_alm", "gap.csv"}, 1, "name the first 2 of tbl_alm in any order"},
        {{"import", "tbl_alm", "twice.csv"}, 1, "names the column ID twice"},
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
    // plain.csv has no header line, so --no-header is needed, and the dash makes the tool read
    // standard input. The count of 1 that follows also shows that none of the refused imports
    // above left a row behind.
    const ToolRun run = fmdbctl({"import", "tbl_alm", "-", "--no-header"}, dir().file("plain.csv"));
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 1);
    // A byte-order mark before the header, as some editors write UTF-8.
    dir().write("bom.csv", "\xEF\xBB\xBFid,severity,fdn,info\n2,1,a,b\n");
    EXPECT_EQ(fmdbctl({"import", "tbl_alm", "bom.csv"}).m_iStatus, 0);
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 2);
    // The first columns in another order; the rest take their defaults.
    dir().write("some.csv", "FDN,id,severity\nNE=3,3,7\n");
    // FDN in capitals still finds the column fdn, and the three names are the first three of the
    // table in another order. The values must follow the names: 3 goes to id, 7 to severity and
    // NE=3 to fdn. The column info is not named and ends up NULL.
    const ToolRun some = fmdbctl({"import", "tbl_alm", "some.csv"});
    EXPECT_EQ(some.m_iStatus, 0) << some.m_strErr;
    EXPECT_EQ(queryRows("select id, severity, fdn, info from tbl_alm where id = 3"),
              (std::vector<std::string>{"3|7|NE=3|NULL"}));
}

TEST_F(FmdbctlTest, ExportAsJsonParsesBackWithTypedValues) {
    createAlarmTable();
    // The text ends in a real line break and holds quotes, both of which JSON must escape. The
    // second row sets a NULL beside empty texts, which must stay different in the result.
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
    // An empty table must give an empty array. No output at all would make the parser throw, and a
    // program that reads the export would fail in the same way.
    EXPECT_EQ(nlohmann::json::parse(empty.m_strOut), nlohmann::json::array());
}

TEST_F(FmdbctlTest, ExportStreamsManyBatchesAndShowsNoProgressOffATerminal) {
    createAlarmTable();
    exec(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 4321) "
        "insert into tbl_alm select i, i % 5, 'NE=' || i, 'info' from n");
    // Without a header, and with no line break inside any value, the number of line ends equals
    // the number of rows. The same output can then be imported again below, also with --no-header.
    const ToolRun run = fmdbctl({"export", "tbl_alm", "--no-header"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(std::count(run.m_strOut.begin(), run.m_strOut.end(), '\n'), 4321);
    // No bar when stderr is no terminal: the summary alone.
    EXPECT_EQ(run.m_strErr.rfind("exported 4321 rows", 0), 0u) << run.m_strErr;
    EXPECT_EQ(run.m_strErr.find('\r'), std::string::npos);

    const std::string file = dir().write("back.csv", run.m_strOut);
    exec("delete from tbl_alm");
    const ToolRun import = fmdbctl({"import", "tbl_alm", file, "--no-header"});
    ASSERT_EQ(import.m_iStatus, 0) << import.m_strErr;
    EXPECT_EQ(import.m_strErr.find('\r'), std::string::npos);
    EXPECT_EQ(queryInt("select count(*) from tbl_alm"), 4321);

    const ToolRun failed = fmdbctl({"export", "--query", "select nothing from nowhere"});
    EXPECT_EQ(failed.m_iStatus, 1);
    expectOneErrorLine(failed);
    // A table and a query together are a usage error (2), whereas the query on a missing table
    // above was refused by the database (1).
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
    // The text after --where is left to the database, so an unknown column there is the database's
    // error and gives 1. The argument severity) is no valid column name, and a missing column is
    // an incomplete command, so both give 2.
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

// A kind can be given by its name in any case, as id_csn is here, or by its number, as 1 is.
// Setting kind 1 must change its Id from 500 to 501 and leave its Timer at 30.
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
    // Four entries are shown although the test gave values to just two kinds, so show also lists
    // kinds that nobody set. ID_CSN is the last of them.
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
    // Twenty nines go beyond a signed 64-bit number, which ends near 9.2 times 10 to the 18th, so
    // they are refused on any target. 5000000000 fits where long has 64 bits. Cut to 32 bits it
    // would turn into 705032704, a believable but wrong number, which is why it must be refused
    // elsewhere. The last case holds the two ends of the 32-bit range and fits on any target.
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
        // A refused case expects no rows at all, so those of an earlier case must be gone.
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
    // The list has a blank line and the id 3 twice. The blank line is passed over and the repeated
    // id is stored once, which leaves 3, 5 and 9.
    const std::string ids = dir().write("ids.txt", "5\n3\n\n9\n3\n");
    ToolRun run = fmdbctl({"temp", "init", "t_fdn_7", ids});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryRows("select id from t_fdn_7 order by id"),
              (std::vector<std::string>{"3", "5", "9"}));
    dir().write("bad.txt", "5\nfive\n");
    run = fmdbctl({"temp", "init", "t_fdn_8", "bad.txt"});
    EXPECT_EQ(run.m_iStatus, 1);
    EXPECT_NE(run.m_strErr.find("line 2 of bad.txt"), std::string::npos) << run.m_strErr;
    // Only names that temp drop removes are taken.
    run = fmdbctl({"temp", "init", "tmp_ids", ids});
    EXPECT_EQ(run.m_iStatus, 2);
    EXPECT_NE(run.m_strErr.find("must begin with t_fdn_ or t_Nefdn_"), std::string::npos)
        << run.m_strErr;
    ASSERT_EQ(fmdbctl({"temp", "init", "t_Nefdn_3", ids}).m_iStatus, 0);
    run = fmdbctl({"temp", "drop"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    // Names are compared in lower case, so t_Nefdn_3 is found whichever way it was stored. tmp_ids
    // is in the list to show that its refused init created nothing.
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where lower(name) in ('t_fdn_7', "
                       "'t_nefdn_3', 'tmp_ids')"),
              0);

    // The view takes its rows from tbl_cur_alm, so the single id 4 put there must be seen through
    // v_alm.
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

TEST_F(FmdbctlTest, PoolSamplesRepeatAsJsonLinesWithTheirTime) {
    const ToolRun refused = fmdbctl({"pool", "--times", "2"});
    EXPECT_EQ(refused.m_iStatus, 2);
    EXPECT_NE(refused.m_strErr.find("--times needs --every"), std::string::npos);

    const ToolRun run = fmdbctl({"pool", "--every", "1", "--times", "2", "--json"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    // With --every, each line of the output is a JSON document of its own, so a reader can follow
    // the samples as they come. The output as a whole would not parse, hence the reading by line.
    std::istringstream lines(run.m_strOut);
    std::string line;
    int samples = 0;
    while (std::getline(lines, line)) {
        const nlohmann::json sample = nlohmann::json::parse(line);
        EXPECT_TRUE(sample["time"].is_string());
        EXPECT_TRUE(sample.contains(fmdbtest::onPostgreSQL() ? "processes" : "own_pool"));
        ++samples;
    }
    EXPECT_EQ(samples, 2);
    if (!fmdbtest::onPostgreSQL()) {
        EXPECT_NE(run.m_strErr.find("on SQLite no process keeps a record"), std::string::npos);
        const nlohmann::json own = nlohmann::json::parse(fmdbctl({"pool", "--json"}).m_strOut);
        EXPECT_EQ(own["own_pool"][0]["lent"], 0);
    }
}

TEST_F(FmdbctlTest, PoolGroupsTheServerSessionsByProcessPostgresqlOnly) {
    exec("create table tbl_locked(id INTEGER)");
    // This test process holds a transaction, a lock of database scope and the table; a second
    // session of it waits for the table.
    std::unique_ptr<SAConnection> holder = openConnection();
    // A table lock in PostgreSQL lasts until the end of its transaction, so the transaction is
    // left open while the tool takes its sample.
    holder->BeginTrans();
    SACommand(holder.get(), "lock table tbl_locked in exclusive mode").Execute();
    // This lock belongs to the session and not to the transaction. The rollback further down does
    // not release it, so it needs an unlock of its own.
    SACommand(holder.get(), "select pg_advisory_lock(4242)").Execute();
    SACommand backend(holder.get(), "select pg_backend_pid()");
    backend.Execute();
    ASSERT_TRUE(backend.FetchNext());
    const long holderPid = backend.Field(1).asLong();
    std::unique_ptr<SAConnection> waiter = openConnection();
    // Execute does not return until the holder gives up the table, so the waiter needs a thread as
    // well as a connection of its own. The waiter is captured by reference, so it must outlive the
    // thread, which the join below ensures.
    std::thread waiting([&waiter] {
        waiter->BeginTrans();
        SACommand(waiter.get(), "lock table tbl_locked in exclusive mode").Execute();
        waiter->Rollback();
    });
    // Starting the thread does not mean that its request has reached the server. Asking the server
    // until it reports a session waiting on a lock makes sure that the tool samples the state the
    // test is about.
    while (queryInt("select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                    "datname = current_database()") == 0)
        ::usleep(10 * 1000);

    const ToolRun run = fmdbctl({"pool", "--json"});
    // The locks are released and the thread joined before the first ASSERT. A failing ASSERT
    // returns from the test, and destroying a std::thread that was not joined ends the whole test
    // program.
    holder->Rollback();
    SACommand(holder.get(), "select pg_advisory_unlock(4242)").Execute();
    waiting.join();
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    const nlohmann::json sample = nlohmann::json::parse(run.m_strOut);
    ASSERT_EQ(sample["processes"].size(), 1u) << run.m_strOut;  // the tool itself is left out
    const nlohmann::json& process = sample["processes"][0];
    EXPECT_EQ(process["program"], "fmdbctl_test");
    EXPECT_EQ(process["pid"], static_cast<long>(::getpid()));
    // The two sessions are the holder, which is idle inside its transaction, and the waiter, which
    // waits on the lock. The advisory lock does not add to table_locks, which stays at 1 for the
    // table that the holder locked.
    EXPECT_EQ(process["open"], 2);
    EXPECT_EQ(process["idle_in_transaction"], 1);
    EXPECT_EQ(process["waiting_on_lock"], 1);
    EXPECT_EQ(process["table_locks"], 1);
    EXPECT_GE(process["oldest_transaction_s"].get<double>(), 0.0);
    ASSERT_EQ(sample["lock_waits"].size(), 1u) << run.m_strOut;
    // The wait must be pinned on the session that causes it, so the holder's backend number was
    // asked for before the waiter started.
    EXPECT_EQ(sample["lock_waits"][0]["holding_session"], holderPid);
    EXPECT_EQ(sample["lock_waits"][0]["waiting_program"],
              "fmdb/fmdbctl_test/" + std::to_string(::getpid()));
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

    // In JSON, stdout holds one object and the tour's words go to stderr.
    const ToolRun json = fmdbctl({"--json", "-q", "demo", "--dir", "demo", "--rows", "50"});
    ASSERT_EQ(json.m_iStatus, 0) << json.m_strErr;
    const nlohmann::json report = nlohmann::json::parse(json.m_strOut);
    EXPECT_EQ(report["imported"], 50);
    EXPECT_EQ(report["by_severity"].size(), 5u);
    EXPECT_EQ(report["pool"][0]["lent"], 0);
    EXPECT_NE(json.m_strErr.find("demo: imported 50 alarms"), std::string::npos);
}

TEST_F(FmdbctlTest, ConfigOptionNamesTheFileForThisRun) {
    // The other file differs from the configured one in its database name alone. Finding OTHERDB
    // in the report therefore proves which file was read, although the environment still names the
    // usual one.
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
        if (setting["name"] == "configuration file") {
            EXPECT_EQ(setting["source"], "option --config");
        }
    }
    EXPECT_TRUE(sawName);
}

TEST_F(FmdbctlTest, HelpAndVersionExitZero) {
    const ToolRun help = fmdbctl({"--help"});
    EXPECT_EQ(help.m_iStatus, 0);
    EXPECT_NE(help.m_strOut.find("--format csv|json|table"), std::string::npos) << help.m_strOut;
    EXPECT_EQ(help.m_strOut.find("->"), std::string::npos) << help.m_strOut;
    const ToolRun version = fmdbctl({"--version"});
    EXPECT_EQ(version.m_iStatus, 0);
    EXPECT_EQ(version.m_strOut.rfind("fmdbctl ", 0), 0u);
}

TEST_F(FmdbctlTest, ServerTypesExportAndImportBackToTheSameValues) {
    // Booleans, bytes, and types whose names hold INT without being whole numbers.
    const bool server = fmdbtest::onPostgreSQL();
    // Both interval and point contain the letters INT, so a tool that searched a type's name for
    // them would treat the values as whole numbers and refuse or spoil 1 day. The bytea column
    // exists on the server branch only, so the statements below differ in the same way.
    exec(server ? "create table tbl_types(id int primary key, b boolean, by bytea, iv interval, "
                  "p point)"
                : "create table tbl_types(id int primary key, b boolean, iv interval, p point)");
    // The hex text 6162 is two bytes, which is the length checked later. The value 00ff starts
    // with a zero byte, which would cut the value short wherever it is handled as a C string.
    exec(server ? "insert into tbl_types values(1, true, '\\x6162', '1 day', '(1,2)'), "
                  "(2, false, '\\x00ff', '2 hours', '(0,-3.5)'), (3, null, null, null, null)"
                : "insert into tbl_types values(1, 1, '1 day', '(1,2)'), (2, 0, '2 hours', "
                  "'(0,-3.5)'), (3, null, null, null)");
    const ToolRun exported = fmdbctl({"export", "tbl_types", "-o", "types.csv"});
    ASSERT_EQ(exported.m_iStatus, 0) << exported.m_strErr;
    const std::string before = readFile(dir().file("types.csv"));
    exec("delete from tbl_types");
    const ToolRun imported = fmdbctl({"import", "tbl_types", "types.csv"});
    ASSERT_EQ(imported.m_iStatus, 0) << imported.m_strErr;
    // The second export is compared with the first as text, so a type that is written in one form
    // and read back as another value shows up here without a check for its column.
    EXPECT_EQ(fmdbctl({"export", "tbl_types"}).m_strOut, before);
    if (server) {
        EXPECT_EQ(queryInt("select length(by) from tbl_types where id = 1"), 2);
        EXPECT_EQ(queryText("select encode(by, 'hex') from tbl_types where id = 2"), "00ff");
    }

    const nlohmann::json rows =
        nlohmann::json::parse(fmdbctl({"export", "tbl_types", "--format", "json"}).m_strOut);
    ASSERT_EQ(rows.size(), 3u);
    // On SQLite the rows were inserted with 1 and 0. The declared type of the column decides that
    // they come out as true and false.
    EXPECT_EQ(rows[0]["b"], true);
    EXPECT_EQ(rows[1]["b"], false);
    EXPECT_TRUE(rows[2]["b"].is_null());
    EXPECT_EQ(rows[0]["iv"], "1 day");

    dir().write("bad.csv",
                server ? "id,b,by,iv,p\n9,maybe,,,\n9,t,6162,,\n" : "id,b,iv,p\n9,maybe,,\n");
    const ToolRun bad = fmdbctl({"import", "tbl_types", "bad.csv", "--batch", "1"});
    EXPECT_EQ(bad.m_iStatus, 1);
    expectOneErrorLine(bad);
    EXPECT_NE(bad.m_strErr.find("line 2 of bad.csv has \"maybe\" where column b"),
              std::string::npos)
        << bad.m_strErr;
}

TEST_F(FmdbctlTest, JsonNumbersKeepEveryDigit) {
    // 2^53 + 1 is the first whole number a double cannot hold.
    const std::string sql = fmdbtest::onPostgreSQL()
                                ? "select 9007199254740993 as big, 12345678901234567.25::numeric "
                                  "as exact, true as yes"
                                : "select 9007199254740993 as big";
    const ToolRun run = fmdbctl({"--json", "sql", sql});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    // The digits are looked for in the raw text. A parser may read a decimal number as a double,
    // which holds about 16 digits, and a value such as 12345678901234567.25 could lose its end
    // without the test noticing.
    EXPECT_NE(run.m_strOut.find("\"big\": 9007199254740993"), std::string::npos) << run.m_strOut;
    if (fmdbtest::onPostgreSQL()) {
        EXPECT_NE(run.m_strOut.find("\"exact\": 12345678901234567.25"), std::string::npos)
            << run.m_strOut;
        EXPECT_NE(run.m_strOut.find("\"yes\": true"), std::string::npos) << run.m_strOut;
    }
    EXPECT_EQ(nlohmann::json::parse(run.m_strOut)[0]["big"].get<unsigned long long>(),
              9007199254740993ULL);
}

TEST_F(FmdbctlTest, ExportTakesTheGlobalFormatAndRefusesTable) {
    createAlarmTable();
    exec("insert into tbl_alm values(1, 5, 'NE=1', 'x')");
    struct Case {
        std::vector<std::string> m_vecArgs;
        int m_iStatus;
        bool m_bJson;
    };
    // The format given after export wins over the global one, so json before and csv after gives
    // CSV. The table form is refused for export with status 2, and then nothing may appear on
    // stdout.
    const Case cases[] = {
        {{"--format", "json", "export", "tbl_alm"}, 0, true},
        {{"--json", "export", "tbl_alm"}, 0, true},
        {{"export", "tbl_alm", "--format", "json"}, 0, true},
        {{"--format", "json", "export", "tbl_alm", "--format", "csv"}, 0, false},
        {{"--format", "csv", "export", "tbl_alm"}, 0, false},
        {{"--format", "table", "export", "tbl_alm"}, 2, false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& arg : c.m_vecArgs)
            label += arg + " ";
        SCOPED_TRACE(label);
        const ToolRun run = fmdbctl(c.m_vecArgs);
        EXPECT_EQ(run.m_iStatus, c.m_iStatus) << run.m_strErr;
        if (c.m_iStatus != 0) {
            expectOneErrorLine(run);
            EXPECT_EQ(run.m_strOut, "");
        } else if (c.m_bJson) {
            EXPECT_EQ(nlohmann::json::parse(run.m_strOut)[0]["id"], 1) << run.m_strOut;
        } else {
            EXPECT_EQ(run.m_strOut, "id,severity,fdn,info\n1,5,NE=1,x\n");
        }
    }
}

TEST_F(FmdbctlTest, QueryEndingInACommentAndAClosedOutputPipe) {
    createAlarmTable();
    exec("insert into tbl_alm values(1, 5, 'NE=1', 'x')");
    // Anything the tool put after the query on the same line would become part of the comment and
    // be lost. The query must still run and give its one row.
    const ToolRun run = fmdbctl({"export", "--query", "select id from tbl_alm -- the ids"});
    EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "id\n1\n");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", "tbl_alm"},
          std::vector<std::string>{"sql", "select * from tbl_alm"}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun closed = fmdbctlIntoClosedPipe(args);
        EXPECT_EQ(closed.m_iStatus, 1);
        expectOneErrorLine(closed);
        EXPECT_NE(closed.m_strErr.find("cannot write the output"), std::string::npos)
            << closed.m_strErr;
    }
}

TEST_F(FmdbctlTest, RefusedBatchFromAPipeLeftOpenEndsTheImportAtOnce) {
    exec("create table tbl_key(id INTEGER PRIMARY KEY, info TEXT)");
    exec("insert into tbl_key values(1, 'stored')");
    // The helper fmdbctl feeds a file or /dev/null, and both come to an end. This test needs an
    // input that stays open, so it forks by itself. The child closes its copy of the writing end,
    // or it would keep its own input open.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const std::string errPath = dir().file("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir().path().c_str()) != 0)
            ::_exit(127);
        ::close(input[1]);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(input[0], 0);
        ::dup2(err, 2);
        ::execl(FMDBCTL_PATH, FMDBCTL_PATH, "import", "tbl_key", "-", "--batch", "1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    // A header and one row fill a batch of size 1. Its id 1 is already stored, so the database
    // refuses the batch while the tool could still wait for more input.
    const std::string rows = "id,info\n1,again\n";
    ASSERT_EQ(::write(input[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    // The writer stays open: the tool must end by itself. A tool that hangs is ended after a
    // minute, so that the test fails instead of waiting for ever.
    int status = 0;
    pid_t ended = 0;
    // Up to 600 looks with 100 ms between them make about one minute. WNOHANG gives 0 while the
    // child still runs, and any other result ends the loop.
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            ::usleep(100 * 1000);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(input[1]);
    ASSERT_NE(ended, 0) << "the import did not end while its input stayed open";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(errPath);
    EXPECT_NE(err.find("the batch of lines 2 to 2 was refused"), std::string::npos) << err;
}

TEST_F(FmdbctlTest, ImportGoesOnFromALineAndSkipsTheRowsAlreadyThere) {
    exec("create table tbl_key(id INTEGER PRIMARY KEY, info TEXT)");
    exec("create table tbl_nokey(id INTEGER, info TEXT)");
    std::string csv = "id,info\n";
    for (int id = 1; id <= 8; ++id)
        csv += std::to_string(id) + ",\"row " + std::to_string(id) + "\nof two lines\"\n";
    dir().write("in.csv", csv);  // record k begins on line 2k
    // Rows 4 and 6 stored by an earlier run, one of them with another text.
    exec("insert into tbl_key values(4, 'row 4\nof two lines'), (6, 'kept')");
    const ToolRun run = fmdbctl(
        {"import", "tbl_key", "in.csv", "--from-line", "8", "--skip-existing", "--batch", "2"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_NE(run.m_strErr.find("imported 3 rows"), std::string::npos) << run.m_strErr;
    EXPECT_NE(run.m_strErr.find("2 rows already there"), std::string::npos) << run.m_strErr;
    EXPECT_EQ(queryRows("select id, info from tbl_key order by id"),
              (std::vector<std::string>{"4|row 4\nof two lines", "5|row 5\nof two lines", "6|kept",
                                        "7|row 7\nof two lines", "8|row 8\nof two lines"}));

    // Without a primary key the tool has nothing to recognise a stored row by, so it refuses the
    // option as a usage error before it writes a row.
    const ToolRun noKey = fmdbctl({"import", "tbl_nokey", "in.csv", "--skip-existing"});
    EXPECT_EQ(noKey.m_iStatus, 2);
    expectOneErrorLine(noKey);
    EXPECT_NE(noKey.m_strErr.find("needs a table with a primary key"), std::string::npos);
    EXPECT_EQ(queryInt("select count(*) from tbl_nokey"), 0);
}

TEST_F(FmdbctlTest, LostAnswerToABatchSaysItMayBeWrittenAndHowToGoOnPostgresqlOnly) {
    exec("create table tbl_key(id INTEGER PRIMARY KEY, info TEXT)");
    // The server ends the session while it receives row 5: the batch's answer never comes.
    exec(
        "CREATE FUNCTION tbl_key_lost() RETURNS trigger LANGUAGE plpgsql AS $fmdb$BEGIN IF "
        "NEW.id = 5 THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; "
        "END$fmdb$; CREATE TRIGGER tbl_key_lost BEFORE INSERT ON tbl_key FOR EACH ROW EXECUTE "
        "FUNCTION tbl_key_lost()");
    std::string csv = "id,info\n";
    for (int id = 1; id <= 8; ++id)
        csv += std::to_string(id) + ",x\n";
    dir().write("in.csv", csv);  // id k on line k + 1
    ToolRun run = fmdbctl({"import", "tbl_key", "in.csv", "--batch", "2"});
    EXPECT_EQ(run.m_iStatus, 1);
    expectOneErrorLine(run);
    EXPECT_NE(run.m_strErr.find("the answer to the batch of lines 6 to 7 was lost"),
              std::string::npos)
        << run.m_strErr;
    EXPECT_NE(run.m_strErr.find("may have been written"), std::string::npos);
    EXPECT_NE(run.m_strErr.find("--from-line 6 --skip-existing"), std::string::npos);
    EXPECT_EQ(run.m_strErr.find("nothing of it was written"), std::string::npos);

    // As if the batch had been stored: going on as told writes the rest and nothing twice.
    exec("drop trigger tbl_key_lost on tbl_key; insert into tbl_key values(5, 'x'), (6, 'x')");
    run = fmdbctl({"import", "tbl_key", "in.csv", "--from-line", "6", "--skip-existing"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    EXPECT_EQ(queryInt("select count(*) from tbl_key"), 8);
}

TEST_F(FmdbctlTest, ExportOrdersByTheKeyAndTellsNullFromAnEmptyText) {
    exec("create table tbl_key(id INTEGER PRIMARY KEY, info TEXT, n INTEGER)");
    // The rows go in as 3, 1, 2, so output in the order 1, 2, 3 comes from sorting by the key and
    // not from the order of insertion.
    exec("insert into tbl_key values(3, '', 1), (1, NULL, NULL), (2, 'x', 2)");
    ToolRun run = fmdbctl({"export", "tbl_key"});
    ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
    // A NULL is written as nothing between the separators and an empty text as a pair of quotes.
    // Row 1 therefore ends in two bare commas, while row 3 shows "" for info.
    EXPECT_EQ(run.m_strOut, "id,info,n\n1,,\n2,x,2\n3,\"\",1\n");
    run = fmdbctl({"export", "--query", "select info, n from tbl_key where id <> 2 order by id"});
    EXPECT_EQ(run.m_strOut, "info,n\n,\n\"\",1\n");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "export", "tbl_key"},
          std::vector<std::string>{"--json", "export", "--query",
                                   "select * from tbl_key order by id"},
          std::vector<std::string>{"--json", "sql", "select * from tbl_key order by id"}}) {
        SCOPED_TRACE(args[1]);
        run = fmdbctl(args);
        ASSERT_EQ(run.m_iStatus, 0) << run.m_strErr;
        const nlohmann::json rows = nlohmann::json::parse(run.m_strOut);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_TRUE(rows[0]["info"].is_null());
        EXPECT_TRUE(rows[0]["n"].is_null());
        EXPECT_EQ(rows[2]["info"], "");
        // A query's columns have no declared type: their numbers come as the engine's text.
        if (args[2] != "--query") {
            // In the run of sql, args[2] is the statement itself, so the number is checked there
            // too. Only the export of a query is left out.
            EXPECT_EQ(rows[1]["n"], 2);
        }
    }

    struct Case {
        const char* m_pStatement;
        const char* m_pJson;
    };
    // A change that matches no row reports 0, whereas a statement that does not count rows, such
    // as create table, reports null. A reader can thus tell the two apart.
    const Case changes[] = {
        {"update tbl_key set n = 7", "{\"rows_affected\": 3}\n"},
        {"delete from tbl_key where id = 9", "{\"rows_affected\": 0}\n"},
        {"create table tbl_other(id INTEGER)", "{\"rows_affected\": null}\n"},
    };
    for (const Case& c : changes) {
        SCOPED_TRACE(c.m_pStatement);
        run = fmdbctl({"--json", "sql", c.m_pStatement});
        EXPECT_EQ(run.m_iStatus, 0) << run.m_strErr;
        EXPECT_EQ(run.m_strOut, c.m_pJson);
    }
}

TEST_F(FmdbctlTest, FailuresSayWhatToCheckInOneLine) {
    struct Case {
        const char* m_pName;
        fmdbtest::DbConfig m_config;
        std::string m_strInError;
        const char* m_pNotInError;
    };
    std::vector<Case> cases;
    // Each case names a text that the error must hold and one that it must not. Advice about a
    // setting that has nothing to do with the failure would mislead, so serviceName must be absent
    // for a wrong password, and reachable for a missing folder.
    if (fmdbtest::onPostgreSQL()) {
        fmdbtest::DbConfig wrongPassword = config();
        wrongPassword.m_strUser = "fmdb_pwcheck";  // the server checks this role's password
        wrongPassword.m_strPassword = "wrong-Secret-9";
        cases.push_back(
            {"wrong password", wrongPassword, "check the user and the password", "serviceName"});
        fmdbtest::DbConfig noServer = config();
        noServer.m_strServerName = "127.0.0.1";
        noServer.m_strServerPort = "1";  // libpq explains a refusal on several lines
        // libpq indents its further lines with a tab, so a tab left in the message would show that
        // several lines were joined without tidying them.
        cases.push_back({"no server", noServer, "reachable database", "\t"});
    } else {
        fmdbtest::DbConfig noFolder = config();
        noFolder.m_strServiceName = dir().file("no/such/folder/alarm.db");
        cases.push_back({"no folder", noFolder,
                         "unable to open database file " + noFolder.m_strServiceName, "reachable"});
    }
    // The working configuration is kept before the loop writes the broken ones. It is put back
    // afterwards, because the commands that follow need a database that opens.
    const fmdbtest::DbConfig good = config();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_pName);
        writeConfig(c.m_config);
        const ToolRun run = fmdbctl({"sql", "select 1"});
        EXPECT_EQ(run.m_iStatus, 1);
        expectOneErrorLine(run);
        EXPECT_NE(run.m_strErr.find(c.m_strInError), std::string::npos) << run.m_strErr;
        EXPECT_EQ(run.m_strErr.find(c.m_pNotInError), std::string::npos) << run.m_strErr;
    }
    writeConfig(good);

    createAlarmTable();
    exec("insert into tbl_alm values(1, 3, 'a', 'b')");
    // fdn holds text, so minmax refuses it with status 2 and prints nothing on stdout. A column
    // that does not exist gets the same status.
    ToolRun run = fmdbctl({"minmax", "tbl_alm", "fdn"});
    EXPECT_EQ(run.m_iStatus, 2);
    EXPECT_NE(run.m_strErr.find("minmax reads whole-number columns only"), std::string::npos)
        << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "");
    EXPECT_EQ(fmdbctl({"minmax", "tbl_alm", "no_such_column"}).m_iStatus, 2);

    // A quote left open on line 3 is reported where its record begins, not at the file's end.
    dir().write("open.csv", "id,severity,fdn,info\n1,1,a,b\n2,1,\"a,b\n3,1,a,b\n4,1,a,b\n");
    run = fmdbctl({"import", "tbl_alm", "open.csv"});
    EXPECT_EQ(run.m_iStatus, 1);
    EXPECT_NE(run.m_strErr.find("line 3 of open.csv is not valid CSV"), std::string::npos)
        << run.m_strErr;
}

TEST_F(FmdbctlTest, SqlRunsAScriptInOrderAndStopsAtTheFirstFailure) {
    const std::string script =
        "create table tbl_s(id INTEGER, info TEXT);\n"
        "-- a comment; with a semicolon\n"
        "insert into tbl_s values(1, 'a;b'), (2, 'it''s; /* not */ a comment');\n"
        "/* ; */ select id, info from tbl_s order by id;\n"
        "\n"
        "insert into no_such_table values(3);\n"
        "insert into tbl_s values(4, 'never');\n";
    dir().write("script.sql", script);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "sql", "-f", "script.sql"},
          std::vector<std::string>{"--json", "sql", "-f", "-"}}) {
        SCOPED_TRACE(args.back());
        // The script creates tbl_s itself, so a table left by the previous round would make its
        // first statement fail.
        exec("drop table if exists tbl_s");
        const ToolRun run = fmdbctl(args, dir().file("script.sql"));
        EXPECT_EQ(run.m_iStatus, 1);
        expectOneErrorLine(run);
        // The expected text stops before the name of the source, which differs between the file
        // and standard input.
        EXPECT_NE(run.m_strErr.find("statement 4 (line 6 of "), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find("the 3 before it ran"), std::string::npos);
        std::istringstream lines(run.m_strOut);
        std::vector<nlohmann::json> results;
        // Each statement that ran gives one JSON value on a line of its own: index 1 is the insert
        // with its count, and index 2 the array of selected rows. There must be three, as the
        // fourth statement failed and the fifth was not reached.
        for (std::string line; std::getline(lines, line);)
            results.push_back(nlohmann::json::parse(line));
        ASSERT_EQ(results.size(), 3u) << run.m_strOut;
        EXPECT_EQ(results[1]["rows_affected"], 2);
        EXPECT_EQ(results[2][1]["info"], "it's; /* not */ a comment");
        EXPECT_EQ(results[2][0]["info"], "a;b");
        // The two rows of statement 2 stay although a later statement failed, so the script is not
        // undone as a whole. The row with id 4 is missing, because the run stopped before it.
        EXPECT_EQ(queryInt("select count(*) from tbl_s"), 2);
    }
    // One statement from standard input.
    dir().write("one.sql", "select 41 + 1 as n");
    const ToolRun one = fmdbctl({"--format", "csv", "sql", "-"}, dir().file("one.sql"));
    EXPECT_EQ(one.m_iStatus, 0) << one.m_strErr;
    EXPECT_EQ(one.m_strOut, "n\n42\n");
}

TEST_F(FmdbctlTest, CheckShowsTheSameDefaultsWithoutAFileAndTheEnginesOwnKeys) {
    // Turns the report into a map from setting to value and adds the list of refused settings as
    // JSON text under a name of its own, so that an empty list reads []. The exit status is not
    // checked, since the call without a file does not end with 0 and still prints a report.
    auto settingsOf = [this](const std::vector<std::string>& args) {
        const ToolRun run = fmdbctl(args);
        std::map<std::string, std::string> values;
        const nlohmann::json report = nlohmann::json::parse(run.m_strOut);
        for (const auto& setting : report["settings"])
            values[setting["name"]] = setting["value"];
        values["(refused)"] = report["refused"].dump();
        return values;
    };
    // The pool keys left out, and no [trace] section: the defaults, and nothing refused.
    fmdbtest::DbConfig noKeys = config();
    noKeys.m_strConnection = noKeys.m_strMinConnection = noKeys.m_strKeepConnection = "";
    noKeys.m_strTimeout = noKeys.m_strConnPoolTimeout = "";
    std::string text = configText(noKeys);
    // Cuts out the text from [trace] up to the start of [host]. This relies on [trace] standing
    // before [host] in the written configuration.
    text.erase(text.find("[trace]"), text.find("[host]") - text.find("[trace]"));
    writeConfigText(text);
    std::map<std::string, std::string> withFile = settingsOf({"check", "--json"});
    EXPECT_EQ(withFile["(refused)"], "[]");
    if (fmdbtest::onPostgreSQL()) {
        // count is used for settings that should be absent, because operator[] would add an empty
        // entry to the map. A setting of the other engine must not be listed at all.
        EXPECT_EQ(withFile.count("busy time-out (ms)"), 0u);
        EXPECT_EQ(withFile["keepalive (ms)"], "30000");
        EXPECT_EQ(withFile["connect time-out (ms)"], "10000");
        EXPECT_EQ(withFile.count("hosts"), 1u);
        EXPECT_EQ(withFile["sslmode"], "libpq's (prefer)");
    } else {
        EXPECT_EQ(withFile["busy time-out (ms)"], "5000");
        EXPECT_EQ(withFile.count("keepalive (ms)"), 0u);
    }

    // No file at all: the same pool figures, and no log file left in the working folder.
    ::unlink(configPath().c_str());
    // With the variable set, the tool would have been told where to put its trace. Without it and
    // without a file, nothing names a place, and the last check makes sure that no fmdb.log
    // appears in the folder the tool ran in.
    unsetEnv("FMDB_TRACE_FILE");
    std::map<std::string, std::string> noFile = settingsOf({"check", "--json"});
    for (const char* name : {"maximum connections", "initial connections", "kept connections",
                             "idle time-out (s)", "connection wait (s)"}) {
        // The values from the file with its pool keys left out serve as the expected ones. A
        // missing key and a missing file must lead to the same defaults, whatever their numbers
        // are.
        EXPECT_EQ(noFile[name], withFile[name]) << name;
    }
    EXPECT_NE(::access(dir().file("fmdb.log").c_str(), F_OK), 0);
}

}  // namespace
