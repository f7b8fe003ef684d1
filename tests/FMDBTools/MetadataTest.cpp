// Table metadata and value queries on a real SQLite file: counts with and without a condition,
// column names from the table procedure and from a description, minimum and maximum (also of an
// expression), value lists appended to the caller's list, and every failure value.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using fmdbtest::Match;
using fmdbtest::TestDriver;
using Orvofmdb::CFMDBTools;
using sqlapi::driver::MemoryStatement;

namespace {

// Runs the metadata and value queries of CFMDBTools against two small tables, one with three rows
// and one with none, and checks each call from several sides: the return code, the output
// arguments, the statement the recording driver saw and the trace lines written. The fixture
// builds the tables first and installs the driver afterwards; a test may then script an answer for
// one exact statement, while the others run on the file. Output arguments start with marker values
// such as 99, 7 or "stale", so a test can tell a value that was written from one left alone.
class MetadataTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        exec(
            "CREATE TABLE alarm(a INTEGER, b TEXT, c INTEGER);"
            "INSERT INTO alarm VALUES (1, 'one', 3), (1, 'uno', 9), (2, 'two', 5);"
            "CREATE TABLE empty(x INTEGER, y TEXT)");
        m_driver.emplace(TestDriver::install(SA_SQLite_Client));
    }
    // The reverse of SetUp: the driver scope ends while the base fixture is still up, and only
    // then is the base taken down.
    void TearDown() override {
        m_driver.reset();
        SchemaFixture::TearDown();
    }

    // Valid only between SetUp and TearDown, since outside them the optional is empty and must not
    // be dereferenced.
    TestDriver& driver() { return m_driver->driver(); }

    // Optional so that the scope can begin after the base SetUp and end before the base TearDown,
    // instead of living as long as the fixture object.
    std::optional<TestDriver::Scope> m_driver;
};

struct CountCase {
    // The whole clause including the word where, or empty for every row.
    const char* m_pCondition;
    unsigned int m_nCount;
    const char* m_pStatement;
};

TEST_F(MetadataTest, CountsTheRowsThatMatchTheCondition) {
    const CountCase cases[] = {
        {"where a = 1", 2, "select count(*) as RecordCount from alarm where a = 1"},
        {"", 3, "select count(*) as RecordCount from alarm "},
        {"where a > 100", 0, "select count(*) as RecordCount from alarm where a > 100"},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.m_pCondition);
        // Forgets the statements of the previous case, so the count of 1 below belongs to this
        // call alone.
        driver().clear();
        // No case expects 99, so the case that matches nothing passes only if 0 is really written.
        unsigned int count = 99;
        EXPECT_EQ(CFMDBTools::getRecordCountOfTable("alarm", count, c.m_pCondition), 33000);
        EXPECT_EQ(count, c.m_nCount);
        // The comparison includes the blank after the table name, which stays at the end when the
        // condition is empty.
        EXPECT_EQ(driver().count(c.m_pStatement), 1);
    }
}

TEST_F(MetadataTest, ColumnNamesComeFromTheSecondSetOfTheTableProcedure) {
    // The old entry must be gone afterwards: this operation replaces the list, unlike
    // getFieldValueList, which appends.
    std::list<std::string> names{"stale"};
    EXPECT_EQ(CFMDBTools::getTableFieldNames("alarm", names), 33000);
    EXPECT_EQ(names, (std::list<std::string>{"a", "b", "c"}));
    EXPECT_EQ(driver().count("sp_help 'alarm'"), 1);

    // A scripted answer whose first set also has a Column_name: only the second set counts, and
    // the sets after it are drained.
    driver().answer(Match::exact("sp_help 'scripted'"), MemoryStatement()
                                                            .addResultSet({"Name", "Column_name"})
                                                            .addRow({"scripted", "summary"})
                                                            .addResultSet({"Column_name", "Type"})
                                                            .addRow({"first", "int"})
                                                            .addRow({"second", "varchar"})
                                                            .addResultSet({"Column_name"})
                                                            .addRow({"identity"})
                                                            .addResultSet({"Column_name"})
                                                            .addResultSet({"Column_name"})
                                                            .addRow({"constraint"}));
    EXPECT_EQ(CFMDBTools::getTableFieldNames("scripted", names), 33000);
    // The list still held a, b and c from the first call, so this also shows the replacement
    // between two successful calls.
    EXPECT_EQ(names, (std::list<std::string>{"first", "second"}));
}

