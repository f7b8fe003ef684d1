// The server-dialect statements run through SACommand on a real SQLite file: the catalog view,
// the view drop of the library, truncate table, sp_help, select @@version and if exists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/catalog.h"
#include "tests/support/DbFixture.h"

namespace {

// One result set as read through the command: its field names and its rows, fields joined
// with '|' and NULL read as "NULL".
struct ResultSet {
    // Filled after the rows, so a set without rows still carries its field names.
    std::vector<std::string> m_vecColumns;
    // One string a row, in the order fetched; a row of six fields reads
    // "zeta|INTEGER|NULL|NULL|NULL|0".
    std::vector<std::string> m_vecRows;
};

// Row order counts: {"2", "1"} differs from {"1", "2"}, which is how the "order by a desc" case
// proves its order.
bool operator==(const ResultSet& a, const ResultSet& b) {
    return a.m_vecColumns == b.m_vecColumns && a.m_vecRows == b.m_vecRows;
}

// GoogleTest prints a failed comparison through this operator. The brackets keep an empty or blank
// value visible, as in "columns: [a] rows: [2] [1]".
std::ostream& operator<<(std::ostream& out, const ResultSet& set) {
    out << "columns:";
    for (const std::string& c : set.m_vecColumns)
        out << " [" << c << "]";
    out << " rows:";
    for (const std::string& r : set.m_vecRows)
        out << " [" << r << "]";
    return out;
}

// Reads the rows of one set: FetchNext until it reports the set's end.
ResultSet readSet(SACommand& cmd) {
    ResultSet set;
    // The false that ends this loop closes one set only: the next readSet on the same command goes
    // on with the following set, so sets must be read in order and without an extra FetchNext
    // between them.
    while (cmd.FetchNext()) {
        std::string row;
        for (int i = 1; i <= cmd.FieldCount(); ++i) {
            if (i > 1)
                row += '|';
            SAField& field = cmd.Field(i);
            // The null test comes first, so that a NULL is told apart from an empty text.
            row += field.isNull() ? std::string("NULL") : field.asString().str();
        }
        set.m_vecRows.push_back(row);
    }
    // Read after FetchNext has returned false, so the fields must still describe the set just
    // ended. That is what lets the empty "Identity, Seed, Increment" set be compared by its
    // columns.
    for (int i = 1; i <= cmd.FieldCount(); ++i)
        set.m_vecColumns.push_back(cmd.Field(i).Name().str());
    return set;
}

// The entries of kAdminCases fill these members by position, so a member added or moved here has
// to be added or moved in every entry.
struct AdminCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold no blanks or
    // punctuation.
    const char* m_pName;
    // May hold several statements split by semicolons; "" runs nothing.
    const char* m_pSetup;  // run on the file before the command
    std::string m_strText;
    // When true, Execute must throw an SAException and m_vecSets is not looked at; the check query
    // still runs, to show that the failed command changed nothing.
    bool m_bThrows;
    // Empty means that the command must report no result set at all. A set with columns and no
    // rows still counts as one.
    std::vector<ResultSet> m_vecSets;  // what the command yields, in order
    const char* m_pCheck;              // a query on the file afterwards ("" for none)
    std::vector<std::string> m_vecCheckRows;
};

// Two rows in t1 and one in t2, so kCounts gives "2|1" when untouched, "0|1" once t1 is emptied
// and "2|0" once t2 is.
const char* const kTwoTables =
    "create table t1(a integer); insert into t1 values (1), (2);"
    "create table t2(a integer); insert into t2 values (3);"
    "create view v1 as select a from t1;";

// The view drop the library sends, with its trailing blank.
std::string dropViewText(const std::string& view) {
    // The name goes in twice, as a quoted value and as a bare identifier. The type test is what
    // spares a table: for "t1" the catalog row has type U, the query finds nothing and the drop
    // does not run.
    return "if exists (select * from sysobjects where name = '" + view +
           "' and type = 'V') drop VIEW " + view + " ";
}

// Sorted by name, so that the expected rows do not depend on the order of creation.
const char* const kObjects = "select type, name from sqlite_master order by name";
// Reads both tables, so it suits only the cases that leave both in place.
const char* const kCounts = "select (select count(*) from t1), (select count(*) from t2)";

// Must stay above kAdminCases, whose entries copy it: objects of one source file are initialized
// from top to bottom.
const std::vector<ResultSet> kNoSets;

