// Tests of the cipher, the client type mapping, the exception text, the string utilities and
// the FDN splitter.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fmdb/platform/host/CipherModule.h"
#include "fmdb/platform/host/DBTypes.h"
#include "fmdb/platform/host/FDNSplitter.h"
#include "fmdb/platform/host/OrvoCipher.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TraceCapture.h"

namespace {

// Seals each text with encryptEx and opens it again with decryptEx_i's counterpart, covering
// empty, one-character, NUL-holding and long texts.
TEST(Cipher, RoundTripGivesThePlainTextBack) {
    // The length 10 is passed because a string built from the bare literal would stop at the NUL
    // and hold only "nul".
    const std::string cases[] = {"", "a", "fixture-pw-7Qx", std::string("nul\0inside", 10),
                                 std::string(5000, 'p')};
    for (const std::string& plain : cases) {
        const std::string sealed = OrvoAESCipher::encryptEx(plain);
        // Even the empty text seals to something, so an empty sealed text cannot stand for an
        // empty plain one.
        ASSERT_FALSE(sealed.empty());
        // The preset value shows that success overwrites the output, which matters most for the
        // empty text, where "stale" must become "".
        std::string opened = "stale";
        ASSERT_EQ(OrvoAESCipher_i::decryptEx(sealed, opened), 0);
        EXPECT_EQ(opened, plain);
    }
}

// Sealing has to vary from call to call. The set merges equal texts, so 20 entries after 20 calls
// mean that no two were the same.
TEST(Cipher, EncryptionsOfOneTextDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i)
        seen.insert(OrvoAESCipher::encryptEx("same text"));
    EXPECT_EQ(seen.size(), 20u);
}

TEST(Cipher, ChangedByteInAnyPlaceIsRefused) {
    const std::string sealed = OrvoAESCipher::encryptEx("secret value");
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        // Padding is skipped, so the loop alters only characters that carry data.
        if (sealed[i] == '=')
            continue;
        std::string changed = sealed;
        // An 'A' becomes 'B' and everything else becomes 'A', so the changed text differs from the
        // sealed one at every position tried.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        std::string plain = "stale";
        EXPECT_NE(OrvoAESCipher_i::decryptEx(changed, plain), 0) << "position " << i;
        // A refused text leaves the output empty, so a caller that ignores the result code does
        // not go on with an old value.
        EXPECT_EQ(plain, "");
    }
}

TEST(Cipher, TruncatedGarbageAndBadBase64AreRefused) {
    const std::string sealed = OrvoAESCipher::encryptEx("secret value");
    // Cutting one character breaks the groups of four, while cutting or adding four keeps the
    // length valid and alters the content. "QR==" decodes to the same byte as "QQ==", but its four
    // leftover bits are 0001 instead of 0000, so the non-canonical spelling must be refused too.
    const std::string cases[] = {
        "",
        sealed.substr(0, sealed.size() - 1),
        sealed.substr(0, sealed.size() - 4),
        sealed.substr(4),
        sealed + "AAAA",
        "not base64 at all!",
        "QUJD",                                      // valid base64, too short
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // long enough, wrong tag
        sealed.substr(0, 8) + "\n" + sealed.substr(8),
        "QQ=A",
        "QR==",  // unused bits set
    };
    for (const std::string& text : cases) {
        std::string plain = "stale";
        EXPECT_NE(OrvoAESCipher_i::decryptEx(text, plain), 0) << text;
        EXPECT_EQ(plain, "");
    }
}

TEST(Cipher, TheEmptyTextSealsToAFormNoRealSealCanHave) {
    const std::string sealed = OrvoAESCipher::encryptEx("");
    EXPECT_EQ(sealed, fmhost::CipherModule::kEmptySealed);
    // Outside the base64 alphabet, so a real seal never gives it.
    EXPECT_EQ(
        sealed.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos);
    const std::string others[] = {sealed + sealed, sealed + "AAAA", " " + sealed};
    for (const std::string& text : others) {
        std::string plain = "stale";
        EXPECT_NE(OrvoAESCipher_i::decryptEx(text, plain), 0) << text;
        EXPECT_EQ(plain, "");
    }
}

