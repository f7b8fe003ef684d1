// SQL filter building: the escape kinds, the FDN conditions byte for byte, and each mode run by
// the engine on a table of FDNs, also for FDNs holding LIKE wildcards, the escape character and
// quotes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "tests/support/DbFixture.h"

using Orvofmdb::CFMDBTools;

namespace {

using FiltersTest = fmdbtest::DbFixture;

struct EscapeCase {
    const char* m_pText;
    int m_iKind;
    const char* m_pResult;
};

TEST_F(FiltersTest, EscapeKinds) {
    const EscapeCase cases[] = {
        {"it's 50%_a/b[c]", CFMDBTools::ESC_UPDATE, "it''s 50%_a/b[c]"},
        {"it's 50%_a/b[c]", CFMDBTools::ESC_SEARCH, "it's 50/%/_a//b/[c/]"},
        // The search escaping first, then the literal one on its result.
        {"it's 50%_a/b[c]", CFMDBTools::ESC_SEARCH_UPDATE, "it''s 50/%/_a//b/[c/]"},
        // A kind outside the three: the text as it is.
        {"it's 50%", 3, "it's 50%"},
        {"", CFMDBTools::ESC_SEARCH_UPDATE, ""},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_pText) + " kind " + std::to_string(c.m_iKind));
        EXPECT_EQ(CFMDBTools::getFiltSql(c.m_pText, static_cast<CFMDBTools::EEscType>(c.m_iKind)),
                  c.m_pResult);
    }
    EXPECT_EQ(CFMDBTools::getEscapeString(), "escape '/'");
}

struct ConditionCase {
    const char* m_pFdn;
    int m_iMode;
    bool m_bTrim;
    const char* m_pCondition;
};

TEST_F(FiltersTest, ConditionsByteForByte) {
    const ConditionCase cases[] = {
        {"NE=1,SUB=2", 0, false,
         " (nefdn = 'NE=1,SUB=2' or nefdn like 'NE=1,SUB=2,%' escape '/') "},
        {"NE=1,SUB=2", 1, false, " nefdn = 'NE=1,SUB=2' "},
        {"NE=1,SUB=2", 2, false, " nefdn like 'NE=1,SUB=2,%' escape '/'"},
        {"NE=1,SUB=2", 3, false,
         " (nefdn <> 'NE=1,SUB=2' and nefdn not like 'NE=1,SUB=2,%' escape '/') "},
        // The equality keeps the trailing splitter; the pattern does not double it.
        {"NE=1,SUB=2,", 0, true,
         " (nefdn = 'NE=1,SUB=2,' or nefdn like 'NE=1,SUB=2,%' escape '/') "},
        {"NE=1,SUB=2,", 0, false,
         " (nefdn = 'NE=1,SUB=2,' or nefdn like 'NE=1,SUB=2,,%' escape '/') "},
        // One splitter only is removed.
        {"NE=1,,", 2, true, " nefdn like 'NE=1,,%' escape '/'"},
        {"NE=1", 2, true, " nefdn like 'NE=1,%' escape '/'"},
        {"", 1, true, " nefdn = '' "},
        {",", 2, true, " nefdn like ',%' escape '/'"},
        // Data is escaped: a quote doubled in both, the wildcards only in the pattern.
        {"NE='a_1%'", 0, false,
         " (nefdn = 'NE=''a_1%''' or nefdn like 'NE=''a/_1/%'',%' escape '/') "},
        {"NE=1,SUB=2", 7, false, ""},
        {"NE=1,SUB=2", 4, true, ""},
        {"NE=1,SUB=2", -1, false, ""},
    };
    for (const ConditionCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_pFdn) + " mode " + std::to_string(c.m_iMode));
        EXPECT_EQ(CFMDBTools::getFDNFiltSql(c.m_pFdn, c.m_iMode, "nefdn", c.m_bTrim),
                  c.m_pCondition);
    }
    // The column is the caller's expression, written unchanged.
    EXPECT_EQ(CFMDBTools::getFDNFiltSql("NE=1", 1, "upper(a.fdn)", false),
              " upper(a.fdn) = 'NE=1' ");
}

