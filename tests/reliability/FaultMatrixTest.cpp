// The fault matrix: every guarded operation of the library against each way the database can
// fail it (no configuration, an exhausted pool, dead connections that cannot be reopened, native
// error 3621, another engine error, the engine rolling the transaction back). Each pair gives
// the operation's documented result and lines, changes nothing in the file, leaks no pooled
// connection and no count of the thread, and the library works again once the fault is gone.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMId2DButil/CFMId2DButil.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/StatementHelper/SAInserterHelper.h"
#include "fmdb/auto_transaction/FMAutoTransaction.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/os/ThreadId.h"
#include "fmdb/thread_limit/CFMThreadLimitSingle.h"
#include "tests/reliability/ReliabilityFixture.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TraceCapture.h"

namespace {

using fmdbtest::Fault;
using fmdbtest::FaultPoint;
using fmdbtest::Match;
using Orvofmdb::CDBMaintain;
using Orvofmdb::CFMDBTools;

// Which form of the connection guard the operation's first guarded step runs.
enum class Form { Guard, GetDb, Void };

// One guarded operation: its results as text, the label its database errors are logged under,
// and how to run it.
struct Operation {
    // Becomes the first part of the test's name, so it must be unique and made of characters a
    // GoogleTest name allows. CreateTable and createTable are two rows that differ only in case.
    const char* m_pName;
    // Chooses which guard texts initFailureLine, exceptionLine and guardLabel expect.
    Form m_eForm;
    const char* m_pSuccess;       // result when nothing fails
    // Expected for NoConfiguration, PoolExhausted and DeadConnection alike.
    const char* m_pGuardFailure;  // result when the connection guard fails
    // Expected for EngineError and EngineRollback: the caller gets the same result whether or not
    // the transaction was undone with the failure.
    const char* m_pBodyFailure;   // result when the engine fails the operation's statement
    // Differs from m_pBodyFailure only for the two inserter helpers, which report -2 here and -1
    // for other errors.
    const char* m_pNative3621;    // result for native error 3621
    // Compared as a prefix, so it may stop in the middle of the logged text. Where an operation
    // first fails in a step it calls, this is that step's label: DropTable expects
    // CFMDBTools::IsTableExist. Form::Void also builds its guard lines from it, and there it must
    // be the whole function name.
    const char* m_pLabel;         // start of the function-name text of its "dberr:" line
    std::function<std::string()> m_run;
};

// Also turns plain numbers such as ids, minimums and helper statuses into text, so that each
// operation's outcome can be compared as one string.
std::string code(long rc) {
    return std::to_string(rc);
}
std::string flag(bool value) {
    return value ? "true" : "false";
}
// The result code, then the names on success.
std::string withNames(long rc, const std::list<std::string>& names) {
    // Names id and text with code 33000 give "33000 id text"; with any other code the names are
    // dropped and the code stands alone.
    std::string result = code(rc);
    if (rc == Orvofmdb::kFMDBSuccess) {
        for (const std::string& name : names)
            result += " " + name;
    }
    return result;
}

// The table is built on first call and then stays put. allCases() already needs it while the tests
// are being registered, before main runs, and a function-local static is ready then whatever the
// order of initialisation. MatrixCase holds positions in this vector, so the tests and the name
// generator must see the same order.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"ExecuteSQL", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMDBTools::ExecuteSQL,sqlstring(update alarm",
         [] { return code(CFMDBTools::ExecuteSQL("update alarm set text = 'm'", 1, false)); }},
        {"ExecuteSqlWithOneTable", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMDBTools::ExecuteSqlWithOneTable",
         [] {
             return code(CFMDBTools::ExecuteSqlWithOneTable("alarm",
                                                            "insert into alarm values(2, 'm')", 1));
         }},
        {"ExecuteSqlWithMultiTable", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMDBTools::ExecuteSqlWithMultiTable",
         [] {
             return code(CFMDBTools::ExecuteSqlWithMultiTable({"alarm", "alarm_drop"},
                                                              "delete from alarm_drop", 1));
         }},
        {"CreateTable", Form::Guard, "33000", "33002", "33002", "33002", "CFMDBTools::CreateTable",
         [] {
             SATableSchema schema;
             schema.SetTableName("alarm_new");
             CFMDBTools::AddLongColumn(schema, "id", false);
             return code(CFMDBTools::CreateTable(schema));
         }},
        {"DropTable", Form::Guard, "33000", "33002", "33002", "33002", "CFMDBTools::IsTableExist",
         [] { return code(CFMDBTools::DropTable("alarm_drop")); }},
        {"CreateIndex", Form::GetDb, "33000", "33038", "33002", "33002", "CFMDBTools::CreateIndex",
         [] {
             // The guard failure is 33038 and the statement failure 33002, so the result alone
             // tells which stage stopped the operation.
             return code(
                 CFMDBTools::CreateIndex("alarm", "idx_alarm_text", {"text"}, false, false));
         }},
        {"DropIndex", Form::Guard, "33000", "33002", "33002", "33002", "CFMDBTools::DropIndex",
         [] { return code(CFMDBTools::DropIndex("alarm", "idx_alarm_id")); }},
        {"IsTableExist", Form::Guard, "true", "false", "false", "false", "CFMDBTools::IsTableExist",
         [] { return flag(CFMDBTools::IsTableExist("alarm")); }},
        {"IsTableExistCoded", Form::Guard, "33000 true", "33002", "33002", "33002",
         "CFMDBTools::IsTableExist",
         [] {
             // The flag is added only on success: a failing call is judged by its code, whatever
             // it leaves in exists.
             bool exists = false;
             const long rc = CFMDBTools::IsTableExist("alarm", exists);
             return rc == Orvofmdb::kFMDBSuccess ? code(rc) + " " + flag(exists) : code(rc);
         }},
        {"isColumnExist", Form::Guard, "true", "false", "false", "false",
         "CFMDBTools::isColumnExist",
         [] { return flag(CFMDBTools::isColumnExist("alarm", "text")); }},
        {"getFMDbTables", Form::Guard, "33000 alarm alarm_drop", "33038", "33002", "33002",
         "FmIDMapMgr::getFMDbTables",
         [] {
             // Names are added whatever the code is, so a failed call that still filled the list
             // would not equal the bare "33002" or "33038". The pattern matches the fixture's
             // tables alarm and alarm_drop; the view v_alarm does not begin with alarm.
             std::list<std::string> names;
             std::string result = code(CFMDBTools::getFMDbTables(names, "alarm%"));
             for (const std::string& name : names)
                 result += " " + name;
             return result;
         }},
        {"truncateTable", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMDBUtil::truncateTable:  alarm_drop",
         [] { return code(CFMDBTools::truncateTable("alarm_drop")); }},
        {"createTable", Form::Guard, "33000", "33002", "33002", "33002", "CFMDBTools::IsTableExist",
         [] { return code(CFMDBTools::createTable("t_seq", "idx_seq")); }},
        {"getRecordCountOfTable", Form::Guard, "33000 1", "33002 0", "33002 0", "33002 0",
         "CFMDBTools::getRecordCountOfTable",
         [] {
             // The count is shown on failure too, and the expected "33002 0" requires it to be
             // zero then. On success the condition holds for the single row with id 1, which gives
             // "33000 1".
             unsigned int count = 0;
             const int rc = CFMDBTools::getRecordCountOfTable("alarm", count, "where id > 0");
             return code(rc) + " " + std::to_string(count);
         }},
        {"getTableFieldNames", Form::Guard, "33000 id text", "33038", "33002", "33002",
         "CFMDBTools::getTableFieldNames",
         [] {
             std::list<std::string> names;
             return withNames(CFMDBTools::getTableFieldNames("alarm", names), names);
         }},
        {"getTableMinMaxFieldValue", Form::GetDb, "33000 1 1", "33038", "33002", "33002",
         "CFMDBTools::getTableMinMaxFieldValue",
         [] {
             // The table's only row has id 1, so maximum and minimum are both 1 and the success
             // text is "33000 1 1".
             long maximum = 0;
             long minimum = 0;
             const int rc = CFMDBTools::getTableMinMaxFieldValue("alarm", "id", maximum, minimum);
             return rc == Orvofmdb::kFMDBSuccess
                        ? code(rc) + " " + code(maximum) + " " + code(minimum)
                        : code(rc);
         }},
        {"getFieldNameFromDB", Form::Guard, "33000 id text", "33002", "33002", "33002",
         "getFieldNameFromDB",
         [] {
             std::list<std::string> names;
             return withNames(CFMDBTools::getFieldNameFromDB("alarm", names), names);
         }},
        {"getFieldValueListOfNumbers", Form::Guard, "33000 1", "33002", "33002", "33002",
         "CCorRuleLog::getFieldValueList.",
         [] {
             // An empty list adds nothing to the code, so the expected bare "33002" also demands
             // that a failed call returns no values.
             std::list<long> values;
             const long rc = CFMDBTools::getFieldValueList("select id from alarm", "id", values);
             return values.empty() ? code(rc) : code(rc) + " " + code(values.front());
         }},
        {"getFieldValueListOfTexts", Form::Guard, "33000 first", "33002", "33002", "33002",
         "CCorRuleLog::loadInnerCorRuleFromDB.",
         [] {
             std::list<std::string> values;
             return withNames(
                 CFMDBTools::getFieldValueList("select text from alarm", "text", values), values);
         }},
        {"dropView", Form::Guard, "true", "false", "false", "false", "CFMDBTools::dropView",
         [] { return flag(CFMDBTools::dropView("v_alarm")); }},
        {"createCurAlmTableView", Form::Guard, "33000", "33002", "33002", "33002",
         "createCurAlmTableView",
         [] { return code(CFMDBTools::createCurAlmTableView("v_cur_alm")); }},
        {"initTempTable", Form::Guard, "true", "false", "false", "false",
         "CFMDBTools::initTempTable ",
         [] {
             return flag(CFMDBTools::initTempTable({1, 2, 3}, "t_fdn_ids"));
         }},
        // Always 33000: its listings and drops log their own failures.
        {"dropTempTable", Form::Guard, "33000", "33000", "33000", "33000",
         "FmIDMapMgr::getFMDbTables", [] { return code(CFMDBTools::dropTempTable()); }},
        // Returns nothing; its steps log their own failures.
        {"createDevCsnTable", Form::Guard, "", "", "", "", "CFMDBTools::IsTableExist",
         [] {
             // There is no result to compare, so every expected text is empty. This row is judged
             // by its log lines, by the unchanged file after a failure and by the leak checks.
             CFMDBTools::createDevCsnTable("t_devcsn");
             return std::string();
         }},
        {"createCorrIDCsnTable", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMDBTools::IsTableExist",
         [] { return code(CFMDBTools::createCorrIDCsnTable("t_corrcsn", false)); }},
        {"needCheckRight", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMDBTools::needCheckRight",
         [] { return code(CFMDBTools::needCheckRight("right_tbl")); }},
        {"initDBIdFromDB", Form::Guard, "33000 100", "33002", "33002", "33002",
         "CFMId2DButil::createTable",
         [] {
             // The fixture's id_tbl row carries Id 100 under the name ID_LISTID, which is where
             // the expected 100 comes from. The map is read only after success, because the
             // subscript would create an entry that was not loaded.
             std::map<Orvofm::FMIDTYPE, Orvofm::SFMID> ids;
             const long rc = Orvofmdb::CFMId2DButil::initDBIdFromDB("id_tbl", ids);
             return rc == Orvofmdb::kFMDBSuccess
                        ? code(rc) + " " + code(ids[Orvofm::ID_LISTID].m_lDBId)
                        : code(rc);
         }},
        {"setDBIdToDB", Form::Guard, "33000", "33002", "33002", "33002",
         "CFMId2DButil::setDBIdToDB",
         [] {
             // 200 differs from the stored 100, so a write that got through in spite of a reported
             // failure would show in fileState().
             Orvofm::SFMID id;
             id.m_lDBId = 200;
             id.m_strName = "ID_LISTID";
             return code(Orvofmdb::CFMId2DButil::setDBIdToDB("id_tbl", Orvofm::ID_LISTID, id));
         }},
        {"getDBId", Form::Guard, "33000 100", "33002", "33002", "33002", "CFMId2DButil::getDBId",
         [] {
             long id = 0;
             const long rc = Orvofmdb::CFMId2DButil::getDBId("id_tbl", Orvofm::ID_LISTID, id);
             return rc == Orvofmdb::kFMDBSuccess ? code(rc) + " " + code(id) : code(rc);
         }},
        {"SAInserterHelper", Form::Void, "0", "-1", "-1", "-2", "SAInserterHelper::execute",
         [] {
             // execute returns nothing, so the outcome is read from getStatus(). With no
             // connection passed in, the helper has to take a pooled one through the guard, which
             // is what brings it into this matrix.
             SAInserterHelper helper;
             helper.setTable("alarm");
             helper.addValue(3L);
             helper.addValue("inserted");
             helper.execute(nullptr);
             return code(helper.getStatus());
         }},
        {"SABulkInserterHelper", Form::Void, "0", "-1", "-1", "-2", "SABulkInserterHelper::execute",
         [] {
             // The helper is given the addresses of these vectors, so they must live until execute
             // has run. Each holds two entries, matching the row count of 2 passed below.
             std::vector<int> ids{4, 5};
             std::vector<std::string> texts{"batch", "batch"};
             SABulkInserterHelper helper;
             helper.setTable("alarm");
             helper.addBuffer(&ids);
             helper.addBuffer(&texts);
             helper.execute(2, nullptr, {});
             return code(helper.getStatus());
         }},
    };
    return all;
}

