// The text of database errors: getDBErrMsg byte for byte and the lines of showDBErrMsg.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

using Orvofmdb::CFMDBTools;

namespace {

// Gets real exceptions by making the test driver fail a statement, then checks the text and the
// log lines made from them. A test describes the fault with selectFault, which ties it to "select
// 1", and raise executes that statement and hands back what was thrown. The first test compares
// the text with complete literals. The second builds its expected lines with getDBErrMsg itself,
// so it checks only the prefix, level, module and number of lines.
class ErrorTextTest : public fmdbtest::DbFixture {
protected:
    // The exception the SQL access library throws when the test driver fails "select 1" with
    // fault.
    SAException raise(const fmdbtest::Fault& fault) {
        // Declared before the connection and the command, so it is destroyed after them and both
        // close while the test driver is still installed.
        auto scope = fmdbtest::TestDriver::install(SA_SQLite_Client);
        scope->inject(fault);
        auto conn = openConnection(SA_SQLite_Client);
        SACommand cmd(conn.get(), "select 1");
        try {
            cmd.Execute();
        } catch (SAException& e) {
            // Returned by value, so the copy outlives the connection and the driver scope.
            return e;
        }
        ADD_FAILURE() << "the injected fault did not fire";
        // ADD_FAILURE marks the test as failed but does not leave the function, so a placeholder
        // must still be returned.
        return SAException(SA_No_Error, 0, "");
    }

    static fmdbtest::Fault selectFault() {
        return fmdbtest::Fault::at(fmdbtest::FaultPoint::Execute,
                                   fmdbtest::Match::exact("select 1"));
    }
};

struct TextCase {
    const char* m_pName;
    fmdbtest::Fault m_fault;
    std::string m_strFunc;
    std::string m_strExpected;
};

TEST_F(ErrorTextTest, TextIsBuiltByteForByte) {
    // Common to all cases: SA_DBMS_API_Error prints as class 3, followed by code 1205, the message
    // and position 17.
    const std::string head = ";Error Class:3;NativeCode:1205;Error Msg:deadlock;Error At:17";
    // Sub-exception blocks have their own layout, with CRLF, tabs and padded labels. sub() is
    // given no position, so each block ends in -1 while the head keeps 17.
    const std::vector<TextCase> cases = {
        {"no sub-exceptions gives one line ending with the position",
         selectFault().error(1205, "deadlock", SA_DBMS_API_Error, 17), "CFMDBTools::ExecuteSQL",
         "Call Function:CFMDBTools::ExecuteSQL" + head},
        {"empty function name", selectFault().error(1205, "deadlock", SA_DBMS_API_Error, 17), "",
         "Call Function:" + head},
        {"a null element is skipped without text",
         selectFault()
             .error(1205, "deadlock", SA_DBMS_API_Error, 17)
             .nullSub()
             .sub(2601, "dup key"),
         "f",
         "Call Function:f" + head +
             "\r\n\t SUB Error:\r\n\t\t Error Class:3\r\n\t\t NativeCode :2601"
             "\r\n\t\t Error Msg  :dup key\r\n\t\t Error At   :-1"},
        {"every sub-exception gets its block, in order",
         selectFault().error(1205, "deadlock", SA_DBMS_API_Error, 17).sub(1, "one").sub(2, "two"),
         "f",
         "Call Function:f" + head +
             "\r\n\t SUB Error:\r\n\t\t Error Class:3\r\n\t\t NativeCode :1"
             "\r\n\t\t Error Msg  :one\r\n\t\t Error At   :-1"
             "\r\n\t SUB Error:\r\n\t\t Error Class:3\r\n\t\t NativeCode :2"
             "\r\n\t\t Error Msg  :two\r\n\t\t Error At   :-1"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.m_pName);
        SAException e = raise(c.m_fault);
        EXPECT_EQ(CFMDBTools::getDBErrMsg(e, c.m_strFunc), c.m_strExpected);
    }
}

struct LineCase {
    const char* m_pFunc;
    // True expects two captured entries, false only the module-16 one.
    bool m_bModule88;
};

// The module-88 line is left out only for a name that holds the word AutoCfg; names that merely
// share letters with it (as every name inside the library does) get both lines.
TEST_F(ErrorTextTest, ShowLogsUnderModule16AndModule88UnlessAutoCfg) {
    SAException e = raise(selectFault().error(1205, "deadlock").sub(7, "inner"));
    // The word may stand anywhere in the name but its case counts: "CAutoCfgLoader::load" loses
    // the module-88 line, "autocfg" keeps it.
    const std::vector<LineCase> cases = {
        {"CDBMaintain::Init", true},     {"xyz", true},      {"", true},
        {"CAutoCfgLoader::load", false}, {"AutoCfg", false}, {"autocfg", true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.m_pFunc);
        // A new capture for each name, so the counts start from zero.
        fmdbtest::TraceCapture capture;
        CFMDBTools::showDBErrMsg(e, c.m_pFunc);
        const std::string line = "dberr:" + CFMDBTools::getDBErrMsg(e, c.m_pFunc);
        EXPECT_EQ(capture.count(5, 16, line), 1) << capture.dump();
        EXPECT_EQ(capture.count(5, 88, line), c.m_bModule88 ? 1 : 0) << capture.dump();
        // The total also rules out extra lines under another level or module.
        EXPECT_EQ(capture.entries().size(), c.m_bModule88 ? 2u : 1u) << capture.dump();
    }
}

}  // namespace
