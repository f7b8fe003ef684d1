// FDN conditions under a splitter that the pattern rules escape ('/', the escape character
// itself), written byte for byte and run by the engine. A program of its own: the splitter is
// read once a process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "tests/support/DbFixture.h"

using Orvofmdb::CFMDBTools;

namespace {

class SlashSplitterTest : public fmdbtest::DbFixture {
protected:
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig c;
        c.m_strFdnSplitter = "/";
        return c;
    }
};

TEST_F(SlashSplitterTest, TheSplitterOfThePatternIsEscaped) {
    EXPECT_EQ(CFMDBTools::getFDNFiltSql("NE=1/SUB=2", 0, "fdn", false),
              " (fdn = 'NE=1/SUB=2' or fdn like 'NE=1//SUB=2//%' escape '/') ");
    EXPECT_EQ(CFMDBTools::getFDNFiltSql("NE=1/SUB=2/", 2, "fdn", true),
              " fdn like 'NE=1//SUB=2//%' escape '/'");

    exec(
        "CREATE TABLE fdns(fdn TEXT);"
        "INSERT INTO fdns VALUES ('NE=1'), ('NE=1/SUB=2'), ('NE=1/SUB=2/P=3'), ('NE=1/SUB=20'),"
        "('NE=1/SUB=2%P=3'), ('NE=1/SUB=2,P=3')");
    EXPECT_EQ(queryRows("select fdn from fdns where" +
                        CFMDBTools::getFDNFiltSql("NE=1/SUB=2", 2, "fdn", false) + " order by fdn"),
              std::vector<std::string>{"NE=1/SUB=2/P=3"});
    EXPECT_EQ(queryRows("select fdn from fdns where" +
                        CFMDBTools::getFDNFiltSql("NE=1", 3, "fdn", false) + "order by fdn"),
              std::vector<std::string>{});
    EXPECT_EQ(queryRows("select fdn from fdns where" +
                        CFMDBTools::getFDNFiltSql("NE=1/SUB=2", 0, "fdn", true) + "order by fdn"),
              (std::vector<std::string>{"NE=1/SUB=2", "NE=1/SUB=2/P=3"}));
}

}  // namespace