// NoConfiguration, PoolExhausted and DeadConnection stop an operation at its connection guard; the
// three after them let the guard pass and fail the statement. None is the control run that proves
// the success column.
enum class Trouble {
    None,
    NoConfiguration,
    PoolExhausted,
    DeadConnection,
    Native3621,
    EngineError,
    EngineRollback
};

// The text becomes the second part of the test's name, so it must keep to characters allowed
// there. The switch has no default, which lets a compiler warn about an enumerator without a name.
const char* troubleName(Trouble trouble) {
    switch (trouble) {
        case Trouble::None:
            return "None";
        case Trouble::NoConfiguration:
            return "NoConfiguration";
        case Trouble::PoolExhausted:
            return "PoolExhausted";
        case Trouble::DeadConnection:
            return "DeadConnection";
        case Trouble::Native3621:
            return "Native3621";
        case Trouble::EngineError:
            return "EngineError";
        case Trouble::EngineRollback:
            return "EngineRollback";
    }
    return "";
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Trouble. Failure messages then show PoolExhausted and not a bare number.
void PrintTo(Trouble trouble, std::ostream* out) {
    *out << troubleName(trouble);
}

// The guard's lines of a form: failed initialisation, exception while taking the connection,
// and the function-name text of its "dberr:" line.
std::string initFailureLine(const Operation& op) {
    switch (op.m_eForm) {
        case Form::Guard:
            return "FMDB_CONNECTION_GUARD Get database connection fail!";
        case Form::GetDb:
            return "FMDB_GET_DB_CONNECTION_AND_GUARD init database connection fail !";
        case Form::Void:
            // This form puts the operation's own label in front with no space after the colon; the
            // other two forms log a fixed text that does not name the operation.
            return std::string(op.m_pLabel) +
                   ":FMDB_CONNECTION_GUARD_ERR_RETURN_VOID get database connection fail!";
    }
    return "";
}
std::string exceptionLine(const Operation& op) {
    switch (op.m_eForm) {
        case Form::Guard:
            return "Get database connection throw SAException!";
        case Form::GetDb:
            return "Get database throw SAException!";
        case Form::Void:
            return std::string(op.m_pLabel) + ": get database throw SAException!";
    }
    return "";
}
// When no connection can be taken, the Guard and GetDb forms log the database error under the
// guard's name, not the operation's. Only the Void form uses the operation's label for both.
std::string guardLabel(const Operation& op) {
    switch (op.m_eForm) {
        case Form::Guard:
            return "FMDB_CONNECTION_GUARD";
        case Form::GetDb:
            return "FMDB_GET_DB_CONNECTION_AND_GUARD";
        case Form::Void:
            return op.m_pLabel;
    }
    return "";
}

using MatrixCase = std::tuple<std::size_t, Trouble>;  // index into operations(), trouble

class FaultMatrixTest : public fmdbtest::ReliabilityFixture,
                        public ::testing::WithParamInterface<MatrixCase> {
protected:
    // One second of waiting for a pooled connection keeps the exhausted cases short.
    fmdbtest::DbConfig makeConfig() const override {
        fmdbtest::DbConfig config;
        config.m_strTimeout = "1";
        config.m_strConnPoolTimeout = "1";
        return config;
    }
    void SetUp() override {
        ReliabilityFixture::SetUp();
        // The scope is held in an optional so that it can start here, after the base is set up,
        // and be ended at a chosen point in TearDown. The library is not initialised in SetUp:
        // arrange or the operation itself opens the pool, which NoConfiguration depends on.
        m_driver.emplace(fmdbtest::TestDriver::install(SA_SQLite_Client));
        // The success texts in operations() rest on these rows: alarm's single row (1, 'first')
        // gives the record count, the minimum and maximum and the field values. Another table
        // whose name begins with alarm would change the getFMDbTables result.
        exec(
            "create table alarm(id integer, text varchar(32));"
            "insert into alarm values(1, 'first');"
            "create index idx_alarm_id on alarm(id);"
            "create table alarm_drop(id integer); insert into alarm_drop values(1);"
            "create view v_alarm as select * from alarm;"
            "create table tbl_cur_alm(id integer);"
            "create table t_fdn_old(id integer);"
            "create table tbl_fdn_mgr(fdnid integer, fdnname varchar(32));"
            "insert into tbl_fdn_mgr values(7, '*');"
            "create table right_tbl(MOid integer); insert into right_tbl values(7);"
            "create table id_tbl(IdType integer, Id integer, Timer integer, Name varchar(32));"
            "insert into id_tbl values(1, 100, 5, 'ID_LISTID');");
    }
    // Undoes SetUp in reverse. Holders still present, as when a test ends before clearTrouble,
    // must give their connections back before the base is torn down, and the driver is taken out
    // last.
    void TearDown() override {
        m_vecHolders.clear();
        ReliabilityFixture::TearDown();
        m_driver.reset();
    }

    // Usable only between SetUp and TearDown, while m_driver holds a value.
    fmdbtest::TestDriver& driver() { return m_driver->driver(); }

    // What the file holds: its schema and its rows.
    std::vector<std::string> fileState() const {
        // Schema entries come first and cover tables, indexes and views, so an object created or
        // dropped by a failed operation shows up even if it has no rows.
        std::vector<std::string> state =
            queryRows("select type, name from sqlite_master order by name");
        for (const std::string& table :
             queryRows("select name from sqlite_master where type = 'table' order by name")) {
            // Each row is prefixed with its table, for example "alarm_drop: 1". Sorting by the
            // first column gives a fixed order here because the fixture puts at most one row in a
            // table; rows that tie on that column could come in any order.
            for (const std::string& row : queryRows("select * from " + table + " order by 1"))
                state.push_back(table + ": " + row);
        }
        return state;
    }

    // Opens the pool with a guarded call of the library's own, as the first operation would.
    OrvoDBConnPool* openPool() {
        // Must run before any fault is injected, since this call goes through the guard and the
        // engine like the operations under test.
        EXPECT_TRUE(CFMDBTools::IsTableExist("alarm"));
        return CDBMaintain::instance()->GetDBPool();
    }

    // Sets up the trouble before the operation runs.
    void arrange(Trouble trouble) {
        // Operations reach the engine by different calls, so the same error is put on all three
        // points, and on every call, not just one. Whichever of them an operation uses first then
        // fails.
        const auto failEngine = [this](int nativeCode, const char* text, bool rollsBack) {
            for (FaultPoint point :
                 {FaultPoint::Execute, FaultPoint::InsertBatch, FaultPoint::Describe}) {
                Fault fault = Fault::at(point).always().error(nativeCode, text);
                // Called on the named fault before it is handed to the driver; a later change
                // would come too late for the injection.
                if (rollsBack)
                    fault.rollsBack();
                driver().inject(fault);
            }
        };
        switch (trouble) {
            case Trouble::None:
                break;
            case Trouble::NoConfiguration:
                // The pool is deliberately left unopened, unlike in the failures below: the
                // operation's own initialisation has to be what meets the empty configuration.
                writeConfigText("");
                break;
            case Trouble::PoolExhausted: {
                OrvoDBConnPool* pool = openPool();
                // Takes connections until an attempt yields no transaction, so the pool's size
                // need not be known here. The failed last attempt is discarded; the successful
                // ones are kept in m_vecHolders and hold the pool empty during the operation.
                while (true) {
                    auto holder = std::make_unique<FMAutoTransaction>(pool, 1);
                    if (holder->getTrans() == nullptr)
                        break;
                    m_vecHolders.push_back(std::move(holder));
                }
                break;
            }
            case Trouble::DeadConnection:
                // The order matters: the pool needs live connections first, then they are killed,
                // and only then is connecting made to fail. With the Connect fault in place
                // earlier, openPool itself could not succeed.
                openPool();
                driver().killConnections();
                driver().inject(Fault::at(FaultPoint::Connect)
                                    .always()
                                    .error(14, "unable to open database file"));
                break;
            case Trouble::Native3621:
                // With the pool already open and sound, the guard passes and the operation's own
                // statement is the first thing to fail. The same holds for the two cases below.
                openPool();
                failEngine(3621, "deadlock victim", false);
                break;
            case Trouble::EngineError:
                openPool();
                failEngine(1, "injected engine error", false);
                break;
            case Trouble::EngineRollback:
                openPool();
                failEngine(13, "database or disk is full", true);
                break;
        }
    }

    // Takes the trouble away again.
    void clearTrouble() {
        // Undoes every kind of trouble without asking which one was arranged; the configuration is
        // written back even if it was never emptied.
        m_vecHolders.clear();
        driver().clearFaults();
        writeConfig(config());
    }

    static long threadCount() {
        Orvofmdb::SFMLimitSingle record;
        // A thread without a record counts as zero, so a removed record and one counted down to
        // zero both pass as counted out.
        if (!Orvofmdb::CFMThreadLimitSingle::GetThreadRecord(fmos::currentThreadId(), record))
            return 0;
        return record.m_lCount;
    }

    static int dbErrors(const fmdbtest::TraceCapture& capture, const std::string& label,
                        const std::string& part) {
        int found = 0;
        for (const std::string& text : capture.texts(5, 16)) {
            // rfind with position 0 tests only the start of the text, so the label must follow the
            // fixed prefix directly. The whole condition is a bool and adds 1 or 0.
            found += text.rfind("dberr:Call Function:" + label, 0) == 0 &&
                     text.find(part) != std::string::npos;
        }
        return found;
    }

    std::optional<fmdbtest::TestDriver::Scope> m_driver;
    // Declared after m_driver, so that it is destroyed first should TearDown not have emptied it.
    std::vector<std::unique_ptr<FMAutoTransaction>> m_vecHolders;
};

TEST_P(FaultMatrixTest, GivesItsDocumentedResultAndLinesAndLeaksNothing) {
    const Operation& op = operations()[std::get<0>(GetParam())];
    const Trouble trouble = std::get<1>(GetParam());
    // Taken before arrange, so the later comparison covers the trouble's own setup as well as the
    // operation.
    const std::vector<std::string> before = fileState();

    arrange(trouble);
    OrvoDBConnPool* pool = CDBMaintain::instance()->GetDBPool();
    // Read after arrange, because the holders of PoolExhausted are in use on purpose and form the
    // baseline there. Without a pool yet, the baseline is 0.
    const unsigned int inUseBefore = pool != nullptr ? pool->getCurrentTransCount() : 0;
    // Starts only now, so that lines logged while the trouble was arranged, such as by the last
    // failed holder, cannot satisfy the checks below.
    fmdbtest::TraceCapture capture;
    const std::string result = op.m_run();

    switch (trouble) {
        case Trouble::None:
            EXPECT_EQ(result, op.m_pSuccess) << capture.dump();
            break;
        case Trouble::NoConfiguration:
            EXPECT_EQ(result, op.m_pGuardFailure);
            EXPECT_TRUE(capture.has(5, 16, initFailureLine(op))) << capture.dump();
            break;
        case Trouble::PoolExhausted:
        case Trouble::DeadConnection:
            EXPECT_EQ(result, op.m_pGuardFailure);
            EXPECT_TRUE(capture.has(5, 16, exceptionLine(op))) << capture.dump();
            // At least one, not exactly one: an operation may run several guarded steps, each
            // logging its own failure.
            EXPECT_GE(dbErrors(capture, guardLabel(op), "not enough connections."), 1)
                << capture.dump();
            if (trouble == Trouble::DeadConnection) {
                // The pool error says only that no connection was to be had; this line shows that
                // the refused reopening was the cause.
                EXPECT_TRUE(capture.hasContaining(5, 88, "unable to open database file"))
                    << capture.dump();
            }
            break;
        case Trouble::Native3621:
            EXPECT_EQ(result, op.m_pNative3621);
            EXPECT_GE(dbErrors(capture, op.m_pLabel, "NativeCode:3621"), 1) << capture.dump();
            break;
        case Trouble::EngineError:
            EXPECT_EQ(result, op.m_pBodyFailure);
            // The semicolon ends the number: without it "NativeCode:1" would also be found in a
            // line with code 13 or 14.
            EXPECT_GE(dbErrors(capture, op.m_pLabel, "NativeCode:1;"), 1) << capture.dump();
            break;
        case Trouble::EngineRollback:
            EXPECT_EQ(result, op.m_pBodyFailure);
            EXPECT_GE(dbErrors(capture, op.m_pLabel, "NativeCode:13;"), 1) << capture.dump();
            break;
    }

    // Nothing leaked: no pooled connection kept, the thread counted out.
    if (OrvoDBConnPool* now = CDBMaintain::instance()->GetDBPool()) {
        // If the operation itself opened the pool, there were no holders before and nothing may be
        // in use now. If the pool is the same one, its count must be back at the baseline, which
        // for PoolExhausted still includes the holders.
        EXPECT_EQ(now->getCurrentTransCount(), now == pool ? inUseBefore : 0u);
    }
    EXPECT_EQ(threadCount(), 0);
    // A successful operation may well have changed the file, so the comparison below applies to
    // failures only.
    if (trouble == Trouble::None)
        return;
    // A failure changed nothing, and once the trouble is gone the library works again.
    EXPECT_EQ(fileState(), before);
    // Comes after the file comparison, so that nothing done during recovery can affect it.
    clearTrouble();
    EXPECT_TRUE(CFMDBTools::IsTableExist("alarm")) << capture.dump();
    // The holders are gone by now, so the expected count is zero for every trouble and no longer
    // the baseline.
    EXPECT_EQ(CDBMaintain::instance()->GetDBPool()->getCurrentTransCount(), 0u);
}

// Pairs every operation with every trouble, all seven troubles of index 0 first, then those of
// index 1. A row added to operations() is therefore covered without a change here.
std::vector<MatrixCase> allCases() {
    std::vector<MatrixCase> cases;
    for (std::size_t op = 0; op < operations().size(); ++op) {
        // The list is written by hand: a new enumerator runs only once it is added here, and it
        // also needs its case in troubleName, arrange and the test's switch.
        for (Trouble trouble : {Trouble::None, Trouble::NoConfiguration, Trouble::PoolExhausted,
                                Trouble::DeadConnection, Trouble::Native3621, Trouble::EngineError,
                                Trouble::EngineRollback}) {
            cases.emplace_back(op, trouble);
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrixTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                             // Gives names such as ExecuteSQL_PoolExhausted, which can be used in
                             // a filter to run one pair, or all troubles of one operation.
                             return std::string(operations()[std::get<0>(info.param)].m_pName) +
                                    "_" + troubleName(std::get<1>(info.param));
                         });

}  // namespace
