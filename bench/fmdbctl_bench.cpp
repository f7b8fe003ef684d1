// fmdbctl against the library's own bulk helpers on the same 1 000 000 alarm rows: import of a
// CSV file (the tool, a child process) against SABulkInserterHelper fed from memory, and export
// to a CSV file (the tool) against SABulkReaderHelper filling caller buffers, both in batches
// of the tool's defaults (1000 rows an insert, 200 a fetch). The export is compared with the
// reader filling text buffers, as the tool reads the rows it writes, in this process and in a
// process of its own (this program started with --read-with-helper TABLE), which pays the same
// start, pool opening and exit as the tool; and with typed buffers (two of int) for
// information. The summary gives the helper-side time over the
// tool's (the tool's throughput as a share of the helpers') and the peak memory of the tool's
// export of 100 000 and of 1 000 000 rows, which stays flat.
//
//   cmake --build build/bench --target fmdbctl_bench fmdbctl
//   ./build/bench/bench/fmdbctl_bench --benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// The tool's time includes its process start, reading the configuration and opening the pool;
// the helpers run in the benchmark's process with the pool already open. Emptying the import
// tables between iterations is not timed. The trace runs at level 5.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"

extern char** environ;

namespace {

using fmdbbench::openRaw;
using fmdbbench::RawDb;
using fmdbbench::rawExec;
using fmdbbench::SummaryReporter;

constexpr int kRows = 1000000;
constexpr int kSmallRows = 100000;
constexpr int kInsertBatch = 1000;
using AlarmBuffers = fmdbbench::AlarmBuffers<int>;

// A CSV field as the tool writes one: quoted when it holds a comma, a quote or a line break or
// starts or ends with a blank.
void appendField(std::string& line, const std::string& value) {
    const bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                                          value.find_first_of(",\"\r\n") != std::string::npos);
    if (!quote) {
        line += value;
        return;
    }
    line += '"';
    for (char c : value) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

struct BenchFiles {
    fmdbbench::BenchFolder m_folder{"fmdbctlbench"};
    std::string m_strDb = m_folder.file("bench.db");
    std::string m_strCsv = m_folder.file("alarms.csv");
    AlarmBuffers m_rows = AlarmBuffers::filled(kRows);

