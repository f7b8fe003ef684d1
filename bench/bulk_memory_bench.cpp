// Peak memory of a bulk insert of 100 000 alarm rows: one program inserting them through
// SABulkInserterHelper against the same program inserting them through the raw SQLite C API
// (one prepared insert in one BEGIN IMMEDIATE transaction), each side in a process of its own.
// The summary gives the medians of the peak resident sizes (ru_maxrss) and their ratio next to
// its budget.
//
//   cmake --build --preset default --target bulk_memory_bench
//   ./build/default/bench/bulk_memory_bench [repetitions]     (default 5)
//
// Each repetition runs both sides, the order alternating, as children of this program started
// afresh (the program itself with the argument "raw" or "helper"), so neither side inherits
// the other's memory. Each child makes a fresh folder with the database file and the library's
// configuration, fills the caller buffers (two vectors of int, two of string) and inserts them
// once. Both sides hold the same buffers; what differs is what the insert itself takes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"

namespace {

constexpr int kRows = 100000;
constexpr double kBudget = 1.2;

// One side's insert in this process; returns the exit status of the child.
int runSide(const std::string& side) {
    try {
        fmdbbench::BenchFolder folder("fmdbmemorybench");
        const std::string db = folder.file("bench.db");
        {
            fmdbbench::RawDb raw = fmdbbench::openRaw(db);
            fmdbbench::rawExec(raw.get(),
                               std::string("CREATE TABLE alarm") + fmdbbench::kAlarmColumns);
        }
        fmdbbench::configureLibrary(folder, fmdbbench::poolConfig(db, 3));
        auto rows = fmdbbench::AlarmBuffers<int>::filled(kRows);
        if (side == "raw") {
            fmdbbench::RawDb raw = fmdbbench::openRaw(db);
            fmdbbench::insertRaw(raw.get(), "alarm", rows, kRows);
            return 0;
        }
        SABulkInserterHelper helper;
        helper.setTable("alarm");
        helper.addBuffer(&rows.m_vecNe);
        helper.addBuffer(&rows.m_vecSeverity);
        helper.addBuffer(&rows.m_vecFdn);
        helper.addBuffer(&rows.m_vecInfo);
        helper.execute(kRows, nullptr, std::map<std::string, int>());
        return helper.getStatus() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", side.c_str(), e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "raw") == 0 || std::strcmp(argv[1], "helper") == 0))
        return runSide(argv[1]);
    const int repetitions = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<long> raw;
    std::vector<long> helper;
    for (int i = 0; i < repetitions; ++i) {
        const bool rawFirst = i % 2 == 0;
        for (const char* side : rawFirst ? std::vector<const char*>{"raw", "helper"}
                                         : std::vector<const char*>{"helper", "raw"}) {
            const long kib = fmdbbench::childPeakKiB("/proc/self/exe", side);
            if (kib < 0) {
                std::fprintf(stderr, "the %s side failed\n", side);
                return 1;
            }
            (std::strcmp(side, "raw") == 0 ? raw : helper).push_back(kib);
            std::printf("repetition %d  %-6s peak %8ld KiB\n", i + 1, side, kib);
        }
    }
    const double rawPeak = fmdbbench::median(raw);
    const double helperPeak = fmdbbench::median(helper);
    const double ratio = helperPeak / rawPeak;
    fmdbbench::SummaryReporter::heading("peak resident size, medians of the repetitions");
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.0f KiB", rawPeak);
    fmdbbench::SummaryReporter::line("raw bulk insert of 100000 rows", figure);
    std::snprintf(figure, sizeof figure, "%.0f KiB", helperPeak);
    fmdbbench::SummaryReporter::line("SABulkInserterHelper, same rows", figure);
    std::snprintf(figure, sizeof figure, "helper/raw %.3f", ratio);
    fmdbbench::SummaryReporter::line("peak memory", figure, "<= 1.2", ratio <= kBudget);
    return 0;
}
