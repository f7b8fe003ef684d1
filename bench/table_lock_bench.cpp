// Benchmark of the table operation locks, uncontended: acquire plus release of one registered
// table through the manager and through the guards, next to a bare mutex section for scale. The
// summary gives each in microseconds next to the budget.
#include <benchmark/benchmark.h>

#include <list>
#include <mutex>
#include <string>

#include "bench/support/BenchSupport.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMMultiTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationGuard.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLock.h"
#include "fmdb/table_operation_lock/KTFMTableOperationLockManager.h"

namespace {

// A registry of realistic size: the table under test among a few dozen alarm tables.
void registerTables() {
    KTFMTableOperationLockManager* pManager = KTFMTableOperationLockManager::instance();
    for (int i = 0; i < 40; ++i) {
        pManager->registerTable("tbl_alm_part_" + std::to_string(i));
    }
    pManager->registerTable("tbl_cur_alm");
}

// Scale: one lock and unlock of a plain mutex.
void BM_BareMutex(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareMutex);

void BM_ManagerAcquireRelease(benchmark::State& state) {
    registerTables();
    KTFMTableOperationLockManager* pManager = KTFMTableOperationLockManager::instance();
    const std::string table = "tbl_cur_alm";
    for (auto _ : state) {
        benchmark::DoNotOptimize(pManager->acquire(table));
        benchmark::DoNotOptimize(pManager->release(table));
    }
}
BENCHMARK(BM_ManagerAcquireRelease);

void BM_GuardOverLentLock(benchmark::State& state) {
    registerTables();
    KTFMTableOperationLock lock("tbl_cur_alm");
    for (auto _ : state) {
        KTFMTableOperationGuard guard(lock);
        benchmark::DoNotOptimize(guard.locked());
    }
}
BENCHMARK(BM_GuardOverLentLock);

// What the library's statement execution does: a guard built from the name (a lock object on
// the heap and a registration on every call).
void BM_GuardFromName(benchmark::State& state) {
    registerTables();
    const std::string table = "tbl_cur_alm";
    for (auto _ : state) {
        KTFMTableOperationGuard guard(table);
        benchmark::DoNotOptimize(guard.locked());
    }
}
BENCHMARK(BM_GuardFromName);

void BM_MultiGuardOverLentLock(benchmark::State& state) {
    registerTables();
    KTFMMultiTableOperationLock lock(
        std::list<std::string>{"tbl_cur_alm", "tbl_alm_part_3", "tbl_alm_part_17"});
    for (auto _ : state) {
        KTFMMultiTableOperationGuard guard(lock);
        benchmark::DoNotOptimize(guard.locked());
    }
}
BENCHMARK(BM_MultiGuardOverLentLock);

using fmdbbench::SummaryReporter;

void printSummary(const SummaryReporter& r) {
    SummaryReporter::heading("real time per acquire + release, uncontended");
    r.microsLine("bare mutex lock + unlock (scale)", "BM_BareMutex");
    r.microsLine("manager acquire + release", "BM_ManagerAcquireRelease", "< 1 us", 1.0);
    r.microsLine("guard over a lent lock", "BM_GuardOverLentLock", "< 1 us", 1.0);
    r.microsLine("guard built from the name", "BM_GuardFromName", "< 1 us", 1.0);
    r.microsLine("guard over three lent locks", "BM_MultiGuardOverLentLock");
}

}  // namespace

int main(int argc, char** argv) {
    return fmdbbench::runBenchmarks(argc, argv, printSummary);
}