    BenchFiles() {
        RawDb db = openRaw(m_strDb);
        for (const char* table : {"import_tool", "import_helper", "alarm_read", "alarm_small"})
            rawExec(db.get(), std::string("CREATE TABLE ") + table + fmdbbench::kAlarmColumns);
        fmdbbench::insertRaw(db.get(), "alarm_read", m_rows, kRows);
        fmdbbench::insertRaw(db.get(), "alarm_small", m_rows, kSmallRows);
        fmdbbench::configureLibrary(m_folder, fmdbbench::poolConfig(m_strDb, 5));

        std::FILE* out = std::fopen(m_strCsv.c_str(), "wb");
        if (!out)
            throw std::runtime_error("cannot write " + m_strCsv);
        std::string text = "ne,severity,fdn,info\n";
        for (int i = 0; i < kRows; ++i) {
            text += std::to_string(m_rows.m_vecNe[i]) + ',' +
                    std::to_string(m_rows.m_vecSeverity[i]) + ',';
            appendField(text, m_rows.m_vecFdn[i]);
            text += ',';
            appendField(text, m_rows.m_vecInfo[i]);
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
};

BenchFiles& files() {
    static BenchFiles instance;
    return instance;
}

// The peak resident memory (VmHWM) of process pid in kB, 0 when it cannot be read (it has
// ended). The peak of the process's own memory since its exec: what rusage reports for a
// spawned child also counts the parent's memory at the spawn.
long peakMemoryKb(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!status)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    }
    std::fclose(status);
    return kb;
}

// Runs program with args, its output to /dev/null; false unless it exits 0. peakKb gets the
// highest peak memory seen while it ran, read every 5 ms by a second thread.
bool runProgram(const char* program, const std::vector<std::string>& args, long& peakKb) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    std::atomic<bool> done{false};
    long peak = 0;
    std::thread watcher([&] {
        while (!done.load()) {
            peak = std::max(peak, peakMemoryKb(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int status = 0;
    const bool reaped = waitpid(pid, &status, 0) == pid;
    done = true;
    watcher.join();
    peakKb = peak;
    return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runTool(const std::vector<std::string>& args, long& peakKb) {
    return runProgram(FMDBCTL_PATH, args, peakKb);
}

// Moves the write-ahead log into the database file (not timed), so that every export reads
// the table from the file and none through a log the imports have grown.
void checkpoint() {
    RawDb db = openRaw(files().m_strDb);
    rawExec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
}

// This program's own path, for the helper run as a process of its own.
std::string selfPath() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    return length > 0 ? std::string(path.data(), static_cast<std::size_t>(length)) : "";
}

void BM_Import_Helper(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
    AlarmBuffers batch(kInsertBatch);
    const std::map<std::string, int> sizes;
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM import_helper");
        state.ResumeTiming();
        for (int start = 0; start < kRows; start += kInsertBatch) {
            for (int r = 0; r < kInsertBatch; ++r) {
                batch.m_vecNe[r] = f.m_rows.m_vecNe[start + r];
                batch.m_vecSeverity[r] = f.m_rows.m_vecSeverity[start + r];
                batch.m_vecFdn[r] = f.m_rows.m_vecFdn[start + r];
                batch.m_vecInfo[r] = f.m_rows.m_vecInfo[start + r];
            }
            SABulkInserterHelper helper;
            helper.setTable("import_helper");
            helper.addBuffer(&batch.m_vecNe);
            helper.addBuffer(&batch.m_vecSeverity);
            helper.addBuffer(&batch.m_vecFdn);
            helper.addBuffer(&batch.m_vecInfo);
            helper.execute(kInsertBatch, nullptr, sizes);
            if (helper.getStatus() != 0) {
                state.SkipWithError("the bulk insert failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Import_Tool(benchmark::State& state) {
    BenchFiles& f = files();
    RawDb db = openRaw(f.m_strDb);
    long rss = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rawExec(db.get(), "DELETE FROM import_tool");
        state.ResumeTiming();
        if (!runTool({"-q", "import", "import_tool", f.m_strCsv, "--batch",
                      std::to_string(kInsertBatch)},
                     rss)) {
            state.SkipWithError("fmdbctl import failed");
            return;
        }
    }
    state.counters["peak_kB"] = static_cast<double>(rss);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Reads every row of alarm_read with SABulkReaderHelper into buffers, one for each column.
void readAll(benchmark::State& state, std::vector<std::vector<std::string>*>& buffers) {
    checkpoint();
    files();
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard) {
        state.SkipWithError("no pooled connection");
        return;
    }
    long rows = 0;
    for (auto _ : state) {
        SABulkReaderHelper reader;
        reader.addTable("alarm_read");
        for (auto* buffer : buffers)
            reader.addBuffer(buffer);
        reader.execute(guard.ptr());
        int got = 0;
        do {
            got = reader.fetch();
            benchmark::DoNotOptimize(buffers.front());
            rows += got;
        } while (got == SABulkReaderHelper::BATCH_ROWS);
        if (got < 0) {
            state.SkipWithError("the bulk read failed");
            return;
        }
    }
    state.SetItemsProcessed(rows);
}

// The text-buffer read of every row of table in a process of its own, as the tool runs: the
// program started with kReadMode reads and exits.
const char* const kReadMode = "--read-with-helper";

int readInThisProcess(const char* table) {
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        return 1;
    std::vector<std::vector<std::string>> columns(
        4, std::vector<std::string>(SABulkReaderHelper::BATCH_ROWS));
    SABulkReaderHelper reader;
    reader.addTable(table);
    for (auto& column : columns)
        reader.addBuffer(&column);
    reader.execute(guard.ptr());
    int got = 0;
    do {
        got = reader.fetch();
    } while (got == SABulkReaderHelper::BATCH_ROWS);
    return got < 0 ? 1 : 0;
}

void BM_ExportText_HelperProcess(benchmark::State& state) {
    checkpoint();
    files();
    const std::string self = selfPath();
    long peak = 0;
    for (auto _ : state) {
        if (!runProgram(self.c_str(), {kReadMode, "alarm_read"}, peak)) {
            state.SkipWithError("the helper's read failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Typed buffers, as a program takes the rows: two of int, two of string.
void BM_Export_Helper(benchmark::State& state) {
    checkpoint();
    AlarmBuffers typed(SABulkReaderHelper::BATCH_ROWS);
    files();
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard) {
        state.SkipWithError("no pooled connection");
        return;
    }
    long rows = 0;
    for (auto _ : state) {
        SABulkReaderHelper reader;
        reader.addTable("alarm_read");
        reader.addBuffer(&typed.m_vecNe);
        reader.addBuffer(&typed.m_vecSeverity);
        reader.addBuffer(&typed.m_vecFdn);
        reader.addBuffer(&typed.m_vecInfo);
        reader.execute(guard.ptr());
        int got = 0;
        do {
            got = reader.fetch();
            benchmark::DoNotOptimize(typed.m_vecFdn.data());
            rows += got;
        } while (got == SABulkReaderHelper::BATCH_ROWS);
        if (got < 0) {
            state.SkipWithError("the bulk read failed");
            return;
        }
    }
    state.SetItemsProcessed(rows);
}

// Text buffers for every column, as the tool reads the rows it writes.
void BM_ExportText_Helper(benchmark::State& state) {
    std::vector<std::vector<std::string>> columns(
        4, std::vector<std::string>(SABulkReaderHelper::BATCH_ROWS));
    std::vector<std::vector<std::string>*> buffers;
    for (auto& column : columns)
        buffers.push_back(&column);
    readAll(state, buffers);
}

// Exports table to a file of the bench folder, or to /dev/null when toNull (the tool's reading
// and CSV without the file system's cost of the output).
void exportWithTool(benchmark::State& state, const char* table, int count, bool toNull = false) {
    checkpoint();
    BenchFiles& f = files();
    const std::string out = toNull ? "/dev/null" : f.m_folder.file(std::string(table) + ".csv");
    long rss = 0;
    for (auto _ : state) {
        if (!runTool({"-q", "export", table, "-o", out}, rss)) {
            state.SkipWithError("fmdbctl export failed");
            return;
        }
    }
    state.counters["peak_kB"] = static_cast<double>(rss);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_Export_Tool(benchmark::State& state) {
    exportWithTool(state, "alarm_read", kRows);
}

void BM_ExportNull_Tool(benchmark::State& state) {
    exportWithTool(state, "alarm_read", kRows, true);
}

void BM_ExportSmall_Tool(benchmark::State& state) {
    exportWithTool(state, "alarm_small", kSmallRows);
}

// Peak memory of the tool's runs, from the counter of each run's last iteration.
class MemoryReporter : public SummaryReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        SummaryReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto found = run.counters.find("peak_kB");
            if (!run.error_occurred && run.run_type == Run::RT_Iteration &&
                found != run.counters.end())
                s_mapRss[run.run_name.function_name] = found->second.value;
        }
    }
    static std::map<std::string, double> s_mapRss;
};
std::map<std::string, double> MemoryReporter::s_mapRss;

}  // namespace

BENCHMARK(BM_Import_Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Import_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Export_Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportText_Helper)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Export_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportText_HelperProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportNull_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportSmall_Tool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kReadMode)
        return readInThisProcess(argv[2]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MemoryReporter reporter;
    try {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    SummaryReporter::heading("fmdbctl against the bulk helpers, 1 000 000 alarm rows");
    reporter.ratioLine("import, tool/helpers", "BM_Import_Helper", "BM_Import_Tool", "tool",
                       ">= 0.80", 0.80);
    reporter.ratioLine("export, tool/helpers (text)", "BM_ExportText_Helper", "BM_Export_Tool",
                       "tool", ">= 0.80", 0.80);
    reporter.ratioLine("export, tool/helpers (typed)", "BM_Export_Helper", "BM_Export_Tool",
                       "tool");
    reporter.ratioLine("export to /dev/null, tool/helpers", "BM_ExportText_Helper",
                       "BM_ExportNull_Tool", "tool");
    reporter.ratioLine("export, tool/helper process", "BM_ExportText_HelperProcess",
                       "BM_Export_Tool", "tool", ">= 0.80", 0.80);
    auto small = MemoryReporter::s_mapRss.find("BM_ExportSmall_Tool");
    auto large = MemoryReporter::s_mapRss.find("BM_Export_Tool");
    if (small != MemoryReporter::s_mapRss.end() && large != MemoryReporter::s_mapRss.end()) {
        char figure[96];
        std::snprintf(figure, sizeof figure, "%.0f kB / %.0f kB (x%.2f)", small->second,
                      large->second, large->second / small->second);
        SummaryReporter::line("export peak memory, 100k / 1M rows", figure, "flat",
                              large->second < small->second * 1.2);
    }
    benchmark::Shutdown();
    return 0;
}
