// The ID table utility on a real SQLite file: the default kinds, loading, saving (insert then
// update) read back from the file, reading one kind, values beyond 32 bits, names holding
// quotes, a missing table and an unreachable database.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fmdb/FMId2DButil/CFMId2DButil.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"
#include "tests/support/WordSize.h"

using fmdbtest::Match;
using fmdbtest::TestDriver;
using Orvofm::FMIDTYPE;
using Orvofm::SFMID;
using Orvofmdb::CFMId2DButil;

namespace {

using IdMap = std::map<FMIDTYPE, SFMID>;

// Each test starts from an empty tbl_id and a test driver of its own. Tests compare what the
// utility returns, what stands in the file, which statements the driver recorded and which lines
// were traced.
class IdTableTest : public fmdbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // The insert gives its values without column names, so this column order must stay IdType,
        // Id, Timer, IdName. There is no unique key, so a second insert for the same kind would
        // show as an extra row.
        exec("CREATE TABLE tbl_id(IdType BIGINT, Id BIGINT, Timer BIGINT, IdName VARCHAR(64))");
        // The scope returned by install is kept in the optional for the whole test, because
        // driver() reaches the test driver through it.
        m_driver.emplace(TestDriver::install(SA_SQLite_Client));
    }
    void TearDown() override {
        // Taken down in the reverse of the set-up: the maintainer goes while the test driver is
        // still installed, then the driver's scope, then the base fixture.
        Orvofmdb::CDBMaintain::destroy();
        m_driver.reset();
        DbFixture::TearDown();
    }

    TestDriver& driver() { return m_driver->driver(); }

    // An empty configuration file: the connection guard fails at the maintainer's Init.
    void makeUnreachable() {
        // The maintainer is dropped so that the next guarded call has to initialise it again and
        // thereby reads the emptied configuration.
        Orvofmdb::CDBMaintain::destroy();
        writeConfigText("");
    }

    // Counts the traced lines at level 5, module 16 that begin with the database error text for
    // this label. rfind with position 0 is a prefix test, and the semicolon keeps a label from
    // matching a longer one that starts alike.
    static int dbErrors(const fmdbtest::TraceCapture& capture, const std::string& label) {
        int found = 0;
        for (const std::string& text : capture.texts(5, 16))
            found += text.rfind("dberr:Call Function:" + label + ";", 0) == 0;
        return found;
    }

    // "kind|current|stored|timer|name" for each entry of the map.
    static std::vector<std::string> rows(const IdMap& ids) {
        std::vector<std::string> out;
        // The map iterates in ascending kind, so results can be compared with a fixed list
        // whatever the order of insertion.
        for (const auto& [kind, id] : ids)
            out.push_back(std::to_string(kind) + "|" + std::to_string(id.m_lCurId) + "|" +
                          std::to_string(id.m_lDBId) + "|" + std::to_string(id.m_lTimer) + "|" +
                          id.m_strName);
        return out;
    }

    // The current id gets a value that no test expects in the table, so a save that took m_lCurId
    // in place of m_lDBId would fail the row comparisons.
    static SFMID record(long stored, long timer, const std::string& name = "ID_CSN") {
        SFMID id;
        id.m_lCurId = 12345;  // never written
        id.m_lDBId = stored;
        id.m_lTimer = timer;
        id.m_strName = name;
        return id;
    }

    // Optional, so that SetUp can fill it and TearDown can end the scope before the base fixture
    // is torn down.
    std::optional<TestDriver::Scope> m_driver;
};

// Also the expected content after a load that fails, since the defaults are in the map before the
// table is read.
const std::vector<std::string> kDefaults{"1|0|0|0|ID_LISTID", "2|0|0|0|ID_PRELOGID",
                                         "3|0|0|0|ID_TEMPTABLE", "4|0|0|0|ID_CSN"};