// A cipher whose module cannot be loaded: what needs no key still works, the rest fails with one
// trace line a call naming the file and the loader's reason.
TEST(Cipher, AModuleThatIsMissingFailsEachSealAndOpenWithItsReason) {
    const std::string file = "libfmhost_nosuchcipher.so";
    fmhost::CipherModule missing(file);
    const std::string realSealed = OrvoAESCipher::encryptEx("secret value");
    fmdbtest::TraceCapture capture;

    std::string plain = "stale";
    EXPECT_EQ(missing.seal(""), fmhost::CipherModule::kEmptySealed);
    EXPECT_EQ(missing.open(fmhost::CipherModule::kEmptySealed, plain), 0);
    EXPECT_EQ(plain, "");
    EXPECT_NE(missing.open("not base64 at all!", plain), 0);
    EXPECT_TRUE(capture.entries().empty()) << capture.dump();

    EXPECT_EQ(missing.seal("secret value"), "");
    plain = "stale";
    EXPECT_NE(missing.open(realSealed, plain), 0);
    EXPECT_EQ(plain, "");
    const std::vector<std::string> lines = capture.texts(Orvocommon::TRACE_ERROR, 16);
    ASSERT_EQ(lines.size(), 2u) << capture.dump();
    const char* labels[] = {"OrvoAESCipher::encryptEx: ", "OrvoAESCipher_i::decryptEx: "};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(
            lines[i].rfind(std::string(labels[i]) + "the cipher module could not be loaded: ", 0),
            0u)
            << lines[i];
        EXPECT_NE(lines[i].find(file + ": cannot open shared object file"), std::string::npos)
            << lines[i];
    }
    EXPECT_FALSE(capture.anyContains("secret value"));
}

// The whole text has to match apart from case: "sqlite3" is not taken for "sqlite", and the
// leading blank of " oracle" is not trimmed.
TEST(DBTypes, TypeTextMapsToClientCaseInsensitively) {
    const std::pair<const char*, SAClient_t> cases[] = {
        {"oracle", SA_Oracle_Client},      {"ORACLE", SA_Oracle_Client},
        {"Sybase", SA_Sybase_Client},      {"sqlite", SA_SQLite_Client},
        {"SQLite", SA_SQLite_Client},      {"postgresql", SA_PostgreSQL_Client},
        {"", SA_Client_NotSpecified},      {"sqlite3", SA_Client_NotSpecified},
        {"mysql", SA_Client_NotSpecified}, {" oracle", SA_Client_NotSpecified},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDBType(c.first), c.second) << c.first;
}

TEST(DBTypes, ExceptionTextIsOneLineWithClassCodePositionAndMessage) {
    SAException e(SA_DBMS_API_Error, 2067, "UNIQUE constraint failed\nsecond line", 12);
    EXPECT_EQ(DBExeptionToStr(e),
              "SAException class 3, native code 2067, position 12: UNIQUE constraint failed "
              "second line");
}

// The two escapings do separate jobs: the update form only doubles quotes, and the search form
// only puts '/' before / % _ [ and ]. So "it's" leaves the search form with its quote still
// single.
TEST(CommonUtils, EscapingOfLiteralsAndSearchPatterns) {
    const struct {
        const char* m_pText;
        const char* m_pUpdate;
        const char* m_pSearch;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"it's", "it''s", "it's"},
        {"''", "''''", "''"},
        {"a/b%c_d[e]f", "a/b%c_d[e]f", "a//b/%c/_d/[e/]f"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvoCommonUtils::transDBUpdateString(c.m_pText), c.m_pUpdate) << c.m_pText;
        EXPECT_EQ(OrvoCommonUtils::transDBSearchString(c.m_pText), c.m_pSearch) << c.m_pText;
    }
    // The clause names the same '/' that the search form inserts, so the two have to change
    // together.
    EXPECT_EQ(OrvoCommonUtils::getEscapeString(), "escape '/'");
}

class HostSwitches : public fmdbtest::DbFixture {};

// Only "true" in any case and "1" switch it on, and only under [host]. The rows rewrite the file
// within one process, so a value kept from the first call would fail here.
TEST_F(HostSwitches, GlobalVersionFollowsTheHostSection) {
    const std::pair<const char*, bool> cases[] = {
        {"[host]\nglobalVersion = true\n", true},   {"[host]\nglobalVersion = TRUE\n", true},
        {"[host]\nglobalVersion = 1\n", true},      {"[host]\nglobalVersion = false\n", false},
        {"[host]\nglobalVersion = yes\n", false},   {"[host]\n", false},
        {"[other]\nglobalVersion = true\n", false},
    };
    for (const auto& c : cases) {
        writeConfigText(c.first);
        EXPECT_EQ(OrvoCommonUtils::IsGlobalVersion(), c.second) << c.first;
    }
    // With no file to read, the answer falls back to false.
    setEnv("FMDB_CONFIG", dir().file("absent.ini"));
    EXPECT_FALSE(OrvoCommonUtils::IsGlobalVersion());
}

TEST_F(HostSwitches, FdnSplitterIsReadFromTheHostSection) {
    writeConfigText("[host]\nfdnSplitter = |\n");
    EXPECT_EQ(Orvofm::CFDNSplitter::instance()->getSplitter(), '|');
}

TEST_F(HostSwitches, FdnSplitterDefaultsToComma) {
    // A key written without a value counts as not set, so the comma applies.
    writeConfigText("[host]\nfdnSplitter =\n");
    EXPECT_EQ(Orvofm::CFDNSplitter::instance()->getSplitter(), ',');
}

}  // namespace