TEST_F(MetadataTest, MinimumAndMaximumGoToTheFourthAndThirdArguments) {
    long maximum = -1;
    long minimum = -1;
    // The maximum is passed before the minimum although the statement selects min first. With 3, 9
    // and 5 in column c, a mix-up would give 3 as the maximum.
    EXPECT_EQ(CFMDBTools::getTableMinMaxFieldValue("alarm", "c", maximum, minimum), 33000);
    EXPECT_EQ(maximum, 9);
    EXPECT_EQ(minimum, 3);
    EXPECT_EQ(driver().count(" select min(c), max(c) from alarm"), 1);

    // The column is the caller's expression.
    EXPECT_EQ(CFMDBTools::getTableMinMaxFieldValue("alarm", "c*2", maximum, minimum), 33000);
    // Computed by the engine for each row: 9*2 = 18 and 3*2 = 6.
    EXPECT_EQ(maximum, 18);
    EXPECT_EQ(minimum, 6);

    // An empty table gives one row of NULLs, read as 0.
    EXPECT_EQ(CFMDBTools::getTableMinMaxFieldValue("empty", "x", maximum, minimum), 33000);
    // The variables held 18 and 6 from the call before, so the zeros were written by this one.
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(minimum, 0);

    // No row at all leaves both as they were.
    driver().answer(Match::exact(" select min(c), max(c) from norows"),
                    MemoryStatement().addResultSet({"min", "max"}));
    // Two different values other than 0, so that neither a reset nor a swap could go unnoticed.
    maximum = 7;
    minimum = 4;
    EXPECT_EQ(CFMDBTools::getTableMinMaxFieldValue("norows", "c", maximum, minimum), 33000);
    EXPECT_EQ(maximum, 7);
    EXPECT_EQ(minimum, 4);
}

TEST_F(MetadataTest, ColumnNamesFromTheDescriptionAreTracedAtTheDetailLevel) {
    fmdbtest::TraceCapture capture;
    std::list<std::string> names{"stale"};
    EXPECT_EQ(CFMDBTools::getFieldNameFromDB("empty", names), 33000);
    EXPECT_EQ(names, (std::list<std::string>{"x", "y"}));
    // The condition is never true, so no row comes back and the names can only be taken from the
    // description of the result.
    EXPECT_EQ(driver().count("select * from empty where 1=0"), 1);
    // The operation's own lines, without those of the maintainer it reaches.
    std::vector<std::string> lines;
    for (const std::string& text : capture.texts(2, 16))
        if (text.find("getFieldNameFromDB") != std::string::npos)
            lines.push_back(text);
    // The whole list is compared, which fixes the order of the lines as well as their number:
    // enter, one line for each name, the size, exit.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "enter CFMDBTools::getFieldNameFromDB",
                         "CFMDBTools::getFieldNameFromDB, fieldname_list content [x]",
                         "CFMDBTools::getFieldNameFromDB, fieldname_list content [y]",
                         "CFMDBTools::getFieldNameFromDB, fieldname_list size [2]",
                         "exit CFMDBTools::getFieldNameFromDB"}));
}

TEST_F(MetadataTest, ValueListsAreAppendedToWhatTheListHolds) {
    std::list<long> numbers{100};
    EXPECT_EQ(CFMDBTools::getFieldValueList("select c from alarm order by c", "c", numbers), 33000);
    // The field is asked for as D while the statement names it d: the lookup ignores case.
    // Descending order gives 9, 5, 3, doubled to 18, 10, 6, behind what the first call appended.
    EXPECT_EQ(
        CFMDBTools::getFieldValueList("select c*2 as d from alarm order by c desc", "D", numbers),
        33000);
    EXPECT_EQ(numbers, (std::list<long>{100, 3, 5, 9, 18, 10, 6}));

    std::list<std::string> texts{"kept"};
    EXPECT_EQ(
        CFMDBTools::getFieldValueList("select b from alarm where a = 1 order by b", "b", texts),
        33000);
    EXPECT_EQ(texts, (std::list<std::string>{"kept", "one", "uno"}));

    // No rows: nothing appended, and the field need not exist.
    EXPECT_EQ(CFMDBTools::getFieldValueList("select c from alarm where 1=0", "nosuch", numbers),
              33000);
    EXPECT_EQ(CFMDBTools::getFieldValueList("select y from empty", "y", texts), 33000);
    // Still 1 + 3 + 3 numbers and 1 + 2 texts.
    EXPECT_EQ(numbers.size(), 7u);
    EXPECT_EQ(texts.size(), 3u);
}

