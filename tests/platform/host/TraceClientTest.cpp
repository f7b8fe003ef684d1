// Tests of the trace client: filtering, configuration, the line format, capture and the
// entry/exit lines of FuncTraceWrapper.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ace/Message_Block.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "fmdb/platform/host/FuncTraceWrapper.h"
#include "fmdb/platform/host/TraceClient.h"
#include "fmdb/platform/os/ThreadId.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TempDir.h"

namespace {

using Orvocommon::_ETraceLevel;
using Orvocommon::TRACE_DETAIL;
using Orvocommon::TRACE_ERROR;
using Orvocommon::TRACE_INFO;
using Orvocommon::TraceClient;

// A file that is missing or can't be opened gives an empty vector, because the first getline fails
// at once, so callers see a wrong line count and not an error. The newline is stripped from each
// line, and a last line without one still counts.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text snprintf writes for the format and arguments.
template <typename... Args>
std::string printfText(const char* format, Args... args) {
    // With a null buffer and size 0, snprintf writes nothing and returns the length the text would
    // have, without the terminator: "kept %d" with 1 gives 6.
    const int length = std::snprintf(nullptr, 0, format, args...);
    // A negative result, snprintf's sign of failure, and an empty result both come back as the
    // empty string.
    if (length <= 0)
        return std::string();
    // One byte more than the text, since snprintf ends its output with a null byte and would cut
    // the last character without it. The resize below takes that byte off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&text[0], text.size(), format, args...);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// setBody's text is printf's for the format and arguments.
template <typename... Args>
void expectPrintfText(const char* format, Args... args) {
    // The arguments are held by value, so string literals have become plain pointers and the same
    // pack can be passed on twice, here and to printfText.
    ACE_Message_Block* block = TraceClient::Instance()->setBody(format, args...);
    // ASSERT leaves this helper only, so the calling test goes on with its next format.
    ASSERT_NE(block, nullptr) << format;
    // The string is built from the block's own length, so a terminator counted in that length
    // would show up as a difference.
    EXPECT_EQ(std::string(block->rd_ptr(), block->length()), printfText(format, args...))
        << "format \"" << format << "\"";
    // This block is not handed to trace(), so the helper gives it back itself.
    block->release();
}

// Asks checkValid first, so no body is built for an entry the filter refuses. The text travels as
// the argument of "%s", which keeps a percent sign in it from being read as a conversion: "100%
// done" arrives unchanged.
void write(_ETraceLevel level, int module, const std::string& text) {
    TraceClient* client = TraceClient::Instance();
    if (client->checkValid(level, module)) {
        client->trace(level, module, client->setBody("%s", text.c_str()));
    }
}

// The tests work on the client that Instance() returns, so level, modules, sink and capture state
// can carry over from one test to the next. SetUp therefore reloads the configuration and TearDown
// ends a capture that a test left running.
class TraceClientTest : public fmdbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // This variable overrides the configured level, so a value from the calling shell would
        // change what the tests see. It has to go before reload(), which reads it.
        unsetEnv("FMDB_TRACE_LEVEL");
        TraceClient::Instance()->reload();
    }
    void TearDown() override {
        DbFixture::TearDown();
        TraceClient::Instance()->stopCapture();
    }
};

// One row: the configured level and module list, then the level and module asked about, and the
// answer expected from checkValid.
struct FilterCase {
    int m_iLevel;
    const char* m_pModules;
    _ETraceLevel m_eAsked;
    int m_iModule;
    bool m_bValid;
};

