// The names the schema tools write into SQL mean on either engine what the caller's own unquoted
// SQL means by them: tables, columns and indexes the caller made are found, emptied and dropped,
// and those the tools make are read by the caller's plain SQL. The server keeps an unquoted name
// in lower case, so every case here has mixed-case names.
#include <gtest/gtest.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "tests/FMDBTools/SchemaFixture.h"

using Orvofmdb::CFMDBTools;

namespace {

class UnquotedNamesTest : public fmdbtest::SchemaFixture {
protected:
    void SetUp() override {
        SchemaFixture::SetUp();
        ASSERT_EQ(configure("sqlite"), 33000);
    }

    // Whether the caller's statement runs.
    bool runs(const std::string& sql) {
        try {
            exec(sql);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
};

TEST_F(UnquotedNamesTest, TablesTheCallerMadeAreEmptiedAndDropped) {
    // The first is made by quoted SQL: the name as given, where no unquoted name means it.
    for (const char* table : {"\"QuotedT\"", "TruncT"}) {
        const std::string name = std::string(table)[0] == '"' ? "QuotedT" : table;
        SCOPED_TRACE(name);
        exec(std::string("create table ") + table + "(a integer); insert into " + table +
             " values (1), (2)");
        ASSERT_TRUE(CFMDBTools::IsTableExist(name));
        EXPECT_EQ(CFMDBTools::truncateTable(name), 33000);
        EXPECT_EQ(queryInt(std::string("select count(*) from ") + table), 0);

        exec(std::string("insert into ") + table + " values (3)");
        EXPECT_EQ(CFMDBTools::DropTable(name), 33000);
        EXPECT_FALSE(CFMDBTools::IsTableExist(name));
        EXPECT_FALSE(runs(std::string("select * from ") + table));
    }

    exec("create table IdxT(a integer)");
    for (const char* index : {"\"QuotedIx\"", "Ix_A"}) {
        const std::string name = std::string(index)[0] == '"' ? "QuotedIx" : index;
        SCOPED_TRACE(name);
        exec(std::string("create index ") + index + " on IdxT(a)");
        EXPECT_EQ(CFMDBTools::DropIndex("IdxT", name), 33000);
        EXPECT_TRUE(runs(std::string("create index ") + index + " on IdxT(a)")) << "it stayed";
    }
}

// A name in another case than the caller's SQL wrote it means the same table, as that SQL
// would: on SQLite, which keeps the case as written, too.
TEST_F(UnquotedNamesTest, ANameInAnotherCaseIsTheTableAsMade) {
    exec("create table MixCaseT(a integer, s text); insert into MixCaseT values (1, 'x')");
    bool exists = false;
    EXPECT_EQ(CFMDBTools::IsTableExist("MIXCASET", exists), 33000);
    EXPECT_TRUE(exists);

    std::list<std::string> names;
    EXPECT_EQ(CFMDBTools::getTableFieldNames("mixcaset", names), 33000);
    EXPECT_EQ(names, (std::list<std::string>{"a", "s"}));

    std::vector<int> numbers{2, 3};
    std::vector<std::string> texts{"y", "z"};
    SABulkInserterHelper batch;
    batch.setTable("MIXcaseT");
    batch.addBuffer(&numbers);
    batch.addBuffer(&texts);
    batch.execute(2, nullptr, {});
    EXPECT_EQ(batch.getStatus(), 0);
    EXPECT_EQ(queryInt("select count(*) from MixCaseT"), 3);

    EXPECT_EQ(CFMDBTools::DropTable("mixCASEt"), 33000);
    EXPECT_FALSE(runs("select * from MixCaseT")) << "the table stayed";
}

TEST_F(UnquotedNamesTest, TablesTheToolsMakeAreReadByTheCallersSql) {
    EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("CorrT", false), 33000);
    EXPECT_TRUE(CFMDBTools::isColumnExist("CorrT", "Csn"));
    exec("insert into CorrT(Csn) values (5)");
    EXPECT_EQ(queryInt("select Csn from CorrT"), 5);
    EXPECT_FALSE(runs("insert into CorrT(Csn) values (5)")) << "Csn is the key";
    EXPECT_EQ(CFMDBTools::createCorrIDCsnTable("CorrT", true), 33000);
    EXPECT_EQ(queryInt("select count(*) from CorrT"), 0);

    // The sequence table with its index: the caller's statements name both.
    EXPECT_EQ(CFMDBTools::createTable("SeqT", "SeqT_Ix"), 33000);
    EXPECT_TRUE(CFMDBTools::isColumnExist("SeqT", "Csn"));
    EXPECT_FALSE(runs("create index SeqT_Ix on SeqT(Csn)")) << "no index SeqT_Ix was made";
    exec("drop index SeqT_Ix");

    SATableSchema schema;
    schema.SetTableName("MixT");
    CFMDBTools::AddLongColumn(schema, "DevId", false);
    CFMDBTools::AddLongColumn(schema, "DevCsn", false);
    schema.AppendOneKey("DevId");
    ASSERT_EQ(CFMDBTools::CreateTable(schema), 33000);
    exec("insert into MixT(DevId, DevCsn) values (1, 2)");
    EXPECT_EQ(queryInt("select DevCsn from MixT where DevId = 1"), 2);
}

TEST_F(UnquotedNamesTest, TheCurrentAlarmViewIsMadeAgainAndDropped) {
    exec("create table tbl_cur_alm(id integer); insert into tbl_cur_alm values (1), (2)");
    // Made again under the same name in another case: the first view goes.
    for (const char* view : {"CurAlmView", "CurAlmView", "CURALMVIEW"}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(CFMDBTools::createCurAlmTableView(view), 33000);
        EXPECT_EQ(queryInt("select count(*) from CurAlmView"), 2);
    }
    EXPECT_TRUE(CFMDBTools::dropView("curAlmView"));
    EXPECT_FALSE(runs("select * from CurAlmView")) << "the view stayed";
}

}  // namespace