// Both an unknown kind and a changed known kind are put in first. Kind 9 must vanish and ID_LISTID
// must return to zeros and its own name, so the map is replaced and not merged.
TEST_F(IdTableTest, DefaultKindsReplaceWhatTheMapHeld) {
    IdMap ids;
    ids[static_cast<FMIDTYPE>(9)] = record(5, 5);
    ids[Orvofm::ID_LISTID] = record(5, 5, "other");
    CFMId2DButil::GetInitCfg(ids);
    EXPECT_EQ(rows(ids), kDefaults);
}

// The row of kind 1 supplies 500 for both the current and the stored id, and 30 for the timer.
// Kinds 2 to 4 have no row and stay at zero; the row of kind 9 adds no entry, and entry 12 from
// before is gone.
TEST_F(IdTableTest, LoadingSetsTheKnownKindsAndIgnoresOthers) {
    exec("INSERT INTO tbl_id VALUES (1, 500, 30, 'stored name'), (9, 7, 7, 'x')");
    IdMap ids;
    ids[static_cast<FMIDTYPE>(12)] = record(1, 1);
    // 33000 is the result of a call that did its work; the failing calls in these tests, a missing
    // row among them, return 33002.
    EXPECT_EQ(CFMId2DButil::initDBIdFromDB("tbl_id", ids), 33000);
    EXPECT_EQ(rows(ids), (std::vector<std::string>{"1|500|500|30|ID_LISTID", "2|0|0|0|ID_PRELOGID",
                                                   "3|0|0|0|ID_TEMPTABLE", "4|0|0|0|ID_CSN"}));
    // One select without a where clause serves all kinds. It does not ask for IdName, so the names
    // in the map stay the default ones.
    EXPECT_EQ(driver().count("select IdType, Id, Timer from tbl_id"), 1);
}

// The save tries the update first and inserts only when that touched no row. The first save
// therefore takes two statements and the second just one.
TEST_F(IdTableTest, SavingInsertsAMissingRowThenUpdatesIt) {
    EXPECT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", 4, record(1200, 60)), 33000);
    EXPECT_EQ(queryRows("select * from tbl_id"), std::vector<std::string>{"4|1200|60|ID_CSN"});

    // The update sets only Id and Timer, so the name given here is dropped and the one from the
    // insert stays.
    EXPECT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", 4, record(1300, 61, "not written")), 33000);
    EXPECT_EQ(queryRows("select * from tbl_id"), std::vector<std::string>{"4|1300|61|ID_CSN"});

    // The texts are compared whole, so spacing counts too, such as the two blanks before where.
    EXPECT_EQ(driver().statements(),
              (std::vector<std::string>{"update tbl_id set Id=1200, Timer=60  where IdType=4",
                                        "insert into tbl_id values (4, 1200, 60, 'ID_CSN')",
                                        "update tbl_id set Id=1300, Timer=61  where IdType=4"}));

    // Starts at a value that is not stored, so 1300 can only have come from the row.
    long id = -1;
    EXPECT_EQ(CFMId2DButil::getDBId("tbl_id", 4, id), 33000);
    EXPECT_EQ(id, 1300);
}

// The table holds kind 1 but not kind 3, so the where clause finds nothing. The caller's 42
// survives, and the trace line carries the select that came back empty.
TEST_F(IdTableTest, ReadingAMissingKindLeavesTheValue) {
    exec("INSERT INTO tbl_id VALUES (1, 500, 30, 'ID_LISTID')");
    fmdbtest::TraceCapture capture;
    long id = 42;
    EXPECT_EQ(CFMId2DButil::getDBId("tbl_id", 3, id), 33002);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(capture.texts(5, 16),
              std::vector<std::string>{"FMIdMgr::getDBId getDBId , sql is: select Id from tbl_id "
                                       "where IdType=3"});
}

