// Parameter values on either engine: a text holding a NUL byte matches nothing it is not, a real
// number is stored as the number bound, and the server's errors about a value do not show it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEngine.h"

namespace {

// The server's SQLSTATE as the driver packs it into the native code.
int sqlstate(const char* state) {
    int code = 0;
    for (int i = 0; i < 5; ++i)
        code |= ((state[i] - '0') & 0x3F) << (6 * i);
    return code;
}

class ParameterValuesTest : public fmdbtest::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_pConn = openConnection();
    }
    void TearDown() override {
        m_pConn.reset();
        DbFixture::TearDown();
    }

    SAConnection& conn() { return *m_pConn; }

    std::unique_ptr<SAConnection> m_pConn;
};

// SQLite compares the whole text and deletes nothing; the server cannot hold the text and
// refuses it, as its COPY does.
TEST_F(ParameterValuesTest, ATextHoldingANulNeverMatchesItsPrefix) {
    exec("create table pn(s varchar(16)); insert into pn values ('ab'), ('abc')");
    const std::string value("ab\0X", 4);
    SACommand remove(&conn(), "delete from pn where s = :s");
    remove.Param("s").setAsString() = SAString(value);
    if (fmdbtest::onPostgreSQL()) {
        try {
            remove.Execute();
            ADD_FAILURE() << "the text was sent";
        } catch (const SAException& e) {
            EXPECT_EQ(e.ErrNativeCode(), sqlstate("22021"));
            EXPECT_EQ(e.ErrText().str().find("ab"), std::string::npos) << e.ErrText().str();
        }
    } else {
        remove.Execute();
        EXPECT_EQ(remove.RowsAffected(), 0);
    }
    EXPECT_EQ(queryInt("select count(*) from pn"), 2);
}

TEST_F(ParameterValuesTest, ARealIsStoredAsTheNumberBound) {
    exec("create table r(k integer, t varchar(40), n numeric, f double precision)");
    // The text kept in a text column, where both engines agree on it.
    const std::pair<double, const char*> values[] = {
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3, nullptr},
        {1e300, nullptr},
        {5e-324, nullptr},
        {123456789.125, "123456789.125"},
        {0.30000000000000004, nullptr},
    };
    SACommand insert(&conn(), "insert into r values (:k, :t, :n, :f)");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        insert.Param("k").setAsLong() = static_cast<long>(i);
        insert.Param("t").setAsDouble() = values[i].first;
        insert.Param("n").setAsDouble() = values[i].first;
        insert.Param("f").setAsDouble() = values[i].first;
        insert.Execute();
    }
    SACommand select(&conn(), "select t, n, f from r where k = :k");
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const auto& [value, text] = values[i];
        SCOPED_TRACE(value);
        select.Param("k").setAsLong() = static_cast<long>(i);
        select.Execute();
        ASSERT_TRUE(select.FetchNext());
        if (text != nullptr) {
            EXPECT_EQ(select.Field(1).asString().str(), text);
        }
        EXPECT_EQ(select.Field(2).asDouble(), value);
        EXPECT_EQ(select.Field(3).asDouble(), value);
    }
}

struct DataErrorCase {
    const char* m_pColumnType;
    std::string m_strValue;
    const char* m_pSqlstate;
    const char* m_pShown;  // the part of the value that must not show
};

TEST_F(ParameterValuesTest, PostgresqlOnlyDataErrorsDoNotShowTheValue) {
    const DataErrorCase cases[] = {
        // The value stands inside the message.
        {"integer", "31415926535897", "22003", "31415926535897"},
        {"double precision", "1e400", "22003", "1e400"},
        // It ends the message, with quotes of its own.
        {"integer", "12\"x\" is ok", "22P02", "is ok"},
        {"date", "2020-13-45", "22008", "2020-13-45"},
        // Bytes that are no UTF-8, shown in hexadecimal.
        {"text", "ok\xc3\x28", "22021", "0xc3"},
    };
    int round = 0;
    for (const DataErrorCase& c : cases) {
        SCOPED_TRACE(c.m_strValue);
        const std::string table = "v" + std::to_string(++round);
        exec("create table " + table + "(x " + c.m_pColumnType + ")");
        SACommand insert(&conn(), ("insert into " + table + " values (:x)").c_str());
        insert.Param("x").setAsString() = SAString(c.m_strValue);
        try {
            insert.Execute();
            ADD_FAILURE() << "the value was taken";
        } catch (const SAException& e) {
            const std::string text = e.ErrText().str();
            EXPECT_EQ(e.ErrNativeCode(), sqlstate(c.m_pSqlstate)) << text;
            EXPECT_EQ(text.find(c.m_pShown), std::string::npos) << text;
            EXPECT_EQ(text.rfind(std::string(c.m_pSqlstate) + ": ", 0), 0u) << text;
        }
    }
}

sqlapi::driver::BoundValue longValue(long long n) {
    sqlapi::driver::BoundValue v;
    v.m_eType = SA_dtLong;
    v.m_llInteger = n;
    return v;
}

sqlapi::driver::BoundValue textValue(const char* text, std::size_t length) {
    sqlapi::driver::BoundValue v;
    v.m_eType = SA_dtString;
    v.m_pText = text;
    v.m_nLength = length;
    return v;
}

// Values handed to Execute in the driver's form go in as given, the parameters keep their own
// for the next Execute(), and a count other than the statement's or batch mode is refused before
// anything runs.
TEST_F(ParameterValuesTest, ExecuteWithValuesBindsThemInPlaceOfTheParameters) {
    exec("create table ev(k integer, t varchar(16))");
    SACommand insert(&conn(), "insert into ev values (:k, :t)");
    insert.Param("k").setAsLong() = 1;
    insert.Param("t").setAsString() = "param";

    // The text's length counts, not a terminator: "given" is bound as "giv".
    const sqlapi::driver::BoundValue row[] = {longValue(2), textValue("given", 3)};
    insert.Execute(row, 2);
    EXPECT_EQ(insert.RowsAffected(), 1);
    EXPECT_FALSE(insert.isResultSet());
    const sqlapi::driver::BoundValue nullRow[] = {longValue(3), sqlapi::driver::BoundValue()};
    insert.Execute(nullRow, 2);
    insert.Execute();

    EXPECT_EQ(queryText("select t from ev where k = 2"), "giv");
    EXPECT_EQ(queryInt("select count(*) from ev where k = 3 and t is null"), 1);
    EXPECT_EQ(queryText("select t from ev where k = 1"), "param");

    EXPECT_THROW(insert.Execute(row, 1), SAException);
    insert.SetExecBatch(true);
    EXPECT_THROW(insert.Execute(row, 2), SAException);
    EXPECT_EQ(queryInt("select count(*) from ev"), 3);
}

}  // namespace