// An entry passes when its level is at least the configured one and its module is listed.
// TRACE_DETAIL is 2, TRACE_INFO 3 and TRACE_ERROR 5, so level 3 refuses detail, while module 17 is
// refused under "16,88" even for an error. Module 4000 passes under "all", but 5000 does not pass
// under the list "16".
TEST_F(TraceClientTest, CheckValidFiltersByLevelAndModule) {
    const FilterCase cases[] = {
        {3, "all", TRACE_DETAIL, 16, false},
        {3, "all", TRACE_INFO, 16, true},
        {3, "all", TRACE_ERROR, 4000, true},
        {3, "ALL", TRACE_INFO, 7, true},
        {2, "16,88", TRACE_DETAIL, 88, true},
        {2, "16,88", TRACE_ERROR, 17, false},
        {2, " 16 , 88 ", TRACE_DETAIL, 16, true},
        {5, "16", TRACE_INFO, 16, false},
        {5, "16", TRACE_ERROR, 16, true},
        {2, "1023", TRACE_DETAIL, 1023, true},
        {2, "16", TRACE_DETAIL, -1, false},
        {2, "16", TRACE_DETAIL, 5000, false},
        {2, "", TRACE_DETAIL, 99, true},
        {2, "16,,88", TRACE_DETAIL, 88, true},
        // A value that is no module list is refused: every module is written.
        {2, "x,y", TRACE_ERROR, 16, true},
        {2, "alll", TRACE_ERROR, 16, true},
        {2, "16,abc", TRACE_DETAIL, 77, true},
        {2, "16,5000", TRACE_DETAIL, 77, true},
    };
    TraceClient* client = TraceClient::Instance();
    for (const FilterCase& c : cases) {
        // Both settings are replaced for each row, so a row's answer does not hang on the rows
        // before it.
        client->configure(c.m_iLevel, c.m_pModules);
        EXPECT_EQ(client->checkValid(c.m_eAsked, c.m_iModule), c.m_bValid)
            << "level " << c.m_iLevel << " modules \"" << c.m_pModules << "\" asked L" << c.m_eAsked
            << " M" << c.m_iModule;
    }
}

TEST_F(TraceClientTest, TraceWritesOnlyWhatCheckValidLetsThrough) {
    TraceClient* client = TraceClient::Instance();
    client->configure(3, "16");
    client->startCapture();
    // trace() applies the filter itself, also when a caller skips checkValid.
    client->trace(TRACE_DETAIL, 16, client->setBody("too low"));
    client->trace(TRACE_ERROR, 88, client->setBody("other module"));
    client->trace(TRACE_ERROR, 16, client->setBody("kept %d", 1));
    // Level and module would pass here, so it is the null body alone that must keep this call from
    // adding an entry.
    client->trace(TRACE_ERROR, 16, nullptr);
    const auto entries = client->capturedEntries();
    // ASSERT and not EXPECT, because entries[0] is read below and would be out of bounds in an
    // empty vector.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_strText, "kept 1");
    EXPECT_EQ(entries[0].m_iLevel, 5);
    EXPECT_EQ(entries[0].m_iModule, 16);
    EXPECT_EQ(entries[0].m_lThreadId, fmos::currentThreadId());
    // The file must hold the same single entry as the capture: the filter stands before both.
    EXPECT_EQ(readLines(tracePath()).size(), 1u);
}

TEST_F(TraceClientTest, ReadsTraceSectionAndEnvironmentOverrides) {
    const std::string configured = dir().file("configured.log");
    // The blanks and the "; where" remark after the path must be cut off, or the entry would not
    // land in the file that is read back below.
    writeConfigText("[trace]\nfile = " + configured + "   ; where\nlevel = 5\nmodules = 88\n");
    // Were this variable still set, it would win over the file named in the section, as the second
    // half of the test shows.
    unsetEnv("FMDB_TRACE_FILE");
    TraceClient* client = TraceClient::Instance();
    client->reload();
    EXPECT_FALSE(client->checkValid(TRACE_INFO, 88));
    EXPECT_FALSE(client->checkValid(TRACE_ERROR, 16));
    write(TRACE_ERROR, 88, "to the configured file");
    EXPECT_EQ(readLines(configured).size(), 1u);

    setEnv("FMDB_TRACE_LEVEL", "2");
    setEnv("FMDB_TRACE_FILE", tracePath());
    // The environment replaces level and file, while modules = 88 still comes from the section.
    // Detail entries of module 88 now pass and module 16 stays refused.
    client->reload();
    EXPECT_TRUE(client->checkValid(TRACE_DETAIL, 88));
    EXPECT_FALSE(client->checkValid(TRACE_DETAIL, 16));
    write(TRACE_DETAIL, 88, "to the overriding file");
    // Still the one line from before: after the reload the new entry goes to the overriding file
    // instead.
    EXPECT_EQ(readLines(configured).size(), 1u);
    ASSERT_EQ(readLines(tracePath()).size(), 1u);
    EXPECT_NE(readLines(tracePath())[0].find("to the overriding file"), std::string::npos);
}

