// The column factories and their appenders: type code, size, scale and flag of every factory on
// each client, call order of the appenders, the columns' DDL on SQLite, and the fallback column
// of a factory that fails while it builds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMDBTools/ColumnTypes.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"
#include "tests/FMDBTools/SchemaFixture.h"
#include "tests/support/AllocationFault.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CFMDBTools;
using Orvofmdb::EFMColumnKind;

namespace {

using ColumnTest = fmdbtest::SchemaFixture;

// The 64 is written out again in the size column of kTypeCases and in the expected types CHAR(64),
// VARCHAR(64) and NUMERIC(64,0), so a change here must be made there as well.
const unsigned int kLength = 64;

// A factory called with kLength where it takes a length or precision.
struct Factory {
    // Labels the failures and also names the column in the table test, where "c_" goes before it;
    // a renamed entry changes the expected rows there, which hold the name in lower case.
    const char* m_pName;
    // The key factory() searches by, so each kind may stand in the list only once: a second entry
    // of the same kind would never be found.
    EFMColumnKind m_eKind;
    std::function<SAColumn(const std::string&, bool)> m_make;
    // Takes the name by const reference, so the call itself makes no copy of it; the allocation
    // failure test relies on the first copy being made further in.
    std::function<void(SATableSchema&, const std::string&, bool)> m_append;
    // The start of the log line expected on failure, to which the column name is added. Four
    // entries share the long2Decimal text, so the text alone does not tell which factory failed;
    // the scoped trace does.
    const char* m_pFailureText;
};

// The order of the entries matters: the appenders run in it, and the rows expected from the
// created table are listed in it. A new entry needs its row at the same place there, and its rows
// in kTypeCases for each client.
const std::vector<Factory>& factories() {
    static const std::vector<Factory> all = {
        {"long2Decimal", EFMColumnKind::Long, CFMDBTools::long2Decimal, CFMDBTools::AddLongColumn,
         "long2Decimal failed, strColumnName="},
        {"ShortColumn", EFMColumnKind::Short, CFMDBTools::ShortColumn, CFMDBTools::AddShortColumn,
         "long2Decimal failed, strColumnName="},
        {"StringColumn", EFMColumnKind::String,
         [](const std::string& n, bool f) { return CFMDBTools::StringColumn(n, kLength, f); },
         [](SATableSchema& s, const std::string& n, bool f) {
             // The length is bound here, so that factories with and without a length argument fit
             // the one signature of m_append.
             CFMDBTools::AddStringColumn(s, n, kLength, f);
         },
         "long2Decimal failed, strColumnName="},
        {"ClobColumn", EFMColumnKind::Clob,
         [](const std::string& n, bool f) { return CFMDBTools::ClobColumn(n, kLength, f); },
         [](SATableSchema& s, const std::string& n, bool f) {
             CFMDBTools::AddClobColumn(s, n, kLength, f);
         },
         "ClobColumn failed, strColumnName="},
        {"TextColumn", EFMColumnKind::Text,
         [](const std::string& n, bool f) { return CFMDBTools::TextColumn(n, kLength, f); },
         [](SATableSchema& s, const std::string& n, bool f) {
             CFMDBTools::AddTextColumn(s, n, kLength, f);
         },
         "text2CLOB failed, strColumnName="},
        {"VarcharColumn", EFMColumnKind::Varchar,
         [](const std::string& n, bool f) { return CFMDBTools::VarcharColumn(n, kLength, f); },
         [](SATableSchema& s, const std::string& n, bool f) {
             CFMDBTools::AddVarcharColumn(s, n, kLength, f);
         },
         "long2Decimal failed, strColumnName="},
        {"DecimalColumn", EFMColumnKind::Decimal,
         [](const std::string& n, bool f) { return CFMDBTools::DecimalColumn(n, kLength, f); },
         [](SATableSchema& s, const std::string& n, bool f) {
             CFMDBTools::AddDecimalColumn(s, n, kLength, f);
         },
         "DecimalColumn failed, strColumnName="},
    };
    return all;
}

// Returns a reference into the static list, valid for the rest of the run. A kind that is not
// listed throws, which fails the running test instead of skipping the case.
const Factory& factory(EFMColumnKind kind) {
    for (const Factory& f : factories())
        if (f.m_eKind == kind)
            return f;
    throw std::logic_error("no such factory");
}

struct TypeCase {
    SAClient_t m_eClient;
    EFMColumnKind m_eKind;
    int m_iType;
    // Compared as it stands, unlike the scale: -1 here means that the column's size must be -1.
    int m_iSize;
    int m_iScale;  // -1: what a default SAColumn holds
};

const SAClient_t kOracle = SA_Oracle_Client, kNChar = SA_NChar_Client, kSybase = SA_Sybase_Client,
                 kSqlite = SA_SQLite_Client;

// Every factory on each client, with length or precision 64.
const TypeCase kTypeCases[] = {
    {kOracle, EFMColumnKind::Long, 7, 10, 0},      {kNChar, EFMColumnKind::Long, 3, -1, -1},
    {kSybase, EFMColumnKind::Long, 3, -1, -1},     {kSqlite, EFMColumnKind::Long, 3, -1, -1},
    {kOracle, EFMColumnKind::Short, 2, -1, -1},    {kNChar, EFMColumnKind::Short, 2, -1, -1},
    {kSybase, EFMColumnKind::Short, 2, -1, -1},    {kSqlite, EFMColumnKind::Short, 2, -1, -1},
    {kOracle, EFMColumnKind::String, 10, 64, -1},  {kNChar, EFMColumnKind::String, 11, 64, -1},
    {kSybase, EFMColumnKind::String, 10, 64, -1},  {kSqlite, EFMColumnKind::String, 10, 64, -1},
    {kOracle, EFMColumnKind::Clob, 24, 64, -1},    {kNChar, EFMColumnKind::Clob, 26, 64, -1},
    {kSybase, EFMColumnKind::Clob, 24, 64, -1},    {kSqlite, EFMColumnKind::Clob, 24, 64, -1},
    {kOracle, EFMColumnKind::Text, 12, 64, -1},    {kNChar, EFMColumnKind::Text, 12, 64, -1},
    {kSybase, EFMColumnKind::Text, 12, 64, -1},    {kSqlite, EFMColumnKind::Text, 12, 64, -1},
    {kOracle, EFMColumnKind::Varchar, 23, 64, -1}, {kNChar, EFMColumnKind::Varchar, 25, 64, -1},
    {kSybase, EFMColumnKind::Varchar, 23, 64, -1}, {kSqlite, EFMColumnKind::Varchar, 23, 64, -1},
    {kOracle, EFMColumnKind::Decimal, 7, 64, 0},   {kNChar, EFMColumnKind::Decimal, 7, 64, 0},
    {kSybase, EFMColumnKind::Decimal, 7, 64, 0},   {kSqlite, EFMColumnKind::Decimal, 7, 64, 0},
};

// Uses EXPECT throughout, so a wrong type code does not hide a wrong size or scale of the same
// column.
void expectType(const SAColumn& column, const TypeCase& c) {
    EXPECT_EQ(column.m_iType, c.m_iType);
    EXPECT_EQ(column.m_iSize, c.m_iSize);
    // The row {kOracle, Long, 7, 10, 0} demands scale 0, while {kOracle, Short, 2, -1, -1} demands
    // whatever scale a new SAColumn has.
    EXPECT_EQ(column.m_iScale, c.m_iScale == -1 ? SAColumn().m_iScale : c.m_iScale);
}

// The configuration's type text for a client the maintainer can be given.
const char* typeText(SAClient_t client) {
    switch (client) {
        case SA_Oracle_Client:
            return "oracle";
        case SA_Sybase_Client:
            return "sybase";
        case SA_SQLite_Client:
            return "sqlite";
        default:
            // Callers must not pass such a client on: the factory test builds a std::string from
            // the result, which null does not allow. Its loop names only the three clients above.
            return nullptr;
    }
}

// Of the 28 rows, the 7 of kNChar are checked once each on the type table, and the other 21 twice
// each through the factories, once per flag value.
TEST_F(ColumnTest, EachFactoryGivesTheTypeOfItsClient) {
    // Client 3 is named by no configuration type, so its codes are read from the type table the
    // factories use; the other clients go through the factories on a configured maintainer.
    for (const TypeCase& c : kTypeCases) {
        if (c.m_eClient != kNChar)
            continue;
        SCOPED_TRACE(factory(c.m_eKind).m_pName);
        SAColumn column;
        // The length is passed for every kind, also for Long and Short, whose rows here expect
        // size -1: those kinds must leave it unused.
        Orvofmdb::setColumnType(column, c.m_eKind, c.m_eClient, kLength);
        expectType(column, c);
    }

    auto oracle = fmdbtest::TestDriver::install(SA_Oracle_Client);
    auto sybase = fmdbtest::TestDriver::install(oracle.shared(), SA_Sybase_Client);
    for (SAClient_t client : {kOracle, kSybase, kSqlite}) {
        ASSERT_EQ(configure(typeText(client)), 33000);
        // Stops the test when the maintainer is not on the client just configured, since the rows
        // below would then be compared with the types of another client.
        ASSERT_EQ(Orvofmdb::CDBMaintain::instance()->getDBType(), client);
        for (const TypeCase& c : kTypeCases) {
            if (c.m_eClient != client)
                continue;
            const Factory& f = factory(c.m_eKind);
            SCOPED_TRACE(std::string(typeText(client)) + " " + f.m_pName);
            // Both values are tried, so a factory that ignored its flag would fail on one of them;
            // the type, size and scale must be the same for both.
            for (bool flag : {false, true}) {
                const SAColumn column = f.m_make("Csn", flag);
                expectType(column, c);
                EXPECT_EQ(column.m_strName.str(), "Csn");
                EXPECT_EQ(column.m_bFlag, flag);
            }
        }
    }
}

// A length of 0 must reach m_iSize as 0, neither refused nor replaced by a default. The precision
// 12 differs from kLength, which shows that the stored size comes from the argument.
TEST_F(ColumnTest, SizesAreStoredUnchecked) {
    EXPECT_EQ(CFMDBTools::StringColumn("s", 0, false).m_iSize, 0);
    EXPECT_EQ(CFMDBTools::VarcharColumn("v", 0, false).m_iSize, 0);
    const SAColumn decimal = CFMDBTools::DecimalColumn("d", 12, true);
    EXPECT_EQ(decimal.m_iSize, 12);
    EXPECT_EQ(decimal.m_iScale, 0);
    EXPECT_TRUE(decimal.m_bFlag);
}

TEST_F(ColumnTest, AppendersKeepCallOrderAndTheirColumnsMakeATable) {
    SATableSchema schema;
    schema.SetTableName("alarm");
    // Only the Varchar column is flagged, so exactly one row of the created table below ends in 1.
    for (const Factory& f : factories())
        f.m_append(schema, std::string("c_") + f.m_pName, f.m_eKind == EFMColumnKind::Varchar);

    // Must stop the test on a mismatch, as the loop below uses the same index for both lists.
    ASSERT_EQ(schema.Columns().size(), factories().size());
    for (std::size_t i = 0; i < factories().size(); ++i) {
        SCOPED_TRACE(factories()[i].m_pName);
        // The expected column comes from the factory with the same name and flag, so this loop
        // checks that appender and factory agree; the types themselves are checked against
        // kTypeCases in the test above.
        const SAColumn expected =
            factories()[i].m_make(std::string("c_") + factories()[i].m_pName,
                                  factories()[i].m_eKind == EFMColumnKind::Varchar);
        EXPECT_EQ(schema.Columns()[i].m_strName, expected.m_strName);
        EXPECT_EQ(schema.Columns()[i].m_iType, expected.m_iType);
        EXPECT_EQ(schema.Columns()[i].m_iSize, expected.m_iSize);
        EXPECT_EQ(schema.Columns()[i].m_bFlag, expected.m_bFlag);
    }

    // On the engine the schema becomes a table of the same columns in the same order; the flagged
    // column refuses NULL. The names in lower case: the server keeps them as unquoted names.
    ASSERT_EQ(CFMDBTools::CreateTable(schema), 33000);
    // Each row reads name, type and not-null mark, joined by a bar: the entry VarcharColumn
    // becomes c_varcharcolumn, VARCHAR(64) and 1.
    EXPECT_EQ(
        queryRows("select lower(name), type, \"notnull\" from pragma_table_info('alarm')"),
        (std::vector<std::string>{
            "c_long2decimal|INTEGER|0", "c_shortcolumn|SMALLINT|0", "c_stringcolumn|CHAR(64)|0",
            // the server keeps a character large object as TEXT
            fmdbtest::onPostgreSQL() ? "c_clobcolumn|TEXT|0" : "c_clobcolumn|CLOB|0",
            "c_textcolumn|TEXT|0", "c_varcharcolumn|VARCHAR(64)|1",
            "c_decimalcolumn|NUMERIC(64,0)|0"}));
}

TEST_F(ColumnTest, FailingFactoryLogsItsOwnTextAndGivesADefaultColumn) {
    // A name long enough that copying it allocates; that allocation fails.
    const std::string name(300, 'n');
    for (const Factory& f : factories()) {
        SCOPED_TRACE(f.m_pName);
        // Made anew for each factory, so that the single line expected at the end cannot come from
        // an earlier one.
        fmdbtest::TraceCapture capture;
        SATableSchema schema;
        // Added before the fault is armed, so that its own allocations succeed and the failing
        // append has an earlier column to leave untouched.
        CFMDBTools::AddShortColumn(schema, "before", false);

        fmdbtest::armAllocationFault(name.size());
        f.m_append(schema, name, true);
        // A fault still armed was never hit, and the checks below would then prove nothing. It
        // must also be disarmed before them, as they build strings longer than the name
        // themselves.
        ASSERT_FALSE(fmdbtest::disarmAllocationFault()) << "no allocation of the name was made";

        // The default column is appended after the one before, like any other.
        ASSERT_EQ(schema.Columns().size(), 2u);
        EXPECT_EQ(schema.Columns()[0].m_strName.str(), "before");
        const SAColumn& fallback = schema.Columns()[1];
        // Compared with a new column instead of fixed numbers, so the test follows the defaults of
        // SAColumn if they change.
        const SAColumn fresh;
        EXPECT_EQ(fallback.m_iType, fresh.m_iType);
        EXPECT_TRUE(fallback.m_strName.IsEmpty());
        EXPECT_EQ(fallback.m_iSize, fresh.m_iSize);
        EXPECT_EQ(fallback.m_iScale, fresh.m_iScale);
        EXPECT_EQ(fallback.m_bFlag, fresh.m_bFlag);
        // Exactly one line must match, holding the whole name: for TextColumn it is "text2CLOB
        // failed, strColumnName=" followed by all 300 letters. The name is lost from the column
        // but not from the log.
        EXPECT_EQ(capture.texts(5, 16), std::vector<std::string>{f.m_pFailureText + name});
    }
}

}  // namespace
