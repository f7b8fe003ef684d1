// The cipher module: a program that opens an SQLite pool without a password never maps the crypto
// library; with a password it loads the module and the password comes back intact.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fmdb/fmdb.h"
#include "tests/support/MappedFiles.h"

namespace {

using fmdbtest::mapped;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own with the configuration of an SQLite pool (the trace written beside it),
// and the pool opened from it, with one statement run on a pooled connection.
class CipherModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "cipher_module_test.XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_strDir = pattern + "/";
        setenv("FMDB_TRACE_FILE", (m_strDir + "trace.log").c_str(), 1);
    }

    void TearDown() override {
        Orvofmdb::CDBMaintain::destroy();
        std::string command = "rm -rf '" + m_strDir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Opens the pool; passwordLine is added to the server entry as written.
    void openPool(const std::string& passwordLine) {
        const std::string config = m_strDir + "fmdb.ini";
        std::ofstream(config) << "[/orvo/ifms/fmdb/config]\nconnection = 3\nminconnection = 1\n"
                                 "keepconnection = 1\ndbsection = alarm\n"
                                 "[/orvo/ifms/databaseparam/alarm]\ndbname = ALARMDB\n"
                                 "[dbserver:ALARMDB]\ntype = sqlite\nlib = sqlite3\nserviceName = "
                              << m_strDir << "alarm.db\nuser = fm\n"
                              << passwordLine << "\n[trace]\nlevel = 2\nmodules = all\n";
        setenv("FMDB_CONFIG", config.c_str(), 1);
        Orvofmdb::CDBMaintain* db = Orvofmdb::CDBMaintain::instance();
        ASSERT_EQ(db->Init(0), 33000) << trace();
        FMAutoTransaction trans(db->GetDBPool(), db->getConnPoolTimeOut());
        SACommand count(trans.getConn().ptr(), "SELECT count(*) FROM sqlite_master");
        count.Execute();
        ASSERT_TRUE(count.FetchNext());
    }

    std::string trace() const { return readFile(m_strDir + "trace.log"); }

    std::string m_strDir;
};

TEST_F(CipherModuleTest, APoolWithoutAPasswordMapsNoCryptoLibrary) {
    openPool("");
    EXPECT_FALSE(mapped("libfmhost_cipher"));
    EXPECT_FALSE(mapped("libcrypto.so"));
    EXPECT_EQ(trace().find("OrvoAESCipher"), std::string::npos) << trace();
}

TEST_F(CipherModuleTest, APasswordLoadsTheModuleAndComesBackIntact) {
    const std::string password = "cipher-module-pw-9Zr";
    setenv("FMDB_CIPHER_TEST_PASSWORD", password.c_str(), 1);
    openPool("password_env = FMDB_CIPHER_TEST_PASSWORD");
    EXPECT_TRUE(mapped("libfmhost_cipher"));
    EXPECT_TRUE(mapped("libcrypto.so"));

    const std::string sealed = Orvofmdb::CDBMaintain::instance()->getAlarmDBParams().m_strPassword;
    EXPECT_EQ(sealed.find(password), std::string::npos);
    std::string plain;
    ASSERT_EQ(OrvoAESCipher_i::decryptEx(sealed, plain), 0);
    EXPECT_EQ(plain, password);
    // Neither the maintainer nor the pool failed to open it, and it was never written.
    const std::string text = trace();
    EXPECT_EQ(text.find("deEx fail"), std::string::npos) << text;
    EXPECT_EQ(text.find("does not decrypt"), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
}

}  // namespace