TEST_F(MetadataTest, DatabaseErrorsAreLoggedUnderEachOperationsLabel) {
    fmdbtest::TraceCapture capture;
    unsigned int count = 99;
    EXPECT_EQ(CFMDBTools::getRecordCountOfTable("missing", count, ""), 33002);
    // The count is set to 0 even though the call fails, so a caller cannot tell an empty table
    // from an error without the return code.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::getRecordCountOfTable;"), 1);

    std::list<std::string> names{"stale"};
    EXPECT_EQ(CFMDBTools::getTableFieldNames("missing", names), 33002);
    // The name list is emptied on failure too, while the minimum and maximum below keep their
    // earlier values.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::getTableFieldNames;"), 1);

    long maximum = 7;
    long minimum = 4;
    EXPECT_EQ(CFMDBTools::getTableMinMaxFieldValue("missing", "c", maximum, minimum), 33002);
    EXPECT_EQ(maximum, 7);
    EXPECT_EQ(minimum, 4);
    EXPECT_EQ(dbErrors(capture, "Call Function:CFMDBTools::getTableMinMaxFieldValue;"), 1);

    names = {"stale"};
    EXPECT_EQ(CFMDBTools::getFieldNameFromDB("missing", names), 33002);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(capture.has(
        5, 16, "CFMDBTools::getFieldNameFromDB, catch exception, the table name is missing."));
    // This label has no class prefix, unlike the three before it; the match is on the text as it
    // is logged.
    EXPECT_EQ(dbErrors(capture, "Call Function:getFieldNameFromDB;"), 1);

    // A field missing from rows that did come.
    std::list<long> numbers{1};
    // The statement itself succeeds here and the failure comes from reading the field, yet the
    // code is the same as for a missing table and the list keeps its entry.
    EXPECT_EQ(CFMDBTools::getFieldValueList("select a from alarm", "nosuch", numbers), 33002);
    EXPECT_EQ(numbers, std::list<long>{1});
    EXPECT_EQ(dbErrors(capture, "Call Function:CCorRuleLog::getFieldValueList.;"), 1);
    std::list<std::string> texts{"kept"};
    EXPECT_EQ(CFMDBTools::getFieldValueList("select b from missing", "b", texts), 33002);
    EXPECT_EQ(texts, std::list<std::string>{"kept"});
    // The overload for texts logs under a different label from the one for numbers, so the two
    // errors can be counted apart in one capture.
    EXPECT_EQ(dbErrors(capture, "Call Function:CCorRuleLog::loadInnerCorRuleFromDB.;"), 1);
}

TEST_F(MetadataTest, AnUnreachableDatabaseGivesEachOperationsGuardValue) {
    makeUnreachable();
    fmdbtest::TraceCapture capture;
    unsigned int count = 99;
    // The table was created in SetUp, so the failure comes from the connection and not from a
    // missing table.
    EXPECT_EQ(CFMDBTools::getRecordCountOfTable("alarm", count, ""), 33002);
    EXPECT_EQ(count, 0u);
    std::list<std::string> names{"stale"};
    // 33038 here and for the minimum and maximum, where a missing table gave 33002: these two
    // operations report a lost connection with a code of their own.
    EXPECT_EQ(CFMDBTools::getTableFieldNames("alarm", names), 33038);
    EXPECT_TRUE(names.empty());
    long maximum = 7;
    long minimum = 4;
    EXPECT_EQ(CFMDBTools::getTableMinMaxFieldValue("alarm", "c", maximum, minimum), 33038);
    EXPECT_EQ(maximum, 7);
    EXPECT_EQ(minimum, 4);
    EXPECT_TRUE(
        capture.has(5, 16, "FMDB_GET_DB_CONNECTION_AND_GUARD init database connection fail !"));
    names = {"stale"};
    EXPECT_EQ(CFMDBTools::getFieldNameFromDB("alarm", names), 33002);
    EXPECT_TRUE(names.empty());
    std::list<long> numbers{1};
    EXPECT_EQ(CFMDBTools::getFieldValueList("select a from alarm", "a", numbers), 33002);
    EXPECT_EQ(numbers, std::list<long>{1});
    std::list<std::string> texts{"kept"};
    EXPECT_EQ(CFMDBTools::getFieldValueList("select b from alarm", "b", texts), 33002);
    EXPECT_EQ(texts, std::list<std::string>{"kept"});
    // Six calls were made and five of these lines are expected; the differently worded line of the
    // other guard is checked above.
    EXPECT_EQ(capture.count(5, 16, "FMDB_CONNECTION_GUARD Get database connection fail!"), 5);
    // A connection that cannot be had is reported by the guards' lines alone, not as a database
    // error.
    EXPECT_EQ(dbErrors(capture, ""), 0) << capture.dump();
}

}  // namespace
