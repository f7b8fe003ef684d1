// The SQLite DDL texts run on a real file: the column type table, column and key flags,
// index uniqueness, quoting and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"
#include "fmdb/platform/sqlapi/drivers/sqlite/ddl.h"
#include "tests/support/DbFixture.h"

namespace {

using namespace sqlapi::sqlite;

// Size and scale of -1 mean "not given": 10 and 2 lead to NUMERIC(10,2), 8 and -1 to NUMERIC(8),
// and -1 for both to plain NUMERIC.
SAColumn column(const char* name, int type, int size = -1, int scale = -1, bool notNull = false) {
    SAColumn c;
    c.m_strName = name;
    c.m_iType = type;
    c.m_iSize = size;
    c.m_iScale = scale;
    c.m_bFlag = notNull;
    return c;
}

// Takes columns and keys as they are and checks nothing, which lets the refusal test below build
// schemas that createTableSql must reject.
SATableSchema schema(const char* table, std::vector<SAColumn> columns,
                     std::vector<const char*> keys = {}) {
    SATableSchema s;
    s.SetTableName(table);
    for (const SAColumn& c : columns)
        s.AppendColumn(c);
    for (const char* k : keys)
        s.AppendOneKey(k);
    return s;
}

using DdlTest = fmdbtest::DbFixture;

// One row holds what goes into a column and what must come back from it, both from the catalog
// (type and length) and from a stored value.
struct TypeCase {
    int m_iType;
    int m_iSize;
    int m_iScale;
    const char* m_pDeclared;  // the declared type SQLite keeps
    int m_iLength;            // the length read back, -1 for none
    const char* m_pStoredAs;  // typeof() of the text '0042' stored in the column
};

// The text '0042' shows the affinity a type gets: integer and numeric types store it as the
// number 42, text types keep the text.
const TypeCase kTypes[] = {
    {SA_ColShort, -1, -1, "SMALLINT", -1, "integer"},
    {SA_ColLong, -1, -1, "INTEGER", -1, "integer"},
    {SA_ColDecimal, 10, 2, "NUMERIC(10,2)", 10, "integer"},
    {SA_ColDecimal, 8, -1, "NUMERIC(8)", 8, "integer"},
    {SA_ColDecimal, -1, -1, "NUMERIC", -1, "integer"},
    {SA_ColChar, 8, -1, "CHAR(8)", 8, "text"},
    {SA_ColNChar, 4, -1, "NCHAR(4)", 4, "text"},
    {SA_ColText, -1, -1, "TEXT", -1, "text"},
    {SA_ColVarchar, 64, -1, "VARCHAR(64)", 64, "text"},
    {SA_ColVarchar, -1, -1, "VARCHAR", -1, "text"},
    {SA_ColClob, -1, -1, "CLOB", -1, "text"},
    {SA_ColNVarchar, 32, -1, "NVARCHAR(32)", 32, "text"},
    {SA_ColNClob, -1, -1, "NCLOB", -1, "text"},
};

TEST_F(DdlTest, EachColumnTypeCodeBecomesItsSqliteTypeSqliteOnly) {
    std::unique_ptr<SAConnection> conn = openConnection();
    int n = 0;
    for (const TypeCase& c : kTypes) {
        // Every case gets a table of its own, t0, t1 and so on, so nothing has to be dropped
        // between them.
        const std::string table = "t" + std::to_string(n++);
        SCOPED_TRACE(c.m_pDeclared);
        exec(
            createTableSql(schema(table.c_str(), {column("v", c.m_iType, c.m_iSize, c.m_iScale)})));
        const std::vector<sqlapi::driver::ColumnInfo> info =
            conn->driverConnection().describeTable(table);
        // An ASSERT, since info[0] is read right after it and must exist.
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].m_strType, c.m_pDeclared);
        EXPECT_EQ(info[0].m_iLength, c.m_iLength);
        // The value is inserted as text, so its storage class afterwards is the work of the
        // column's affinity alone. Even NUMERIC(10,2) gives "integer", as SQLite stores a whole
        // number in a numeric column as an integer.
        exec("insert into " + table + " values ('0042')");
        EXPECT_EQ(queryText("select typeof(v) from " + table), c.m_pStoredAs);
    }
}