TEST_F(TraceClientTest, WithoutConfigurationWritesLevelThreeOfAllModulesToFmdbLog) {
    unsetEnv("FMDB_TRACE_FILE");
    setEnv("FMDB_CONFIG", dir().file("missing.ini"));
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The default file name is relative, so the process moves into the test's directory to have
    // fmdb.log created there.
    ASSERT_EQ(chdir(dir().path().c_str()), 0);
    TraceClient* client = TraceClient::Instance();
    client->reload();
    // Results are kept in locals and checked after the move back, so a failed check on them cannot
    // leave the process in the temporary directory for the tests that follow.
    const bool detail = client->checkValid(TRACE_DETAIL, 16);
    const bool info = client->checkValid(TRACE_INFO, 777);
    write(TRACE_INFO, 777, "default sink");
    const auto lines = readLines(dir().file("fmdb.log"));
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(detail);
    EXPECT_TRUE(info);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" L3 M777 "), std::string::npos);
}

// Only the first line of an entry carries the prefix. The first text has two line breaks and makes
// three lines, the second makes one, hence four in all.
TEST_F(TraceClientTest, LineFormatWithMultiLineText) {
    TraceClient::Instance()->configure(2, "all");
    write(TRACE_ERROR, 88, "first line\nsecond line\n  third, indented");
    write(TRACE_DETAIL, 16, "100% done");
    const auto lines = readLines(tracePath());
    ASSERT_EQ(lines.size(), 4u);
    // Groups 1 to 7 are date and time down to milliseconds, 8 is the level, 9 the module, 10 the
    // thread id and 11 the text. A negative thread id would not match, since the group takes
    // digits only.
    const std::regex head(
        R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) L(\d+) M(\d+) T(\d+) (.*)$)");
    std::smatch m;
    // The match results point into the matched string, so lines has to outlive m; a temporary
    // string could not be used here.
    ASSERT_TRUE(std::regex_match(lines[0], m, head)) << lines[0];
    EXPECT_EQ(m[8], "5");
    EXPECT_EQ(m[9], "88");
    // The operating system's thread id: positive on every word size, never a handle's address.
    EXPECT_EQ(std::stol(m[10]), fmos::currentThreadId());
    EXPECT_GT(fmos::currentThreadId(), 0);
    EXPECT_EQ(m[11], "first line");
    const int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23);
    EXPECT_EQ(lines[1], "second line");
    EXPECT_EQ(lines[2], "  third, indented");
    ASSERT_TRUE(std::regex_match(lines[3], m, head)) << lines[3];
    EXPECT_EQ(m[8], "2");
    EXPECT_EQ(m[11], "100% done");
}

TEST_F(TraceClientTest, SetBodySizesTheBlockToAnyLength) {
    TraceClient* client = TraceClient::Instance();
    // The format adds two characters, so a text of 511 gives 513. The closing bracket shows
    // whether the end was cut off.
    for (std::size_t length : {0u, 1u, 511u, 512u, 513u, 100000u}) {
        const std::string text(length, 'x');
        ACE_Message_Block* block = client->setBody("<%s>", text.c_str());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(block->rd_ptr(), block->length()), "<" + text + ">");
        block->release();
    }
    client->configure(2, "all");
    client->startCapture();
    const std::string big(70000, 'y');
    // The number comes after 70000 characters, so a body shortened on its way through trace()
    // would lose the "|42".
    client->trace(TRACE_ERROR, 16, client->setBody("%s|%d", big.c_str(), 42));
    const auto entries = client->capturedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_strText, big + "|42");
}

