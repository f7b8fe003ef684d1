// Fixed footprint: the peak resident size of a program that opened the library's pool on an
// SQLite file and ran one statement, against a program that opened the same file with the raw
// SQLite C API and ran the same statement. Each side is a program of its own (bench/footprint/)
// linking only what it needs, so the figure includes every library the side maps.
//
//   cmake --build --preset default --target footprint_bench
//   ./build/default/bench/footprint_bench [repetitions]     (default 7)
//
// The sides alternate; the summary gives the medians of ru_maxrss and the library's surplus next
// to its budget (at most 4 MiB over the raw program).

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"

namespace {

constexpr double kBudgetKiB = 4 * 1024;

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc == 2 ? std::max(1, std::atoi(argv[1])) : 7;
    fmdbbench::BenchFolder folder("fmdbfootprintbench");
    const std::string db = folder.file("bench.db");
    fmdbbench::configureLibrary(folder, fmdbbench::poolConfig(db, 3));
    std::vector<long> raw;
    std::vector<long> library;
    for (int i = 0; i < repetitions; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool rawSide = (i + k) % 2 == 0;
            const long kib = rawSide ? fmdbbench::childPeakKiB(FOOTPRINT_RAW_PATH, db.c_str())
                                     : fmdbbench::childPeakKiB(FOOTPRINT_LIBRARY_PATH, nullptr);
            if (kib < 0) {
                std::fprintf(stderr, "the %s side failed\n", rawSide ? "raw" : "library");
                return 1;
            }
            (rawSide ? raw : library).push_back(kib);
            std::printf("repetition %d  %-7s peak %8ld KiB\n", i + 1, rawSide ? "raw" : "library",
                        kib);
        }
    }
    const double rawPeak = fmdbbench::median(raw);
    const double libraryPeak = fmdbbench::median(library);
    const double surplus = libraryPeak - rawPeak;
    fmdbbench::SummaryReporter::heading("peak resident size, medians of the repetitions");
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.0f KiB", rawPeak);
    fmdbbench::SummaryReporter::line("raw: SQLite file opened, one statement", figure);
    std::snprintf(figure, sizeof figure, "%.0f KiB", libraryPeak);
    fmdbbench::SummaryReporter::line("library: pool opened, one statement", figure);
    std::snprintf(figure, sizeof figure, "+%.0f KiB", surplus);
    fmdbbench::SummaryReporter::line("fixed footprint", figure, "<= +4096 KiB",
                                     surplus <= kBudgetKiB);
    return 0;
}
