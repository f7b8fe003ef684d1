// Table metadata and value queries of CFMDBTools: row counts, column names (two ways), the
// minimum and maximum of a column, and one column of a query as a list.
#include <sstream>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/platform/host/FuncTraceWrapper.h"
#include "fmdb/platform/sqlapi/SACommand.h"

namespace Orvofmdb {
namespace {

// Runs statement under FMDB_CONNECTION_GUARD (counted for the caller's line) and appends the
// field column of each row, read by read, to values. The field is looked up at the first row,
// so a query without rows needs no such field. The caller catches.
template <typename Value, typename Read>
long appendFieldValues(long line, const std::string& statement, const std::string& column,
                       std::list<Value>& values, Read read) {
    // A guard without a connection ends the call before values is touched.
    CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, line);
    if (!guard)
        return kFMDBFailure;
    SACommand command(guard.ptr(), statement, SA_CmdUnknown);
    // Asks for rows in batches, which saves round trips on long results.
    command.setOption("PreFetchRows", 200);
    command.Execute();
    if (command.isResultSet()) {
        // Looked up once and kept, since the same field object shows the new value after each
        // FetchNext.
        SAField* field = nullptr;
        while (command.FetchNext()) {
            if (field == nullptr)
                field = &command.Field(column);
            // Values are added behind what the list already holds; nothing is cleared. If the
            // third fetch throws, the first two values stay in the list although the caller
            // reports failure.
            values.push_back(read(*field));
        }
    }
    return kFMDBSuccess;
}

// Fetches to the end of the current result set.
void skipResultSet(SACommand& command) {
    // The call that returns false also ends this set, so the next FetchNext reads from the
    // following one. getTableFieldNames depends on that to step through its sets.
    while (command.FetchNext()) {
    }
}

}  // namespace

// The condition is appended as it stands and must bring its own keyword: table t with "where
// devid=3" gives "... from t where devid=3", and an empty condition counts all rows. On failure
// count is 0, so only the result code tells an empty table from a failed query.
int CFMDBTools::getRecordCountOfTable(const std::string& table, unsigned int& count,
                                      const std::string& condition) {
    count = 0;
    const std::string statement = "select count(*) as RecordCount from " + table + " " + condition;
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        SACommand command(guard.ptr(), statement, SA_CmdUnknown);
        command.Execute();
        if (command.isResultSet() && command.FetchNext())
            count = static_cast<unsigned int>(command.Field(1).asLong());
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::getRecordCountOfTable");
        return kFMDBFailure;
    }
}

// A missing connection returns kFMDBGuardFailure and a database error kFMDBFailure. An error
// during the fetch leaves the names read so far in the list.
int CFMDBTools::getTableFieldNames(const std::string& table, std::list<std::string>& names) {
    names.clear();
    // The table is passed to the procedure as a quoted string, which lets a qualified name such as
    // owner.table through as one argument.
    const std::string statement = "sp_help '" + table + "'";
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBGuardFailure;
        SACommand command(guard.ptr(), statement, SA_CmdUnknown);
        command.Execute();
        if (command.isResultSet()) {
            // The table summary, then the columns, then three sets of no use here.
            skipResultSet(command);
            // Must follow the skip above: the column names are in the second set, and reading the
            // first one here would look for Column_name in the table summary.
            while (command.FetchNext())
                names.push_back(command.Field("Column_name").asString().str());
            // Reads the remaining sets to their end, so that none of these rows is pending when
            // the connection goes back.
            for (int set = 0; set < 3; ++set)
                skipResultSet(command);
        }
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::getTableFieldNames");
        return kFMDBFailure;
    }
}

// The maximum comes before the minimum in the parameters but after it in the select. Both are
// long, so swapped arguments still compile. Neither is written when the query fails.
int CFMDBTools::getTableMinMaxFieldValue(const std::string& table, const std::string& column,
                                         long& maximum, long& minimum) {
    std::ostringstream statement;
    statement << " select min(" << column << "), max(" << column << ") from " << table;
    try {
        CFMConnectionGuard guard(FMDB_GET_DB_CONNECTION_AND_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBGuardFailure;
        SACommand command(guard.ptr(), statement.str(), SA_CmdUnknown);
        command.Execute();
        if (command.isResultSet() && command.FetchNext()) {
            // Fields count from 1 in select order: for the values 3, 7 and 12, field 1 is 3 and
            // field 2 is 12. An empty table still yields one row, with both fields null.
            minimum = command.Field(1).asLong();
            maximum = command.Field(2).asLong();
        }
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::getTableMinMaxFieldValue");
        return kFMDBFailure;
    }
}

// Reads the names from the description of an empty result instead of from sp_help, so there is a
// single set and nothing to skip.
int CFMDBTools::getFieldNameFromDB(const std::string& table, std::list<std::string>& names) {
    FuncTraceWrapper trace(FMDB_TRACE_MODULE_FMDB, "CFMDBTools::getFieldNameFromDB");
    names.clear();
    const std::string statement = "select * from " + table + " where 1=0";
    try {
        {
            // The inner block ends the guard's life early: the connection is given back before the
            // size is logged.
            CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
            if (!guard)
                return kFMDBFailure;
            SACommand command(guard.ptr(), statement, SA_CmdUnknown);
            command.Execute();
            // The columns are known once the statement has run, so no fetch is needed. Field
            // numbers start at 1, which is why the loop includes the last one.
            const int fields = command.FieldCount();
            for (int i = 1; i <= fields; ++i) {
                const SAString& name = command.Field(i).Name();
                FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                           "CFMDBTools::getFieldNameFromDB, fieldname_list content [%s]",
                           name.GetMultiByteChars());
                names.push_back(name.str());
            }
        }
        FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::getFieldNameFromDB, fieldname_list size [%d]",
                   static_cast<int>(names.size()));
        return kFMDBSuccess;
    } catch (SAException& e) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::getFieldNameFromDB, catch exception, the table name is %s.",
                   table.c_str());
        showDBErrMsg(e, "getFieldNameFromDB");
        return kFMDBFailure;
    }
}

long CFMDBTools::getFieldValueList(const std::string& statement, const std::string& column,
                                   std::list<long>& values) {
    try {
        // Passing __LINE__ from here makes the limiter count this overload apart from the string
        // one, though both share the helper's guard.
        return appendFieldValues(__LINE__, statement, column, values,
                                 [](const SAField& field) { return field.asLong(); });
    } catch (SAException& e) {
        showDBErrMsg(e, "CCorRuleLog::getFieldValueList.");
        return kFMDBFailure;
    }
}

long CFMDBTools::getFieldValueList(const std::string& statement, const std::string& column,
                                   std::list<std::string>& values) {
    try {
        // Same path as the long overload; only the lambda that reads the field differs.
        return appendFieldValues(__LINE__, statement, column, values,
                                 [](const SAField& field) { return field.asString().str(); });
    } catch (SAException& e) {
        showDBErrMsg(e, "CCorRuleLog::loadInnerCorRuleFromDB.");
        return kFMDBFailure;
    }
}

}  // namespace Orvofmdb