TEST_F(DdlTest, ColumnFlagAndKeysAreEnforcedSqliteOnly) {
    // The second key is given as "SEQ" for the column "seq": a key finds its column whatever the
    // case. Neither key column carries the not-null flag, which matters for the expectations
    // below.
    exec(createTableSql(
        schema("alarm",
               {column("ne", SA_ColVarchar, 32), column("seq", SA_ColLong),
                column("text", SA_ColVarchar, 64, -1, true), column("note", SA_ColText)},
               {"ne", "SEQ"})));
    std::unique_ptr<SAConnection> conn = openConnection();
    const auto info = conn->driverConnection().describeTable("alarm");
    ASSERT_EQ(info.size(), 4u);
    const bool keys[] = {true, true, false, false};
    // ne and seq are not nullable although they are unflagged, so the DDL has to declare key
    // columns NOT NULL itself; SQLite would otherwise accept NULL in such a key. "text" is not
    // nullable through its flag, and "note" remains open.
    const bool nullable[] = {false, false, false, true};
    for (std::size_t i = 0; i < info.size(); ++i) {
        SCOPED_TRACE(info[i].m_strName);
        EXPECT_EQ(info[i].m_bPrimaryKey, keys[i]);
        EXPECT_EQ(info[i].m_bNullable, nullable[i]);
    }

    exec("insert into alarm values ('a', 1, 'x', null)");
    // Repeats 'a' with another seq and must go in, because the key is the pair and not its first
    // column alone.
    exec("insert into alarm values ('a', 2, 'x', null)");
    // Each row breaks just one rule, so a refusal can be traced to that rule.
    const char* const refused[] = {
        "insert into alarm values ('a', 1, 'y', null)",   // repeats the key
        "insert into alarm values ('b', 1, null, null)",  // flagged column without a value
        "insert into alarm values (null, 1, 'x', null)",  // key column without a value
        "insert into alarm values ('b', null, 'x', null)",
    };
    for (const char* sql : refused)
        EXPECT_THROW(exec(sql), std::runtime_error) << sql;
    // The count is still that of the two good rows: a refused insert leaves nothing behind.
    EXPECT_EQ(queryInt("select count(*) from alarm"), 2);
}

struct IndexCase {
    const char* m_pLabel;
    bool m_bUnique;
    bool m_bClustered;
};

TEST_F(DdlTest, UniqueIndexRefusesRepeatsAndClusteredChangesNothing) {
    const IndexCase cases[] = {{"plain", false, false},
                               {"clustered", false, true},
                               {"unique", true, false},
                               {"unique clustered", true, true}};
    int n = 0;
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.m_pLabel);
        // n is raised only in the next line, so the table and its index share a number, t0 with
        // i0. The names must differ, as SQLite keeps tables and indexes in one namespace.
        const std::string table = "t" + std::to_string(n);
        const std::string index = "i" + std::to_string(n++);
        exec(createTableSql(
            schema(table.c_str(), {column("a", SA_ColLong), column("b", SA_ColVarchar, 8)})));
        // The index lists b before a, against the order of the table, so the query after it shows
        // whether the given order was kept.
        exec(createIndexSql(index, table, {"b", "a"}, c.m_bUnique, c.m_bClustered));
        EXPECT_EQ(queryRows("select name from pragma_index_info('" + index + "') order by seqno"),
                  (std::vector<std::string>{"b", "a"}));
        // Both rows have a = 1 and differ in b, so even the unique index takes them: it looks at
        // the pair. Only the third insert, (1, 'x') again, repeats a whole pair, and it must fail
        // in the two unique cases and pass in the other two.
        exec("insert into " + table + " values (1, 'x'), (1, 'y')");
        const std::string repeat = "insert into " + table + " values (1, 'x')";
        if (c.m_bUnique)
            EXPECT_THROW(exec(repeat), std::runtime_error);
        else
            EXPECT_NO_THROW(exec(repeat));
        // Dropped ahead of its table, which would otherwise take the index along and leave the
        // text of dropIndexSql untried.
        exec(dropIndexSql(index, table));
        EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = '" + index + "'"), 0);
        exec(dropTableSql(table));
        EXPECT_EQ(queryInt("select count(*) from sqlite_master where name = '" + table + "'"), 0);
    }
}