TEST_F(IdTableTest, ValuesBeyondThirtyTwoBitsAreWrittenAndReadUnchanged) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    // Values a long can hold that a 32-bit conversion would cut; on a 32-bit long only the
    // limits remain.
    const long long cases[][2] = {
        {2147483648LL, 4294967296LL},
        {9000000000123LL, -5000000000LL},
        {std::numeric_limits<long>::max(), std::numeric_limits<long>::min()},
    };
    for (const auto& v : cases) {
        // On a 32-bit long the first two cases are skipped here, before the casts below could
        // change them: 2147483648 is above the limit of 2147483647.
        if (v[0] > std::numeric_limits<long>::max() || v[1] < std::numeric_limits<long>::min())
            continue;
        const long c[2] = {static_cast<long>(v[0]), static_cast<long>(v[1])};
        SCOPED_TRACE(c[0]);
        // Without the delete, the row of kind 2 left by the previous case would turn round 0 into
        // an update, and the insert would be tried with the first values only.
        exec("DELETE FROM tbl_id");
        // Insert, then update, with the same values.
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", 2, record(c[0], c[1])), 33000);
            EXPECT_EQ(queryInt("select Id from tbl_id where IdType = 2"), c[0]);
            EXPECT_EQ(queryInt("select Timer from tbl_id where IdType = 2"), c[1]);
        }
        long id = 0;
        EXPECT_EQ(CFMId2DButil::getDBId("tbl_id", 2, id), 33000);
        EXPECT_EQ(id, c[0]);
        IdMap ids;
        EXPECT_EQ(CFMId2DButil::initDBIdFromDB("tbl_id", ids), 33000);
        // A load copies the one Id column into both m_lDBId and m_lCurId, so both have to keep the
        // full width.
        EXPECT_EQ(ids[Orvofm::ID_PRELOGID].m_lDBId, c[0]);
        EXPECT_EQ(ids[Orvofm::ID_PRELOGID].m_lCurId, c[0]);
        EXPECT_EQ(ids[Orvofm::ID_PRELOGID].m_lTimer, c[1]);
    }
    // A kind beyond 32 bits is a kind of its own, not the one its low bits name; where long has
    // 32 bits, so is the kind at its edge.
    const long kind = fmdbtest::kLongHas64Bits ? static_cast<long>(4294967298LL) : LONG_MAX;
    // 4294967298 is 2^32 + 2, so its low 32 bits are 2. A kind cut to 32 bits would find the row
    // of kind 2 left by the loop and update it, where a new row is expected.
    EXPECT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", kind, record(5, 6)), 33000);
    EXPECT_EQ(queryInt("select count(*) from tbl_id where IdType = " + std::to_string(kind)), 1);
    EXPECT_EQ(queryInt("select count(*) from tbl_id where IdType = 2"), 1);
}

// The select is the same on either word size, but the outcome depends on whether long can hold
// 5000000000. Hence the two sets of expectations.
TEST_F(IdTableTest, AStoredIdWiderThanTheTargetsLongIsReportedNotWrapped) {
    SCOPED_TRACE(fmdbtest::wordSizeLabel());
    // An Id beyond 32 bits, as a process with a 64-bit long writes it into the shared table.
    exec("INSERT INTO tbl_id VALUES(2, 5000000000, 7, 'ID_PRELOGID')");
    fmdbtest::TraceCapture capture;
    long id = 42;
    const long read = CFMId2DButil::getDBId("tbl_id", 2, id);
    IdMap ids;
    const long loaded = CFMId2DButil::initDBIdFromDB("tbl_id", ids);
    if (fmdbtest::kLongHas64Bits) {
        EXPECT_EQ(read, 33000);
        EXPECT_EQ(id, 5000000000LL);
        EXPECT_EQ(loaded, 33000);
        EXPECT_EQ(ids[Orvofm::ID_PRELOGID].m_lDBId, 5000000000LL);
        EXPECT_TRUE(capture.texts(5, 16).empty()) << capture.dump();
        return;
    }
    // A 32-bit long cannot hold it: both fail with the database error line, and neither hands on
    // the low 32 bits as an ID that would be given out again.
    EXPECT_EQ(read, 33002);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(loaded, 33002);
    // The low 32 bits are 5000000000 - 4294967296 = 705032704, a plausible looking ID that must
    // not reach the map.
    EXPECT_NE(ids[Orvofm::ID_PRELOGID].m_lDBId, static_cast<long>(5000000000LL & 0xffffffffLL));
    EXPECT_EQ(dbErrors(capture, "CFMId2DButil::getDBId"), 1) << capture.dump();
    // initDBIdFromDB reports its database errors under the label createTable, so this counts the
    // line of the failed load.
    EXPECT_EQ(dbErrors(capture, "CFMId2DButil::createTable"), 1) << capture.dump();
    for (const std::string& line : capture.texts(5, 16))
        EXPECT_NE(line.find("does not fit in a long of 32 bits"), std::string::npos) << line;
}