// Many cases pair an effect with its limit. In the LIKE case the escaped underscores shut out
// t_fdnx, case shuts out T_FDN_C and the type shuts out the view. In the nested case the quoted
// ')(' must not count when the closing parenthesis is sought. Where the query reads the table to
// be dropped, it must be finished first, since SQLite refuses to drop a table that a statement is
// still reading.
const std::vector<AdminCase> kAdminCases = {
    {"CatalogListsTablesAndViewsSqliteOnly",
     "create table t1(a integer primary key autoincrement); create table T2(b integer);"
     "create view v1 as select a from t1; create index i1 on T2(b);"
     "insert into t1 default values;",  // makes SQLite's own sqlite_sequence table
     // Names as stored, ordered as they compare: without regard to ASCII case.
     "select name, type from sysobjects order by name",
     false,
     {{{"name", "type"}, {"t1|U", "T2|U", "v1|V"}}},
     "",
     {}},
    {"CatalogQueryOfTheLibraryMatchesUnderscoresLiterallyAndCaseSqliteOnly",
     "create table t_fdn_a(x integer); create table t_fdnx(x integer); create table t_fdn_b(x "
     "integer);"
     "create table T_FDN_C(x integer);"
     "create view t_fdn_v as select x from t_fdn_a;",
     " select name from sysobjects where  type = 'U'  and name like 't/_fdn/_%' escape('/')"
     " order by name",
     false,
     {{{"name"}, {"t_fdn_a", "t_fdn_b"}}},
     "",
     {}},
    {"DropViewDropsAnExistingView",
     kTwoTables,
     dropViewText("v1"),
     false,
     kNoSets,
     kObjects,
     {"table|t1", "table|t2"}},
    {"DropViewWithoutSuchViewDoesNothing",
     kTwoTables,
     dropViewText("v9"),
     false,
     kNoSets,
     kObjects,
     {"table|t1", "table|t2", "view|v1"}},
    {"DropViewLeavesATableOfThatName",
     kTwoTables,
     dropViewText("t1"),
     false,
     kNoSets,
     kObjects,
     {"table|t1", "table|t2", "view|v1"}},
    {"TruncateEmptiesOnlyThatTable",
     kTwoTables,
     "truncate table t1",
     false,
     kNoSets,
     kCounts,
     {"0|1"}},
    {"TruncateIgnoresCaseAndBlanks",
     kTwoTables,
     "  TRUNCATE\tTable   t2 ; ",
     false,
     kNoSets,
     kCounts,
     {"2|0"}},
    {"TruncateOfAMissingTableThrows",
     kTwoTables,
     "truncate table t9",
     true,
     kNoSets,
     kCounts,
     {"2|1"}},
    {"SpHelpDescribesTheTableInFiveSetsSqliteOnly",
     "create table t1(zeta integer not null, alpha varchar(20), mid numeric(10,2), "
     "primary key (zeta))",
     "sp_help 't1'",
     false,
     {{{"Name", "Owner", "Object_type"}, {"t1|main|user table"}},
      {{"Column_name", "Type", "Length", "Prec", "Scale", "Nulls"},
       {"zeta|INTEGER|NULL|NULL|NULL|0", "alpha|varchar|20|NULL|NULL|1", "mid|numeric|10|10|2|1"}},
      {{"Identity", "Seed", "Increment"}, {}},
      {{"index_name", "index_description", "index_keys"}, {}},
      {{"constraint_type", "constraint_name", "constraint_keys"}, {}}},
     "",
     {}},
    // Declared sizes beyond 32 bits read alike on every word size: a length as the largest int,
    // a precision and scale in full.
    {"SpHelpReadsDeclaredSizesBeyond32BitsAlikeOnEveryWordSizeSqliteOnly",
     "create table w(big varchar(5000000000), wide numeric(5000000000, 4294967296))",
     "sp_help 'w'",
     false,
     {{{"Name", "Owner", "Object_type"}, {"w|main|user table"}},
      {{"Column_name", "Type", "Length", "Prec", "Scale", "Nulls"},
       {"big|varchar|2147483647|NULL|NULL|1", "wide|numeric|2147483647|5000000000|4294967296|1"}},
      {{"Identity", "Seed", "Increment"}, {}},
      {{"index_name", "index_description", "index_keys"}, {}},
      {{"constraint_type", "constraint_name", "constraint_keys"}, {}}},
     "",
     {}},
    {"SpHelpOfAViewWithoutQuotes",
     kTwoTables,
     "SP_HELP v1",
     false,
     {{{"Name", "Owner", "Object_type"}, {"v1|main|view"}},
      {{"Column_name", "Type", "Length", "Prec", "Scale", "Nulls"}, {"a|INTEGER|NULL|NULL|NULL|1"}},
      {{"Identity", "Seed", "Increment"}, {}},
      {{"index_name", "index_description", "index_keys"}, {}},
      {{"constraint_type", "constraint_name", "constraint_keys"}, {}}},
     "",
     {}},
    {"SpHelpOfAMissingTableThrows", kTwoTables, "sp_help 't9'", true, kNoSets, "", {}},
    {"SelectVersionNamesTheEngineSqliteOnly",
     "",
     "Select   @@VERSION",
     false,
     {{{"version"}, {sqlapi::sqlite::serverVersion()}}},
     "",
     {}},
    {"IfExistsRunsASelectAndYieldsItsRows",
     kTwoTables,
     "if exists (select a from t1 where a = 2) select a from t1 order by a desc",
     false,
     {{{"a"}, {"2", "1"}}},
     "",
     {}},
    {"IfExistsNestsAndMatchesParenthesesInsideQuotes",
     kTwoTables,
     "if exists(select 1 from t1 where ')(' <> '(' and (a = 1))"
     " if exists (select 1 from t2) truncate table t1",
     false,
     kNoSets,
     kCounts,
     {"0|1"}},
    {"IfExistsDropsTheTableItsQueryReadSqliteOnly",
     kTwoTables,
     "if exists (select a from t1) drop table t1",
     false,
     kNoSets,
     kObjects,
     {"table|t2", "view|v1"}},
    {"IfExistsWithoutARowRunsNothing",
     kTwoTables,
     "IF EXISTS (select a from t1 where a = 99) truncate table t2",
     false,
     kNoSets,
     kCounts,
     {"2|1"}},
};

