// Character large objects: Oracle reads them in pieces and appends, every other client replaces;
// the piece callback on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "tests/db_maintain/MaintainFixture.h"
#include "tests/support/TestDriver.h"

using fmdbtest::DbConfig;
using Orvofmdb::CDBMaintain;

namespace {

// 200 000 bytes whose every 65535-byte piece differs from its neighbours.
std::string largeText() {
    std::string text;
    text.reserve(200000);
    // The i / 65535 term shifts the alphabet by one for each piece. The pieces start with a, q, g
    // and w: at i = 65535, (1 + 65535) % 26 is 16, which is q. The fourth piece is a short one of
    // 3395 bytes, so the end of the text is tested off a piece boundary.
    for (size_t i = 0; i < 200000; ++i)
        text.push_back(static_cast<char>('a' + (i / 65535 + i) % 26));
    return text;
}

// Holds one value that spans several pieces, one short value and one NULL; the large text is kept
// as a member so that results can be compared with it.
class ClobTest : public fmdbtest::MaintainFixture {
protected:
    void SetUp() override {
        MaintainFixture::SetUp();
        m_strLarge = largeText();
        exec(
            "create table lob(id integer primary key, v text);"
            "insert into lob values (1, '" +
            m_strLarge + "'), (2, 'small'), (3, NULL)");
    }

    std::string m_strLarge;
};

// m_pBefore is what the target string holds before the read, which is how appending and replacing
// are told apart.
struct ClobCase {
    int m_iId;
    const char* m_pBefore;
    std::string m_strAfter;
};

TEST_F(ClobTest, OracleAppendsAndOthersReplace) {
    struct Client {
        const char* m_pType;
        SAClient_t m_eClient;
    };
    for (const Client& client :
         {Client{"oracle", SA_Oracle_Client}, Client{"sybase", SA_Sybase_Client},
          Client{"sqlite", SA_SQLite_Client}}) {
        SCOPED_TRACE(client.m_pType);
        // Installed anew for each client and dropped at the end of the round. The destroy() below
        // likewise makes the next round initialise a new maintainer for its own client type.
        auto scope = fmdbtest::TestDriver::install(client.m_eClient);
        DbConfig config = makeConfig();
        config.m_strType = client.m_pType;
        writeConfig(config);
        CDBMaintain* m = maintainer();
        ASSERT_EQ(m->Init(5), 33000);
        const bool oracle = client.m_eClient == SA_Oracle_Client;
        // With "head:" in the string, Oracle gives "head:small" and the others "small". The last
        // row starts from an empty string, where both ways give the same text.
        const std::vector<ClobCase> cases = {
            {1, "head:", oracle ? "head:" + m_strLarge : m_strLarge},
            {2, "head:", oracle ? "head:small" : "small"},
            {3, "head:", ""},  // NULL: replaced on every client
            {1, "", m_strLarge},
        };
        FMAutoTransaction trans(m->GetDBPool(), 5);
        for (const ClobCase& c : cases) {
            SCOPED_TRACE(c.m_iId);
            SACommand cmd(
                trans.getConn().ptr(),
                SAString(("select v from lob where id = " + std::to_string(c.m_iId)).c_str()));
            cmd.Execute();
            ASSERT_TRUE(cmd.FetchNext());
            SAField& field = cmd.Field(1);
            // Sets the reader mode on the fetched field before GetClobField reads it: 1 for
            // Oracle, 0 for the others.
            m->SetClobField(field);
            EXPECT_EQ(field.LongOrLobReaderMode(), oracle ? 1 : 0);
            std::string text = c.m_pBefore;
            m->GetClobField(field, text);
            // Size and equality are checked apart, so a mismatch prints two numbers rather than
            // 200 000 characters.
            EXPECT_EQ(text.size(), c.m_strAfter.size());
            EXPECT_TRUE(text == c.m_strAfter);
        }
        CDBMaintain::destroy();
    }
}

TEST(ReadCLobBuffer, AppendsThePieceUpToItsFirstZeroByte) {
    struct Row {
        const char* m_pName;
        const char* m_pBuffer;
        unsigned int m_nLength;
        const char* m_pExpected;
    };
    const char withZero[] = {'a', 'b', '\0', 'c', 'd'};
    // Has no zero byte at all, so the callback has to stop at the length it is given.
    const char unterminated[] = {'x', 'y', 'z'};
    for (const Row& row :
         {Row{"whole piece", "abc", 3, ">abc"}, Row{"only length bytes", "abcdef", 2, ">ab"},
          Row{"no terminator needed", unterminated, 3, ">xyz"},
          Row{"cut at a zero byte", withZero, 5, ">ab"}, Row{"null buffer", nullptr, 3, ">"},
          Row{"length zero", "abc", 0, ">"}}) {
        SCOPED_TRACE(row.m_pName);
        // The leading ">" must survive every row, which shows that a piece is added to the target
        // and does not replace it.
        std::string target = ">";
        CDBMaintain::ReadCLobBuffer(SA_NextPiece, const_cast<char*>(row.m_pBuffer), row.m_nLength,
                                    0, &target);
        EXPECT_EQ(target, row.m_pExpected);
    }
    char piece[] = "abc";
    CDBMaintain::ReadCLobBuffer(SA_FirstPiece, piece, 3, 3, nullptr);  // no target: nothing
}

}  // namespace