// Each text goes through the insert and is read back unchanged. The third would end the SQL
// literal and run a delete if it were pasted in as it is.
TEST_F(IdTableTest, NamesHoldingQuotesAreStoredAsTheyAre) {
    const char* names[] = {"it's", "'", "x'); delete from tbl_id; --", "''", "say \"no\""};
    long kind = 10;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", kind, record(1, 2, name)), 33000);
        EXPECT_EQ(queryText("select IdName from tbl_id where IdType = " + std::to_string(kind)),
                  name);
        // Each name needs a new kind: a second save for the same kind would be an update, which
        // does not write the name.
        ++kind;
    }
    EXPECT_EQ(queryInt("select count(*) from tbl_id"), 5);
}

// A count of 0 means there is no such row and leads to the insert. A negative count says nothing
// about the row, so the save stops with 33002 and must not insert.
TEST_F(IdTableTest, ANegativeRowCountIsAFailureLoggedWithTheStatement) {
    // A statement whose count the engine does not report (-1).
    driver().answer(Match::containing("update tbl_id"), sqlapi::driver::MemoryStatement());
    fmdbtest::TraceCapture capture;
    EXPECT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", 4, record(1, 2)), 33002);
    EXPECT_EQ(capture.texts(5, 16),
              std::vector<std::string>{"FMIdMgr::setDBIdToDB update , sql is: update tbl_id set "
                                       "Id=1, Timer=2  where IdType=4"});
    EXPECT_EQ(driver().countContaining("insert into"), 0);
}

TEST_F(IdTableTest, AMissingTableFailsEachOperationWithTheDatabaseError) {
    fmdbtest::TraceCapture capture;
    IdMap ids;
    ids[static_cast<FMIDTYPE>(9)] = record(1, 1);
    EXPECT_EQ(CFMId2DButil::initDBIdFromDB("missing", ids), 33002);
    // The defaults are set before the select runs, so even the failed load removes kind 9 and
    // leaves the four known kinds at zero.
    EXPECT_EQ(rows(ids), kDefaults);
    EXPECT_EQ(CFMId2DButil::setDBIdToDB("missing", 4, record(1, 2)), 33002);
    long id = 42;
    EXPECT_EQ(CFMId2DButil::getDBId("missing", 4, id), 33002);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(dbErrors(capture, "CFMId2DButil::createTable"), 1) << capture.dump();
    EXPECT_EQ(dbErrors(capture, "CFMId2DButil::setDBIdToDB"), 1) << capture.dump();
    EXPECT_EQ(dbErrors(capture, "CFMId2DButil::getDBId"), 1) << capture.dump();
}

TEST_F(IdTableTest, AnUnreachableDatabaseFailsEachOperation) {
    makeUnreachable();
    fmdbtest::TraceCapture capture;
    IdMap ids;
    EXPECT_EQ(CFMId2DButil::initDBIdFromDB("tbl_id", ids), 33002);
    EXPECT_EQ(rows(ids), kDefaults);
    EXPECT_EQ(CFMId2DButil::setDBIdToDB("tbl_id", 4, record(1, 2)), 33002);
    long id = 42;
    EXPECT_EQ(CFMId2DButil::getDBId("tbl_id", 4, id), 33002);
    EXPECT_EQ(id, 42);
    // One line for each of the three calls: each tries for a connection on its own, and none stops
    // the later ones from trying.
    EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 3);
    // The fixture's own query still reaches the file, which shows that the refused save wrote
    // nothing.
    EXPECT_EQ(queryInt("select count(*) from tbl_id"), 0);
}

}  // namespace