// GoogleTest finds this by argument type and shows the statement instead of the raw bytes of the
// struct.
void PrintTo(const AdminCase& c, std::ostream* out) {
    *out << c.m_strText;
}

class CompatStatementTest : public fmdbtest::DbFixture,
                            public ::testing::WithParamInterface<AdminCase> {};

TEST_P(CompatStatementTest, RunsAsTheServerWould) {
    const AdminCase& c = GetParam();
    if (*c.m_pSetup != '\0')
        exec(c.m_pSetup);
    // Declared before the command, which holds its plain pointer, so that the command is destroyed
    // first.
    std::unique_ptr<SAConnection> conn = openConnection();
    SACommand cmd(conn.get(), SAString(c.m_strText));

    if (c.m_bThrows) {
        EXPECT_THROW(cmd.Execute(), SAException);
    } else {
        // Stops the test on a throw, as there would be no sets to read.
        ASSERT_NO_THROW(cmd.Execute());
        EXPECT_EQ(cmd.isResultSet(), !c.m_vecSets.empty());
        for (std::size_t i = 0; i < c.m_vecSets.size(); ++i)
            EXPECT_EQ(readSet(cmd), c.m_vecSets[i]) << "result set " << i + 1;
        // Also holds for a command without any result set: FetchNext must then return false, not
        // throw.
        EXPECT_FALSE(cmd.FetchNext()) << "a set more than expected";
        EXPECT_FALSE(cmd.FetchNext());
    }
    // No transaction was begun on conn, so the effect must already be in the file once Execute
    // returns.
    if (*c.m_pCheck != '\0') {
        EXPECT_EQ(queryRows(c.m_pCheck), c.m_vecCheckRows);
    }
}

INSTANTIATE_TEST_SUITE_P(Admin, CompatStatementTest, ::testing::ValuesIn(kAdminCases),
                         [](const auto& info) { return std::string(info.param.m_pName); });

using CompatDbTest = fmdbtest::DbFixture;

// A second Execute of the same command starts again from the first set.
TEST_F(CompatDbTest, SpHelpExecutedAgainStartsFromTheFirstSet) {
    exec("create table t1(a integer, b text)");
    std::unique_ptr<SAConnection> conn = openConnection();
    SACommand cmd(conn.get(), "sp_help 't1'");
    cmd.Execute();
    readSet(cmd);
    // The second set has one row a column: a and b. The other three sets stay unread.
    EXPECT_EQ(readSet(cmd).m_vecRows.size(), 2u);
    // Has to go through although the command was left in the middle of its sets.
    exec("alter table t1 add column c integer");
    cmd.Execute();
    EXPECT_EQ(readSet(cmd).m_vecRows, std::vector<std::string>{"t1|main|user table"});
    // Three rows now, a, b and the new c; a description kept from the first execution would still
    // give two.
    EXPECT_EQ(readSet(cmd).m_vecRows.size(), 3u) << "the description is made at each execution";
}

// Inside an open transaction, truncate and the view drop belong to it.
TEST_F(CompatDbTest, AdminStatementsJoinTheOpenTransaction) {
    exec(kTwoTables);
    std::unique_ptr<SAConnection> conn = openConnection();
    conn->BeginTrans();
    // Must not commit by itself: the rollback below would then come too late and t1 would count 0.
    SACommand(conn.get(), "truncate table t1").Execute();
    SACommand(conn.get(), SAString(dropViewText("v1"))).Execute();
    conn->Rollback();
    EXPECT_EQ(queryRows(kCounts), std::vector<std::string>{"2|1"});
    // SQLite undoes a drop with its transaction, so v1 is back in the catalog.
    EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = 'v1'"), 1);
}

}  // namespace
