// MemoryStatement: scripted result sets walked as a driver statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"

namespace {

using sqlapi::driver::MemoryStatement;

// The first column of every row of the current set.
std::vector<std::string> firstColumn(MemoryStatement& stmt) {
    // Reading starts at the row after the current one, so a row already taken by next() is missing
    // from the result. The loop leaves the statement at the end of its set; a second call with no
    // execute() or nextResultSet() in between gives an empty vector.
    std::vector<std::string> values;
    while (stmt.next())
        values.emplace_back(stmt.textValue(0));
    return values;
}

TEST(MemoryStatementTest, WalksItsSetsAndRewindsOnExecute) {
    MemoryStatement stmt;
    stmt.addResultSet({"a", "b"}).addRow({1, "x"}).addRow({2, "y"});
    stmt.addResultSet({"c"});
    stmt.addResultSet({"d"}).addRow({"last"});

    EXPECT_EQ(stmt.columnCount(), 2) << "the first set's columns are known before execute";
    EXPECT_FALSE(stmt.next()) << "no rows before execute";

    stmt.execute();
    EXPECT_TRUE(stmt.hasResultSet());
    // A script with result sets reports -1 here; a count set by setRowsAffected is checked below
    // on a script without sets.
    EXPECT_EQ(stmt.rowsAffected(), -1);
    ASSERT_TRUE(stmt.next());
    EXPECT_EQ(stmt.textValue(1), "x");

    // Execute again in the middle of the first set: back to its start.
    stmt.execute();
    // The first row was already read once, so getting 1 again shows that execute() put the cursor
    // back before it.
    EXPECT_EQ(firstColumn(stmt), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(stmt.next()) << "stays at the end of the set";

    ASSERT_TRUE(stmt.nextResultSet());
    EXPECT_EQ(stmt.columnCount(), 1);
    EXPECT_EQ(stmt.columnName(0), "c");
    EXPECT_FALSE(stmt.next()) << "an empty set";

    ASSERT_TRUE(stmt.nextResultSet());
    EXPECT_EQ(firstColumn(stmt), std::vector<std::string>{"last"});
    EXPECT_FALSE(stmt.nextResultSet());
    EXPECT_EQ(stmt.columnName(0), "d") << "no move past the last set";
}

TEST(MemoryStatementTest, WithoutSetsYieldsNoRowsAndItsCount) {
    MemoryStatement stmt;
    stmt.setRowsAffected(7);
    stmt.execute();
    EXPECT_FALSE(stmt.hasResultSet());
    EXPECT_EQ(stmt.rowsAffected(), 7);
    EXPECT_EQ(stmt.columnCount(), 0);
    EXPECT_FALSE(stmt.next());
    EXPECT_FALSE(stmt.nextResultSet());
}

struct ValueCase {
    const char* m_pLabel;
    sqlapi::driver::MemoryValue m_value;
    SADataType_t m_eType;
    long long m_llInteger;
    double m_dReal;
    const char* m_pText;
};

// 9007199254740993 is 2^53 + 1, which a double cannot hold: as a real it rounds to
// 9007199254740992, while the integer and the text must keep the final 3 and so cannot pass
// through a double. Text converts by its leading digits, 12abc to 12 and hello to 0, and 2.5 is
// cut to 2.
const ValueCase kValues[] = {
    {"Null", nullptr, SA_dtNull, 0, 0, ""},
    {"NullText", static_cast<const char*>(nullptr), SA_dtNull, 0, 0, ""},
    {"Integer", -42, SA_dtLong, -42, -42, "-42"},
    {"LongLong", 9007199254740993LL, SA_dtLong, 9007199254740993LL, 9007199254740992.0,
     "9007199254740993"},
    {"Real", 2.5, SA_dtDouble, 2, 2.5, "2.5"},
    {"WholeReal", 3.0, SA_dtDouble, 3, 3, "3.0"},
    {"NumericText", "12abc", SA_dtString, 12, 12, "12abc"},
    {"Text", std::string("hello"), SA_dtString, 0, 0, "hello"},
};

TEST(MemoryStatementTest, ValuesReadAsTheirTypeAndConvert) {
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.m_pLabel);
        MemoryStatement stmt;
        stmt.addResultSet({"v", "w"}).addRow({c.m_value, "other"});
        stmt.execute();
        ASSERT_TRUE(stmt.next());
        EXPECT_EQ(stmt.columnType(0), c.m_eType);
        EXPECT_EQ(stmt.isNull(0), c.m_eType == SA_dtNull);
        EXPECT_EQ(stmt.integerValue(0), c.m_llInteger);
        EXPECT_DOUBLE_EQ(stmt.realValue(0), c.m_dReal);
        // The view is held while another column is read as text. If the two textValue calls shared
        // one buffer, it would be overwritten by then and the last comparison would fail.
        const std::string_view first = stmt.textValue(0);
        EXPECT_EQ(stmt.textValue(1), "other");
        EXPECT_EQ(first, c.m_pText) << "a text stays valid while the row is read";
    }
}

TEST(MemoryStatementTest, RowsAreFittedToTheColumns) {
    MemoryStatement stmt;
    // With two columns, {1} is one value short and its second reads as NULL; {1, 2, 3} is one
    // over, so index 2 is out of range although a 3 was given.
    stmt.addResultSet({"a", "b"}).addRow({1}).addRow({1, 2, 3});
    stmt.execute();
    ASSERT_TRUE(stmt.next());
    EXPECT_TRUE(stmt.isNull(1)) << "a missing value reads as NULL";
    ASSERT_TRUE(stmt.next());
    EXPECT_THROW(stmt.integerValue(2), SAException) << "a value past the columns is dropped";
}

TEST(MemoryStatementTest, MisuseThrows) {
    MemoryStatement stmt;
    stmt.addResultSet({"a"}).addRow({1});
    // A count of zero leaves no valid index, so both bind and parameterName refuse 0.
    EXPECT_EQ(stmt.parameterCount(), 0);
    EXPECT_THROW(stmt.bind(0, sqlapi::driver::BoundValue()), SAException);
    EXPECT_THROW(stmt.parameterName(0), SAException);
    EXPECT_THROW(stmt.textValue(0), SAException) << "no row before execute";
    stmt.execute();
    EXPECT_THROW(stmt.integerValue(0), SAException) << "no row before next";
    ASSERT_TRUE(stmt.next());
    EXPECT_THROW(stmt.textValue(1), SAException);
    EXPECT_THROW(stmt.columnName(-1), SAException);
    // Stepping past the single row leaves no current row, so reading column 0 throws again, as it
    // did before the first next().
    EXPECT_FALSE(stmt.next());
    EXPECT_THROW(stmt.isNull(0), SAException) << "no row after the last";
}

// A copy replays the script from its start, whatever the original has read.
TEST(MemoryStatementTest, ACopyIsAFreshScript) {
    MemoryStatement original;
    original.addResultSet({"a"}).addRow({1}).addRow({2});
    original.execute();
    ASSERT_TRUE(original.next());
    // Copied while the original stands on its first row. Running the copy must not move the
    // original, which still reads 1 at the end.
    MemoryStatement copy = original;
    copy.execute();
    EXPECT_EQ(firstColumn(copy), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(original.integerValue(0), 1);
}

}  // namespace
