// The statement helpers and memory: a batch whose first text is large reserves nothing from it,
// and an allocation that fails inside a helper becomes its failure status and a log line, never
// an exception for the caller.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "tests/StatementHelper/HelperFixture.h"
#include "tests/support/AllocationFault.h"

using fmdbtest::TraceCapture;

namespace {

const std::map<std::string, int> kNoSizes;
// A text whose copy is the only allocation of this size that the row inserter and the bulk
// reader make.
const std::string kLargeText(256 * 1024, 'x');

class HelperMemoryTest : public fmdbtest::HelperFixture {
protected:
    void SetUp() override {
        HelperFixture::SetUp();
        exec("create table alarm(ne integer, fdn text)");
    }
};

// 50 000 rows whose first text is 1 MB and the others a few bytes: 2 MB of data in all, which
// the batch takes as it comes instead of reserving the first row's size for every row.
TEST_F(HelperMemoryTest, ALargeFirstTextReservesNothingForTheOtherRows) {
    constexpr int kRows = 50000;
    std::vector<int> ne(kRows);
    std::vector<std::string> fdn(kRows, "NE=1,PORT=2");
    for (int i = 0; i < kRows; ++i)
        ne[i] = i;
    fdn[0].assign(1 << 20, 'f');
    SABulkInserterHelper helper;
    helper.setTable("alarm");
    helper.addBuffer(&ne);
    helper.addBuffer(&fdn);
    TraceCapture capture;
    helper.execute(kRows, nullptr, kNoSizes);
    ASSERT_EQ(helper.getStatus(), 0) << capture.dump();
    EXPECT_EQ(queryInt("select count(*) from alarm"), kRows);
    EXPECT_EQ(queryInt("select length(fdn) from alarm where ne = 0"), 1 << 20);
    EXPECT_EQ(queryInt("select sum(length(fdn)) from alarm"), (1 << 20) + (kRows - 1) * 11LL);
}

struct AllocationCase {
    const char* m_pName;
    std::size_t m_nFailFrom;  // the size of the allocation that fails
    // Runs the helper with the fault armed; returns its failure status (expected -1).
    std::function<int()> m_run;
    const char* m_pLine;
};

TEST_F(HelperMemoryTest, AFailedAllocationIsTheHelpersFailureAndALogLine) {
    // The bulk inserter hands the values on from the buffers without a copy, so the batch is a
    // wide one: what fails is the engine's room for a row of 400 values (on SQLite the table's
    // description or the text of the statement of 64 such rows, on the server the COPY data).
    constexpr int kWideColumns = 400;
    std::string wide = "create table wide(fdn text";
    for (int j = 1; j < kWideColumns; ++j)
        wide += ", c" + std::to_string(j) + " integer";
    exec(wide + ")");
    std::vector<int> ne(2000, 1);
    std::vector<std::string> fdn(2000, "short");
    // The row inserter binds texts without a copy too: the allocation that fails is the room for
    // the statement text of a row of 4000 values (31 bytes a placeholder), made in execute.
    SAInserterHelper wideRow;
    wideRow.setTable("alarm");
    for (long i = 0; i < 4000; ++i)
        wideRow.addValue(i);
    const AllocationCase cases[] = {
        {"bulk inserter", 32 * 1024,
         [&] {
             SABulkInserterHelper helper;
             helper.setTable("wide");
             helper.addBuffer(&fdn);
             for (int j = 1; j < kWideColumns; ++j)
                 helper.addBuffer(&ne);
             helper.execute(2000, nullptr, kNoSizes);
             return static_cast<int>(helper.getStatus());
         },
         "SABulkInserterHelper::execute, out of memory"},
        {"row inserter", 100 * 1000,
         [&] {
             wideRow.execute(nullptr);
             return static_cast<int>(wideRow.getStatus());
         },
         "SAInserterHelper::execute, out of memory"},
        {"bulk reader", kLargeText.size(),
         [&] {
             // The text is made by the engine, so that no allocation of the test meets the fault.
             exec("insert into alarm values(7, hex(zeroblob(" +
                  std::to_string(kLargeText.size() / 2) + ")))");
             std::unique_ptr<SAConnection> connection = openConnection(SA_SQLite_Client);
             std::vector<int> ids(SABulkReaderHelper::BATCH_ROWS);
             std::vector<std::string> texts(SABulkReaderHelper::BATCH_ROWS);
             SABulkReaderHelper helper;
             helper.addTable("alarm");
             helper.addField("ne", "");
             helper.addField("fdn", "");
             helper.addBuffer(&ids);
             helper.addBuffer(&texts);
             helper.setConnection(connection.get());
             const int rows = helper.fetch();
             EXPECT_FALSE(helper.isValid());
             return rows;
         },
         "SABulkReaderHelper::fetch, out of memory"},
    };
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        exec("delete from alarm");
        exec("delete from wide");
        TraceCapture capture;
        fmdbtest::armAllocationFault(c.m_nFailFrom);
        int status = 0;
        EXPECT_NO_THROW(status = c.m_run());
        EXPECT_FALSE(fmdbtest::disarmAllocationFault()) << "no allocation that large was made";
        EXPECT_EQ(status, -1);
        EXPECT_EQ(capture.texts(5, 16), std::vector<std::string>{c.m_pLine}) << capture.dump();
        EXPECT_EQ(queryInt("select count(*) from wide"), 0) << "a failed batch leaves no row";
    }
}

}  // namespace
