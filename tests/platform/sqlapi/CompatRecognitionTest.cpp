// Which texts the server-dialect layer takes for its own, and that no name smuggled into one of
// the library's statement texts runs as SQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/compat/AdminStatement.h"
#include "tests/support/DbFixture.h"

namespace {

struct TextCase {
    const char* m_pText;
    bool m_bRecognised;
};

// A text counts only as a whole: one closing semicolon is accepted, but a second one, more text
// after it or a comment is not. Parentheses and semicolons inside quotes or brackets are data: in
// if exists(select ')') the first ) is skipped and the second closes the query.
const TextCase kTexts[] = {
    {"truncate table t", true},
    {" TRUNCATE\n\tTABLE  dbo.t_1$# ;  ", true},
    {"truncate table db..t", true},
    {"truncate table t x", false},
    {"truncate table 't'", false},
    {"truncate table \"t\"", false},
    {"truncate table a.b.c", false},
    {"truncate table t; drop table x", false},
    {"truncate table t;;", false},
    {"truncate tablet", false},
    {"truncate table", false},
    {"if exists (select 1) drop view v", true},
    {"if exists(select ')') select 1;", true},
    {"if exists (select (1)) select \"a)\" from [b)]", true},
    {"if exists (select 1", false},
    {"if exists (select 1) ", false},
    {"if exists () select 1", false},
    {"if exists (select ';') select 1", true},
    {"if exists (select 1; drop table x) select 1", false},
    {"if exists (select 1) select 1; drop table x", false},
    {"if exists (select 1) drop view v -- note", false},
    {"if exists (select 1) drop view v /* note */", false},
    {"if exists (select 'a) select 1", false},
    {"ifexists (select 1) select 1", false},
    {"sp_help 't'", true},
    {"sp_help t", true},
    {"SP_HELP   'o''brien'  ", true},
    {"sp_help 'a'b'", false},
    {"sp_help 't' x", false},
    {"sp_help ''", false},
    {"sp_help", false},
    {"sp_helpdb 't'", false},
    {"sp_help a.t", false},
    {"select @@version", true},
    {"SELECT\t@@VERSION;", true},
    {"select @@version, 1", false},
    {"select @@versions", false},
    {"select * from sysobjects", false},
    {"delete from t", false},
    {"", false},
};

// GoogleTest finds this through the parameter's type and prints the SQL text; its default would
// show the bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << '"' << c.m_pText << '"';
}

class CompatRecognitionTest : public fmdbtest::DbFixture,
                              public ::testing::WithParamInterface<TextCase> {};

TEST_P(CompatRecognitionTest, TakesExactlyTheWholeStatements) {
    std::unique_ptr<SAConnection> conn = openConnection();
    // A null result means the text was not taken as an admin statement. The statement is not
    // executed, and the test creates none of the tables the texts name.
    const bool recognised = sqlapi::compat::prepareAdminStatement(conn->driverConnection(),
                                                                  GetParam().m_pText) != nullptr;
    EXPECT_EQ(recognised, GetParam().m_bRecognised) << GetParam().m_pText;
}

// With no name generator, these tests are numbered by their position in kTexts.
INSTANTIATE_TEST_SUITE_P(Texts, CompatRecognitionTest, ::testing::ValuesIn(kTexts));

// Names as a caller might hand them to the library, put into the texts the library builds.
// Whatever they hold, the victim table keeps its rows and no view or table goes away.
struct HostileName {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char* m_pLabel;
    std::string m_strText;
};

// The name goes in twice without quoting, once inside a string literal and once bare after drop
// VIEW. Given v1; drop table victim, the text therefore ends in drop VIEW v1; drop table victim.
std::string dropView(const std::string& view) {
    return "if exists (select * from sysobjects where name = '" + view +
           "' and type = 'V') drop VIEW " + view + " ";
}

// The entries attack different spots. One starting v1') closes the literal and the exists query
// early, so that the drop would become the statement to run. With x' or '1'='1 the condition
// instead holds for any view in the catalog, so the existence check no longer protects anything.
const std::vector<HostileName> kHostileNames = {
    {"DropViewWithSecondStatement", dropView("v1; drop table victim")},
    {"DropViewClosingTheQuery", dropView("v1') drop table victim --")},
    {"DropViewClosingTheQueryWithoutComment", dropView("v1') drop table victim where ('a'='a")},
    {"DropViewWithAlwaysTrueCondition", dropView("x' or '1'='1")},
    {"TruncateWithSecondStatement", "truncate table t1; drop table victim"},
    {"TruncateWithCondition", "truncate table victim where 1 = 0"},
    {"TruncateWithQuote", "truncate table victim' --"},
    {"SpHelpWithSecondStatement", "sp_help 't1'; drop table victim; --'"},
};

void PrintTo(const HostileName& c, std::ostream* out) {
    *out << c.m_strText;
}

class CompatHostileNameTest : public fmdbtest::DbFixture,
                              public ::testing::WithParamInterface<HostileName> {};

TEST_P(CompatHostileNameTest, RunsNothingOfTheName) {
    exec(
        "create table victim(a integer); insert into victim values (1), (2);"
        "create table t1(a integer); create view v1 as select a from victim;");
    std::unique_ptr<SAConnection> conn = openConnection();
    SACommand cmd(conn.get(), SAString(GetParam().m_strText));
    // Either outcome is allowed, a refusal or a run that changes nothing; the checks after the
    // block decide the test.
    try {
        cmd.Execute();
    } catch (const SAException&) {
        // refused by the engine: the text as a whole is no statement it knows
    }
    EXPECT_EQ(queryInt("select count(*) from victim"), 2);
    // The full list also catches a drop of t1 or v1. By name, v1 comes before victim because the
    // digit 1 sorts below i.
    EXPECT_EQ(queryRows("select type, name from sqlite_master order by name"),
              (std::vector<std::string>{"table|t1", "view|v1", "table|victim"}));
}

INSTANTIATE_TEST_SUITE_P(Names, CompatHostileNameTest, ::testing::ValuesIn(kHostileNames),
                         [](const auto& info) { return std::string(info.param.m_pLabel); });

using CompatQuotedNameTest = fmdbtest::DbFixture;

// A quote inside a name reaches the catalog as a value, never as SQL text.
TEST_F(CompatQuotedNameTest, SpHelpFindsANameWithAQuote) {
    exec("create table \"o'brien\"(a integer, b text); create table t1(x integer);");
    std::unique_ptr<SAConnection> conn = openConnection();
    // The doubled quote inside the literal stands for one, so the name looked up is o'brien, the
    // table created above.
    SACommand cmd(conn.get(), "sp_help 'o''brien'");
    cmd.Execute();
    ASSERT_TRUE(cmd.FetchNext());
    EXPECT_EQ(cmd.Field("Name").asString().str(), "o'brien");
    EXPECT_FALSE(cmd.FetchNext());
    std::vector<std::string> names;
    // The false just above closed the set that describes the object; calling FetchNext again moves
    // on to the set of columns.
    while (cmd.FetchNext())
        names.push_back(cmd.Field("Column_name").asString().str());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
