// Reading and printing pool figures; fmdbctl pool: on PostgreSQL the sessions of every process
// that uses the database through the library, grouped by the application_name each connection
// of the library sets ("<prefix>/<program>/<pid>").
#include "PoolFigures.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "Commands.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/SysConfigure.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAField.h"
#include "fmdb/platform/sqlapi/SAParam.h"

namespace fmdbctl {
namespace {

// Per process and client host: the sessions by state, the oldest open transaction, the
// sessions waiting on a lock and the table locks held (the advisory locks of database scope).
// The tool's own sessions are left out.
const char* const kProcessesSql =
    "select a.application_name, coalesce(host(a.client_addr), 'local'), count(*), "
    "count(*) filter (where a.state = 'active'), count(*) filter (where a.state = 'idle'), "
    "count(*) filter (where a.state like 'idle in transaction%'), "
    "round(extract(epoch from max(now() - a.xact_start))::numeric, 3)::text, "
    "count(*) filter (where a.wait_event_type = 'Lock'), "
    "sum((select count(*) from pg_locks l where l.pid = a.pid and l.locktype = 'advisory' "
    "and l.granted)) "
    "from pg_stat_activity a where a.datname = current_database() "
    "and left(a.application_name, length(?) + 1) = ? || '/' "
    "and a.application_name <> (select application_name from pg_stat_activity "
    "where pid = pg_backend_pid()) "
    "group by 1, 2 order by 1, 2";

// Every session of the database waiting on a lock, with each session that holds it.
const char* const kLockWaitsSql =
    "select w.application_name, w.pid, b.application_name, b.pid, "
    "round(extract(epoch from now() - w.state_change)::numeric, 3)::text, left(w.query, 80) "
    "from pg_stat_activity w cross join lateral unnest(pg_blocking_pids(w.pid)) as h(pid) "
    "join pg_stat_activity b on b.pid = h.pid "
    "where w.datname = current_database() and w.wait_event_type = 'Lock' order by w.pid, b.pid";

// The prefix of application_name that the configured server entry gives its connections.
std::string applicationPrefix() {
    // The result must equal the prefix that the connections put into their application_name, or
    // kProcessesSql matches no session. A missing and an empty applicationName both give "fmdb".
    Orvofmdb::CFMDBConnectParams params;
    Orvofmdb::CDBMaintain::getDBInitPara(params);
    std::map<std::string, std::string> entry;
    Orvocommon::SysConfigure().getDBServerInfoByDBName(params.m_strDBName, entry);
    // Only applicationName is wanted from the entry, so the password does not stay in this copy.
    entry.erase("password");
    const auto prefix = entry.find("applicationName");
    return prefix == entry.end() || prefix->second.empty() ? "fmdb" : prefix->second;
}

// "<prefix>/<program>/<pid>" into program and pid (the prefix may hold '/' itself).
void splitApplication(const std::string& name, std::string& program, std::string& pid) {
    // Searches from the end, since only the prefix may hold further slashes. "a/b/tool/42" has its
    // last slash at 8 and the one before at 3, so program is the 4 characters from 4, "tool", and
    // pid is "42".
    const std::size_t last = name.rfind('/');
    // A slash at position 0 has nothing before it. Without that test last - 1 would wrap round,
    // and the search would find the same slash again.
    const std::size_t before =
        last == std::string::npos || last == 0 ? std::string::npos : name.rfind('/', last - 1);
    // With fewer than two slashes the name cannot be split: it becomes the program as a whole and
    // pid stays empty.
    if (before == std::string::npos) {
        program = name;
        pid.clear();
        return;
    }
    program = name.substr(before + 1, last - before - 1);
    pid = name.substr(last + 1);
}

// NULL is tested before the text is read, so it stays a NULL cell and does not turn into a text.
// The oldest transaction, for one, is NULL when no session of the group has a transaction open.
Cell cellOf(const SAField& field, Cell::Kind kind) {
    if (field.isNull())
        return Cell{};
    return Cell{kind, field.asString().str()};
}

// One reading of the server: serverSample fills both results and printSample prints them under one
// time stamp.
struct Sample {
    ResultSet m_processes;
    ResultSet m_lockWaits;
};

Sample serverSample(const std::string& prefix) {
    TraceDetail detail;
    // Both statements run on this one connection. kProcessesSql leaves out the sessions that share
    // its application_name, which ends in the process id, so the tool's whole pool is left out and
    // not just this session. The guard is local, so no connection is held while fmdbctl pool
    // sleeps between samples.
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    Sample sample;
    // The titles are matched to the cells by position only, so a change to the select list needs
    // the same change here and in the loop below.
    sample.m_processes.m_vecColumns = {"program",
                                       "pid",
                                       "host",
                                       "open",
                                       "active",
                                       "idle",
                                       "idle_in_transaction",
                                       "oldest_transaction_s",
                                       "waiting_on_lock",
                                       "table_locks"};
    sample.m_lockWaits.m_vecColumns = {"waiting_program", "waiting_session", "holding_program",
                                       "holding_session", "waiting_s",       "statement"};
    try {
        SACommand processes(guard.ptr(), SAString(kProcessesSql), SA_CmdSQLStmt);
        // The prefix is bound twice, once for its length and once for the comparison. With "fmdb"
        // the first 5 characters must be "fmdb/", so "fmdb/import/42" is taken and
        // "fmdbx/import/42" is not.
        processes.ParamByIndex(0).setAsString() = SAString(prefix);
        processes.ParamByIndex(1).setAsString() = SAString(prefix);
        processes.Execute();
        while (processes.FetchNext()) {
            std::string program, pid;
            // The first field gives two cells, program and pid, so the 9 fields of the statement
            // fill the 10 columns.
            splitApplication(processes.Field(1).asString().str(), program, pid);
            std::vector<Cell> row{Cell{Cell::Text, program}, Cell{Cell::Number, pid},
                                  cellOf(processes.Field(2), Cell::Text)};
            // Fields 3 to 9 are the counts and the transaction's age. The age arrives as text with
            // three decimals and is still marked as a number, so that it is aligned to the right
            // and goes into JSON without quotes.
            for (int i = 3; i <= 9; ++i)
                row.push_back(cellOf(processes.Field(i), Cell::Number));
            sample.m_processes.m_vecRows.push_back(std::move(row));
        }
        SACommand waits(guard.ptr(), SAString(kLockWaitsSql), SA_CmdSQLStmt);
        waits.Execute();
        while (waits.FetchNext()) {
            // A session blocked by two others gives two rows, one for each holder.
            sample.m_lockWaits.m_vecRows.push_back(
                {cellOf(waits.Field(1), Cell::Text), cellOf(waits.Field(2), Cell::Number),
                 cellOf(waits.Field(3), Cell::Text), cellOf(waits.Field(4), Cell::Number),
                 cellOf(waits.Field(5), Cell::Number), cellOf(waits.Field(6), Cell::Text)});
        }
    } catch (SAException& e) {
        // Library exceptions become a ToolError here, so the caller handles one type. A half-read
        // sample is dropped.
        throw ToolError(kExitFailed, "cannot read the server's sessions: " + e.ErrText().str());
    }
    return sample;
}

// Local time as "YYYY-MM-DD hh:mm:ss": 19 characters and the closing null, well within the buffer.
std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// One sample: in JSON one line (JSON Lines when repeated); else each result under its title,
// with the time stamp first when the samples repeat.
void printSample(const Sample& sample, OutputFormat format, bool stamped) {
    const std::string stamp = timeStamp();
    // JSON carries the time in every sample, so stamped has no effect here. The line is built
    // whole and written once, with its only line break at the end, which keeps one object a line.
    if (format == OutputFormat::Json) {
        std::string line = "{\"time\":";
        appendJsonString(line, stamp);
        line += ",\"processes\":";
        appendJsonRows(line, sample.m_processes);
        line += ",\"lock_waits\":";
        appendJsonRows(line, sample.m_lockWaits);
        line += "}\n";
        writeOut(line, stdout);
        return;
    }
    if (stamped)
        writeOut(stamp + "\n", stdout);
    if (format == OutputFormat::Table)
        writeOut("processes using the database:\n", stdout);
    printResult(sample.m_processes, format, stdout);
    if (format == OutputFormat::Table) {
        // The table form prints this title and the table below it even without waits, so that "(0
        // rows)" says there were none.
        writeOut("sessions waiting on a lock:\n", stdout);
        printResult(sample.m_lockWaits, format, stdout);
    } else if (!sample.m_lockWaits.m_vecRows.empty()) {
        // In CSV the second result appears only when it has rows; otherwise the output is one
        // header with its records.
        printResult(sample.m_lockWaits, format, stdout);
    }
}

}  // namespace

// Needs an open database, since the pool belongs to the maintainer. All figures come from a single
// getStatistics call.
ResultSet poolFigures() {
    OrvoDBConnPool* pool = Orvofmdb::CDBMaintain::instance()->GetDBPool();
    if (!pool)
        throw ToolError(kExitFailed, "the database has no pool" + seeTrace());
    const OrvoDBConnPoolStats stats = pool->getStatistics();
    ResultSet result;
    result.m_vecColumns = {"open",      "lent",  "idle",     "waiting",
                           "checkouts", "waits", "timeouts", "longest_wait_ms",
                           "replaced"};
    auto number = [](unsigned long long value) {
        return Cell{Cell::Number, std::to_string(value)};
    };
    // Dividing by 1000.0 keeps the fraction: 1234 microseconds become "1.234".
    char longest[32];
    std::snprintf(longest, sizeof longest, "%.3f", stats.m_nLongestWaitUs / 1000.0);
    // The cells follow the order of the titles above, with the longest wait in eighth place.
    result.m_vecRows.push_back({number(stats.m_nOpen), number(stats.m_nLent), number(stats.m_nIdle),
                                number(stats.m_nWaiting), number(stats.m_nCheckouts),
                                number(stats.m_nWaits), number(stats.m_nTimeouts),
                                Cell{Cell::Number, longest}, number(stats.m_nReplaced)});
    return result;
}

void addPoolCommand(CLI::App& app, const GlobalOptions& options) {
    // Both start at 0, which stands for "not given": every at 0 prints once, times at 0 sets no
    // limit. They are shared with the callback, which runs after this function has returned.
    auto every = std::make_shared<unsigned int>(0);
    auto times = std::make_shared<unsigned int>(0);
    CLI::App* pool = app.add_subcommand(
        "pool",
        "On PostgreSQL: the connections of every process that uses the database through the "
        "library (grouped by the application_name each connection sets: prefix, program and "
        "process id), per process and host: open, active, idle and idle-in-transaction "
        "connections, the oldest open transaction in seconds, sessions waiting on a lock and "
        "the table locks of database scope held; then each session waiting on a lock with "
        "the session that holds it. On SQLite no process keeps a record of its connections "
        "in the file, so only the tool's own pool can be shown. Once, or every N seconds "
        "(each sample with its time; one JSON line a sample).");
    // The range starts at 1, so a 0 in every can only mean that the option was left out.
    pool->add_option("--every", *every, "print again every N seconds")
        ->check(CLI::Range(1u, 86400u));
    CLI::Option* timesOption = pool->add_option(
        "--times", *times, "with --every: stop after K prints (default: until interrupted)");
    pool->callback([every, times, timesOption, &options]() {
        // Asks whether the option was given and not for its value, so "--times 0" without --every
        // is refused too.
        if (timesOption->count() > 0 && *every == 0)
            throw ToolError(kExitUsage, "--times needs --every");
        openDatabase();
        const bool server = Orvofmdb::CDBMaintain::instance()->getDBType() == SA_PostgreSQL_Client;
        if (!server) {
            // Goes to stderr, once and before the loop, so that stdout holds the figures only and
            // JSON readers are not disturbed.
            std::fprintf(stderr,
                         "fmdbctl pool: on SQLite no process keeps a record of its connections "
                         "in the file; these are this tool's own pool figures\n");
        }
        // Read once, as the configured prefix is needed unchanged for each sample.
        const std::string prefix = server ? applicationPrefix() : std::string();
        for (unsigned int printed = 0;;) {
            if (server) {
                printSample(serverSample(prefix), options.format(), *every != 0);
            } else if (options.format() == OutputFormat::Json) {
                std::string line = "{\"time\":";
                appendJsonString(line, timeStamp());
                line += ",\"own_pool\":";
                appendJsonRows(line, poolFigures());
                writeOut(line + "}\n", stdout);
            } else {
                if (*every != 0)
                    writeOut(timeStamp() + "\n", stdout);
                printResult(poolFigures(), options.format(), stdout);
            }
            // Without the flush, samples sent to a pipe or a file would sit in the buffer while
            // the loop sleeps.
            std::fflush(stdout);
            ++printed;
            // Tested before the sleep, so nothing waits after the last print: "--every 5 --times
            // 3" prints three times and sleeps twice, about 10 seconds. The time a sample takes
            // comes on top of the interval.
            if (*every == 0 || (*times != 0 && printed >= *times))
                break;
            std::this_thread::sleep_for(std::chrono::seconds(*every));
        }
    });
}

}  // namespace fmdbctl