TEST(DdlQuoteTest, QuotesIdentifiers) {
    // The name is put between double quotes and each quote inside it is doubled. A name of two
    // quotes thus becomes six: two doubled to four, plus the outer pair. Semicolons and blanks
    // need no change once they are inside.
    const std::pair<const char*, const char*> cases[] = {
        {"alarm", "\"alarm\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"\"", "\"\"\"\"\"\""},
        {"x; drop table y", "\"x; drop table y\""},
    };
    for (const auto& [name, quoted] : cases)
        EXPECT_EQ(quoteIdentifier(name), quoted);
}

// Odd names are names: the table gets exactly that name and nothing else runs.
TEST_F(DdlTest, NamesWithQuotesAndSeparatorsStayNamesSqliteOnly) {
    // victim is the witness: it is gone at the end if any part of the odd name was run as a
    // statement.
    exec("create table victim(a integer); insert into victim values (1);");
    // The double quote would end a quoted identifier, the single quote a string literal; what
    // follows would then drop victim and comment out the rest of the statement.
    const char* const table = "we\"ird'; drop table victim; --";
    exec(createTableSql(schema(table, {column("c\"ol", SA_ColLong)}, {"c\"ol"})));
    exec(createIndexSql("i\"x", table, {"c\"ol"}, true, false));
    // The filter hides entries that the engine names itself, such as the automatic index a key can
    // bring. Sorted by type and name, the index comes first, then victim before the odd table.
    EXPECT_EQ(
        queryRows("select type, name from sqlite_master where name not like 'sqlite%' "
                  "order by type, name"),
        (std::vector<std::string>{"index|i\"x", "table|victim", std::string("table|") + table}));
    exec(dropIndexSql("i\"x", table));
    exec(dropTableSql(table));
    // Without a filter this time: after both drops nothing but victim may be left in the file.
    EXPECT_EQ(queryRows("select name from sqlite_master"), std::vector<std::string>{"victim"});
}

TEST(DdlRefusalTest, BadSchemasAndNamesThrow) {
    // All the schemas are built here, outside the try block, so the exception expected below can
    // come only from createTableSql and not from filling a schema.
    const std::pair<const char*, SATableSchema> schemas[] = {
        {"unknown type code", schema("t", {column("a", SA_ColLong), column("b", 99)})},
        {"type code 0", schema("t", {column("a", SA_ColUnknown)})},
        {"empty table name", schema("", {column("a", SA_ColLong)})},
        {"no columns", schema("t", {})},
        {"empty column name", schema("t", {column("", SA_ColLong)})},
        {"key not a column", schema("t", {column("a", SA_ColLong)}, {"b"})},
    };
    for (const auto& [label, s] : schemas) {
        SCOPED_TRACE(label);
        try {
            createTableSql(s);
            ADD_FAILURE() << "no exception";
        } catch (const SAException& e) {
            // The class is that of an error raised by the library: a bad schema is turned away
            // while its text is being put together, without any database open.
            EXPECT_EQ(e.ErrClass(), SA_Library_Error);
            EXPECT_FALSE(e.ErrText().IsEmpty());
        }
    }
    // The calls that follow have one bad argument each. An empty column list is refused, and so is
    // a single empty name after a good one, so each entry has to be checked.
    EXPECT_THROW(dropTableSql(""), SAException);
    EXPECT_THROW(createIndexSql("", "t", {"a"}, false, false), SAException);
    EXPECT_THROW(createIndexSql("i", "", {"a"}, false, false), SAException);
    EXPECT_THROW(createIndexSql("i", "t", {}, false, false), SAException);
    EXPECT_THROW(createIndexSql("i", "t", {"a", ""}, false, false), SAException);
    EXPECT_THROW(dropIndexSql("", "t"), SAException);
}

}  // namespace