// The expected text comes from this host's snprintf and is not written out here, so results that
// differ between C libraries, such as those for null pointers, still compare correctly.
TEST_F(TraceClientTest, SetBodyWritesWhatPrintfWrites) {
    // Whole numbers at the edges of each length, with every flag, width and precision.
    expectPrintfText("plain text, 100%% of it%s", "");
    expectPrintfText("%d|%i|%d|%d|%u|%u", 0, -1, INT_MIN, INT_MAX, 0u, UINT_MAX);
    // '+' wins over the blank and '-' wins over '0'. The sign counts towards the width: %+05d of
    // -7 gives "-0007".
    expectPrintfText("[%5d][%-5d][%05d][%+d][% d][%+ d][%+05d][%-+6d]", 42, 42, -42, 7, 7, 7, -7,
                     7);
    // Zero with precision 0 has no digits at all: %.0d gives nothing, %+.0d just "+", and %5.0d
    // five blanks.
    expectPrintfText("[%.0d][%+.0d][% .0d][%5.0d][%.0u][%.0x]", 0, 0, 0, 0, 0u, 0u);
    // A precision switches the '0' flag off, so %05.3d of 7 is padded with blanks to "  007".
    expectPrintfText("[%.3d][%05.3d][%-05d][%.5d][%8.5d][%-8.5d]", 7, 7, 3, -42, -42, 42);
    // The argument is cut to the named type before printing: 300 becomes 44 as a char, 70000
    // becomes 4464 as a short, and -129 becomes 127 as a signed char.
    expectPrintfText("[%hhd][%hhu][%hd][%hu][%hhd]", 300, 300, 70000, 70000, -129);
    expectPrintfText("[%ld][%ld][%lu][%lld][%lld][%llu]", LONG_MIN, LONG_MAX, ULONG_MAX, LLONG_MIN,
                     LLONG_MAX, ULLONG_MAX);
    // The casts give each argument the type its length modifier expects, which a variadic call
    // does not convert by itself.
    expectPrintfText("[%zu][%zd][%jd][%ju][%td][%tu]", SIZE_MAX, static_cast<ssize_t>(-1),
                     INTMAX_MIN, UINTMAX_MAX, static_cast<std::ptrdiff_t>(-5),
                     static_cast<std::ptrdiff_t>(5));
    expectPrintfText("[%x][%X][%08x][%-6X][%lx][%llX][%.4x]", 0xdeadbeefu, 0xdeadbeefu, 0xabu,
                     0xabu, ULONG_MAX, ULLONG_MAX, 0x1u);
    // Widths and precisions taken from the arguments, a negative width meaning '-'.
    expectPrintfText("[%*d][%-*d][%*d][%.*d][%.*d][%0*d]", 5, 42, 5, 42, -5, 42, 3, 7, -1, 7, 4, 9);
    // Characters and texts.
    expectPrintfText("[%c][%3c][%-3c][%.0c]", 'a', 'b', 'c', 'd');
    // A precision is an upper limit on the characters taken: %.*s with 2 gives "xy", and %.9s of
    // "abc" gives all three.
    expectPrintfText("[%s][%8s][%-8s][%.2s][%8.2s][%.0s][%.*s][%.9s]", "abc", "abc", "abc", "abc",
                     "abc", "abc", 2, "xyz", "abc");
    const std::string longText(1000, 'z');
    // The width adds 200 blanks before the 1000 letters and the precision keeps 600 of them, which
    // makes 2802 characters with the two bars.
    expectPrintfText("%s|%1200s|%.600s", longText.c_str(), longText.c_str(), longText.c_str());
    // The line prefix of each entry.
    expectPrintfText("%04d-%02d-%02d %02d:%02d:%02d.%03ld L%d M%d T%ld ", 2026, 1, 9, 0, 5, 59, 7L,
                     5, 88, 123456L);
    // What setBody leaves to the C library: floating point, octal, '#', pointers, a null text,
    // positional arguments, wide characters, zero-filled texts and malformed conversions.
    expectPrintfText("[%f][%.2f][%e][%g][%5.1f]", 1.5, 2.345, 1e10, 0.0001, -3.25);
    expectPrintfText("[%o][%#x][%#o][%p][%p]", 8u, 255u, 8u, static_cast<const void*>(&longText),
                     static_cast<const void*>(nullptr));
    expectPrintfText("[%s][%.3s][%10s]", static_cast<const char*>(nullptr),
                     static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    expectPrintfText("[%2$s][%1$s]", "one", "two");
    expectPrintfText("[%lc][%ls][%05s][%05c][%'d]", static_cast<wint_t>(L'w'), L"wide", "ab", 'c',
                     1234567);
    // Should snprintf refuse this format with a negative result, printfText gives an empty string,
    // and the block must then be empty too.
    expectPrintfText("[%5%][%y][%d]%", 1, 2);
    expectPrintfText("[%Lf][%qd]", 1.25L, 3LL);
}

TEST_F(TraceClientTest, CaptureKeepsEntriesOnlyWhileOn) {
    TraceClient* client = TraceClient::Instance();
    client->configure(2, "all");
    write(TRACE_ERROR, 16, "before");
    client->startCapture();
    write(TRACE_ERROR, 16, "during");
    client->stopCapture();
    write(TRACE_ERROR, 16, "after");
    // Read after stopCapture(), which ends the recording but must leave the entries already kept.
    const auto entries = client->capturedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_strText, "during");
    EXPECT_EQ(readLines(tracePath()).size(), 3u);  // the file gets every entry
}

