// Reading and printing the pool's figures; fmdbctl pool.
#include "PoolFigures.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "Commands.h"
#include "fmdb/db_maintain/CDBMaintain.h"

namespace fmdbctl {

// Turns the pool's statistics into a one-row ResultSet and prints it once or at intervals. The
// pool subcommand opens the database once, then calls poolFigures on each pass, so each print
// shows a fresh reading. A missing pool ends the command with a ToolError, also in the middle of a
// repeated run.
ResultSet poolFigures() {
    OrvoDBConnPool* pool = Orvofmdb::CDBMaintain::instance()->GetDBPool();
    if (!pool)
        throw ToolError(kExitFailed, "the database has no pool" + seeTrace());
    const OrvoDBConnPoolStats stats = pool->getStatistics();
    ResultSet result;
    // Names and cells pair up by position, so a new figure must go into the same place in this
    // list and in the row below.
    result.m_vecColumns = {"open",      "lent",  "idle",     "waiting",
                           "checkouts", "waits", "timeouts", "longest_wait_ms",
                           "replaced"};
    auto number = [](unsigned long long value) {
        return Cell{Cell::Number, std::to_string(value)};
    };
    char longest[32];
    // Microseconds become milliseconds with three decimals: 1500 prints as 1.500.
    std::snprintf(longest, sizeof longest, "%.3f", stats.m_nLongestWaitUs / 1000.0);
    result.m_vecRows.push_back({number(stats.m_nOpen), number(stats.m_nLent), number(stats.m_nIdle),
                                number(stats.m_nWaiting), number(stats.m_nCheckouts),
                                number(stats.m_nWaits), number(stats.m_nTimeouts),
                                Cell{Cell::Number, longest}, number(stats.m_nReplaced)});
    return result;
}

void addPoolCommand(CLI::App& app, const GlobalOptions& options) {
    // Zero means that the option was not given; the range check on --every keeps a user from
    // passing 0 there.
    auto every = std::make_shared<unsigned int>(0);
    auto times = std::make_shared<unsigned int>(0);
    CLI::App* pool = app.add_subcommand(
        "pool",
        "Show this process's pool figures: connections open, lent and idle, callers "
        "waiting, check-outs, waits, time-outs, the longest wait and dead connections "
        "replaced; once, or every N seconds.");
    pool->add_option("--every", *every, "print again every N seconds")
        ->check(CLI::Range(1u, 86400u));
    pool->add_option("--times", *times,
                     "with --every: stop after K prints (default: until "
                     "interrupted)");
    pool->callback([every, times, &options]() {
        openDatabase();
        for (unsigned int printed = 0;;) {
            printResult(poolFigures(), options.format(), stdout);
            // Without the flush, output to a pipe or file could sit in the buffer through the
            // sleep.
            std::fflush(stdout);
            ++printed;
            // The test comes before the sleep, so --every 5 --times 3 prints at about 0, 5 and 10
            // seconds and ends at once. Without --every, one print is made whatever --times says.
            if (*every == 0 || (*times != 0 && printed >= *times))
                break;
            std::this_thread::sleep_for(std::chrono::seconds(*every));
        }
    });
}

}  // namespace fmdbctl