// Rows of the table fdns that the condition of fdn in mode selects, as the mode's definition
// says: equal (1), below (2), either (0), neither (3).
std::vector<std::string> expectedRows(const std::vector<std::string>& all, const std::string& fdn,
                                      int mode) {
    std::vector<std::string> rows;
    for (const std::string& row : all) {
        const bool equal = row == fdn;
        const bool below = row.size() > fdn.size() + 1 && row.compare(0, fdn.size(), fdn) == 0 &&
                           row[fdn.size()] == ',';
        const bool selected = mode == 0   ? equal || below
                              : mode == 1 ? equal
                              : mode == 2 ? below
                                          : !equal && !below;
        if (selected)
            rows.push_back(row);
    }
    return rows;
}

TEST_F(FiltersTest, EachModeSelectsExactlyItsRowsOnTheEngine) {
    const std::vector<std::string> fdns{
        "NE=1",       "NE=1,SUB=2",  "NE=1,SUB=2,PORT=3", "NE=1,SUB=20", "NE=1,SUB=2X",
        "NE=5%",      "NE=5%,A=1",   "NE=5x,A=1",         "NE=_1",       "NE=_1,A=1",
        "NE=a1,A=1",  "NE=a/b",      "NE=a/b,C=1",        "NE=a//b,C=1", "NE='q'",
        "NE='q',C=1", "NE=[x]",      "NE=[x],C=1",        "NE=x,C=1",    "NE=a/%b,C=1",
        "NE=a/%b",    "NE=a/xb,C=1",
    };
    exec("CREATE TABLE fdns(fdn TEXT)");
    for (const std::string& fdn : fdns)
        exec("INSERT INTO fdns VALUES ('" + CFMDBTools::getFiltSql(fdn, CFMDBTools::ESC_UPDATE) +
             "')");
    const std::vector<std::string> sorted = queryRows("select fdn from fdns order by fdn");

    const char* asked[] = {"NE=1,SUB=2", "NE=5%",  "NE=_1",   "NE=a/b",
                           "NE='q'",     "NE=[x]", "NE=a/%b", "NE=1"};
    for (const char* fdn : asked) {
        for (int mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE(std::string(fdn) + " mode " + std::to_string(mode));
            const std::string condition = CFMDBTools::getFDNFiltSql(fdn, mode, "fdn", false);
            EXPECT_EQ(queryRows("select fdn from fdns where" + condition + "order by fdn"),
                      expectedRows(sorted, fdn, mode))
                << condition;
        }
        // A trailing splitter dropped by the flag selects the same FDNs below.
        SCOPED_TRACE(std::string(fdn) + ", trimmed");
        EXPECT_EQ(queryRows("select fdn from fdns where" +
                            CFMDBTools::getFDNFiltSql(std::string(fdn) + ",", 2, "fdn", true) +
                            " order by fdn"),
                  expectedRows(sorted, fdn, 2));
    }
}

// A literal means on the server what it means on SQLite also where the database's default is
// the legacy standard_conforming_strings = off, under which a backslash would escape the quote
// that getFDNFiltSql doubled and the rest of the FDN would become SQL.
TEST_F(FiltersTest, PostgresqlOnlyABackslashStaysTextWhereTheDatabaseEscapesWithIt) {
    exec("create table fdns(fdn varchar(64))");
    exec("insert into fdns values ('NE=1'), ('NE=2'), ('x\\')");
    exec("alter database \"" + dbPath() + "\" set standard_conforming_strings = off");
    std::unique_ptr<SAConnection> connection = openConnection(SA_PostgreSQL_Client);
    const std::string condition = CFMDBTools::getFDNFiltSql("x\\' or 1=1 --", 1, "fdn", false);
    SACommand command(connection.get(), SAString("select count(*) from fdns where" + condition),
                      SA_CmdSQLStmt);
    command.Execute();
    ASSERT_TRUE(command.FetchNext());
    EXPECT_EQ(command.Field(1).asLong(), 0) << condition;
}

}  // namespace