// One bad item discards the whole list, so module 88 passes although 16 was a proper number. The
// level from the same section still holds, and TRACE_INFO stays refused.
TEST_F(TraceClientTest, RefusedModulesValueIsNamedOnStderr) {
    writeConfigText("[trace]\nlevel = 5\nmodules = 16,abc\n");
    // The message is written while reload() reads the configuration, so stderr has to be captured
    // before that call.
    testing::internal::CaptureStderr();
    TraceClient::Instance()->reload();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[trace] modules = \"16,abc\" is neither \"all\" nor a list of module "
                       "numbers 0 to 1023 (\"abc\" is not one); writing every module"),
              std::string::npos)
        << err;
    EXPECT_TRUE(TraceClient::Instance()->checkValid(TRACE_ERROR, 88));
    EXPECT_FALSE(TraceClient::Instance()->checkValid(TRACE_INFO, 16));
}

TEST_F(TraceClientTest, DashWritesToStderr) {
    setEnv("FMDB_TRACE_FILE", "-");
    TraceClient* client = TraceClient::Instance();
    client->reload();
    // The capture redirects the stderr descriptor itself, so it also catches a sink that reload()
    // chose earlier.
    testing::internal::CaptureStderr();
    write(TRACE_ERROR, 16, "on stderr");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" L5 M16 T"), std::string::npos) << err;
    EXPECT_NE(err.find("on stderr\n"), std::string::npos) << err;
}

TEST_F(TraceClientTest, FuncTraceWrapperWritesEnterAndExitAtDetailLevel) {
    TraceClient* client = TraceClient::Instance();
    client->configure(2, "16");
    client->startCapture();
    {
        // The exit line is written when the wrapper goes out of scope, so the braces place it
        // after "inside" and before the entries are read.
        FuncTraceWrapper scope(16, "CDBMaintain::Init count");
        write(TRACE_ERROR, 16, "inside");
    }
    { FuncTraceWrapper other(88, "not listed"); }
    // Level 3 lies above the detail level 2 of the wrapper's lines, so the next wrapper stays
    // silent although its module is now let through.
    client->configure(3, "all");
    { FuncTraceWrapper quiet(16, "below the level"); }
    const auto entries = client->capturedEntries();
    // Enter, "inside" and exit of the first scope; the two other wrappers add nothing.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].m_strText, "enter CDBMaintain::Init count");
    EXPECT_EQ(entries[0].m_iLevel, 2);
    EXPECT_EQ(entries[0].m_iModule, 16);
    EXPECT_EQ(entries[1].m_strText, "inside");
    EXPECT_EQ(entries[2].m_strText, "exit CDBMaintain::Init count");
    EXPECT_EQ(entries[2].m_iLevel, 2);
}

// A wrapper that is the first use of the trace client in its process still writes its lines at
// the detail level the configuration sets: the inline level test may not answer before the
// configuration has been read. Run in a process of its own (a death test's child runs the test
// binary anew), where nothing has asked the client before.
TEST(TraceClientFirstUseTest, AWrapperFirstInItsProcessWritesAtTheConfiguredDetailLevel) {
    // The "fast" style would fork this process, in which earlier tests may already have used the
    // client.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test from its start, so it makes a directory of its own and reads back
    // its own file.
    fmdbtest::TempDir dir;
    const std::string trace = dir.file("first.log");
    // The variables are set in the child only and leave the parent's environment alone. The child
    // reports through its exit code: 0 needs exactly two lines, enter and exit, with the enter
    // line first.
    EXPECT_EXIT(
        {
            setenv("FMDB_CONFIG", dir.file("missing.ini").c_str(), 1);
            setenv("FMDB_TRACE_FILE", trace.c_str(), 1);
            setenv("FMDB_TRACE_LEVEL", "2", 1);
            { FuncTraceWrapper scope(16, "first of the process"); }
            const auto lines = readLines(trace);
            const bool entered = lines.size() == 2 &&
                                 lines[0].find("enter first of the process") != std::string::npos;
            std::exit(entered ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
