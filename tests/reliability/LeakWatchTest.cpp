// Leak watch: a long loop of mixed operations (statements with and without table locks, checks,
// both inserters, the bulk reader, pooled transactions, failing statements) whose open
// descriptors and resident memory stay flat once the loop has warmed up. FMDB_LEAK_OPS sets
// the number of operations (100 000).
#include <gtest/gtest.h>

#include <iostream>
#include <list>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "tests/reliability/ReliabilityFixture.h"

namespace {

using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBTools;

// Growth allowed between the end of the warm-up and the end of the loop. Under the sanitizers
// their own bookkeeping grows the memory, and LeakSanitizer watches the heap instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kWatchMemory = false;
#else
constexpr bool kWatchMemory = true;
#endif
// Roughly 16 MB in total, not per operation. With the default 100 000 operations, 90 000 run after
// the warm-up, so a steady loss below about 186 bytes per operation stays under the limit.
constexpr long kMemoryGrowthKb = 16 * 1024;
constexpr long kDescriptorGrowth = 0;

class LeakWatchTest : public fmdbtest::ReliabilityFixture {
protected:
    // The table has no unique key, so the bulk case can store one id five times. The helpers are
    // given no column names, so their values and buffers must follow the column order id, text.
    void SetUp() override {
        ReliabilityFixture::SetUp();
        exec("create table alarm(id integer, text varchar(64))");
    }

    // Runs operation number n of the mix; false when an operation that should succeed failed.
    static bool runOperation(long n) {
        const std::string id = std::to_string(n);
        // The last digit of n picks the operation, so ten consecutive numbers run the whole mix
        // once and add eight rows: one each from cases 0, 4 and 6, five from case 5.
        switch (n % 10) {
            case 0:
                return CFMDBTools::ExecuteSQL("insert into alarm values(" + id + ", 'plain')", 1,
                                              true) == Orvofmdb::kFMDBSuccess;
            // At n = 1001 this deletes ids below 801 and leaves 160 rows. In the first rounds the
            // bound is negative (n = 1 gives -199), nothing matches, and success is still
            // expected.
            case 1:
                // Keeps the table small: only the last rows stay.
                return CFMDBTools::ExecuteSqlWithOneTable(
                           "alarm", "delete from alarm where id < " + std::to_string(n - 200), 1) ==
                       Orvofmdb::kFMDBSuccess;
            case 2:
                return CFMDBTools::IsTableExist("alarm");
            case 3:
                return CFMDBTools::isColumnExist("alarm", "text");
            case 4: {
                SAInserterHelper helper;
                helper.setTable("alarm");
                helper.addValue(n);
                helper.addValue("row inserter");
                helper.execute(nullptr);
                return helper.getStatus() == 0;
            }
            // The vectors are handed over by address, so they are declared before the helper and
            // outlive it. Their length must match the row count given to execute.
            case 5: {
                std::vector<int> ids(5, static_cast<int>(n));
                std::vector<std::string> texts(5, "bulk inserter");
                SABulkInserterHelper helper;
                helper.setTable("alarm");
                helper.addBuffer(&ids);
                helper.addBuffer(&texts);
                helper.execute(5, nullptr, {});
                return helper.getStatus() == 0;
            }
            // Uses the pool that the test body initialises before its loop. Nothing is caught
            // here, so an exception would leave the loop instead of being counted as a failure.
            // The command is declared after trans and is therefore destroyed first.
            case 6: {
                CDBMaintain* maintain = CDBMaintain::instance();
                FMAutoTransaction trans(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
                SAConnection* connection = trans.getConnPtr()->ptr();
                connection->BeginTrans();
                SACommand insert(connection, "insert into alarm values(:1, 'transaction')");
                insert.ParamByIndex(0).setAsLong() = n;
                insert.Execute();
                connection->Commit();
                return true;
            }
            // Exactly one match is expected, the table from SetUp; another table whose name starts
            // with alarm would make this case fail.
            case 7: {
                std::list<std::string> names;
                return CFMDBTools::getFMDbTables(names, "alarm%") == Orvofmdb::kFMDBSuccess &&
                       names.size() == 1;
            }
            // Fetches once rather than reading to the end, and accepts zero rows; a negative
            // result counts as failure. The reader is destroyed before its buffers and before
            // trans.
            case 8: {
                CDBMaintain* maintain = CDBMaintain::instance();
                FMAutoTransaction trans(maintain->GetDBPool(), maintain->getConnPoolTimeOut());
                std::vector<int> ids(SABulkReaderHelper::BATCH_ROWS);
                std::vector<std::string> texts(SABulkReaderHelper::BATCH_ROWS);
                SABulkReaderHelper reader;
                reader.addTable("alarm");
                reader.addField("id", "");
                reader.addField("text", "");
                reader.addBuffer(&ids);
                reader.addBuffer(&texts);
                reader.execute(trans.getConnPtr()->ptr());
                return reader.fetch() >= 0;
            }
            // Reached when n ends in 9. The result is inverted: the refusal is the expected
            // outcome, and a success would count as a failure.
            default:
                // A statement the engine refuses: the error path, logged and answered.
                return CFMDBTools::ExecuteSQL("insert into no_such_table values(1)", 1, false) ==
                       Orvofmdb::kFMDBFailure;
        }
    }
};

TEST_F(LeakWatchTest, DescriptorsAndMemoryStayFlatOverALongMixedLoop) {
    const long operations = fmdbtest::envCount("FMDB_LEAK_OPS", 100000);
    const long warmUp = operations / 10;
    // Fatal on failure, because cases 6 and 8 need the pool.
    ASSERT_EQ(CDBMaintain::instance()->Init(5), Orvofmdb::kFMDBSuccess);
    long failures = 0;
    long descriptorsAfterWarmUp = 0;
    long memoryAfterWarmUp = 0;
    for (long n = 0; n < operations; ++n) {
        // Taken before operation n runs: by default after operations 0 to 9 999, when each case
        // has run 1 000 times.
        if (n == warmUp) {
            descriptorsAfterWarmUp = fmdbtest::openDescriptorCount();
            memoryAfterWarmUp = fmdbtest::residentKilobytes();
        }
        // By default prints at 0, 20 000, 40 000, 60 000 and 80 000; the final figures follow the
        // loop.
        if (n % (operations / 5) == 0) {
            std::cout << n << " operations: " << fmdbtest::openDescriptorCount() << " descriptors, "
                      << fmdbtest::residentKilobytes() << " kB resident\n";
        }
        // Failures are counted, not fatal, so the closing measurements still cover the full number
        // of operations.
        failures += runOperation(n) ? 0 : 1;
    }
    const long descriptors = fmdbtest::openDescriptorCount();
    const long memory = fmdbtest::residentKilobytes();
    std::cout << operations << " operations: " << descriptors << " descriptors, " << memory
              << " kB resident (after the warm-up: " << descriptorsAfterWarmUp << ", "
              << memoryAfterWarmUp << " kB)\n";

    EXPECT_EQ(failures, 0);
    // An upper bound only: ending with fewer descriptors than after the warm-up passes.
    EXPECT_LE(descriptors, descriptorsAfterWarmUp + kDescriptorGrowth);
    if (kWatchMemory) {
        EXPECT_LE(memory, memoryAfterWarmUp + kMemoryGrowthKb);
    }
    // The FMAutoTransaction objects of cases 6 and 8 have gone out of scope by now, so the pool
    // must count no transaction as still in use.
    EXPECT_EQ(CDBMaintain::instance()->GetDBPool()->getCurrentTransCount(), 0u);
}

}  // namespace
