// Views and temporary tables of CFMDBTools: dropView, createCurAlmTableView, initTempTable and
// dropTempTable.
#include <algorithm>
#include <string>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMDBTools/LibraryTables.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"
#include "fmdb/platform/sqlapi/SACommand.h"

namespace Orvofmdb {
namespace {

// Ids a batch of initTempTable at most.
constexpr int kTempTableBatchRows = 1000;

// The name patterns of the temporary tables that dropTempTable removes.
constexpr const char* kTempTablePatterns[] = {"t/_fdn/_%", "t/_Nefdn/_%"};

// Runs text on command and closes it.
void executeAndClose(SACommand& command, const std::string& text) {
    command.setCommandText(text.c_str(), SA_CmdUnknown);
    command.Execute();
    command.Close();
}

// Sends ids as rows of table on command, in batches of batchRows, inside one transaction on
// connection: either all the ids reach the table or none. The caller catches.
void fillTempTable(SAConnection& connection, SACommand& command, const std::set<long>& ids,
                   const std::string& table) {
    const int batchRows = static_cast<int>(std::min<std::size_t>(kTempTableBatchRows, ids.size()));
    connection.BeginTrans();
    try {
        command.SetExecBatch(true);
        command.SetTable(table.c_str());
        command.SetBatchMaxRowCount(batchRows);
        int rows = 0;
        for (long id : ids) {
            command.ParamByIndex(0).setAsLong() = id;
            command.EndRow();
            if (++rows == batchRows) {
                command.Execute(rows);
                rows = 0;
            }
        }
        if (rows > 0)
            command.Execute(rows);
        command.SetExecBatch(false);
        connection.Commit();
    } catch (SAException&) {
        try {
            connection.Rollback();
        } catch (SAException&) {
            // The pool rolls back what is still open when the connection goes back.
        }
        throw;
    }
}

}  // namespace

bool CFMDBTools::dropView(const std::string& view) {
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return false;
        // The name is the caller's identifier, dropped as written unquoted: the catalog is asked
        // for it in the case the engine stores such a name in. Inside the literal its quotes are
        // doubled so that the literal stays one.
        const std::string stored = guard->unquotedIdentifierCase(view).str();
        SAString statement;
        statement.Format(
            "if exists (select * from sysobjects where name = '%s' and type = 'V') drop VIEW %s ",
            OrvoCommonUtils::transDBUpdateString(stored).c_str(), view.c_str());
        SACommand command(guard.ptr(), statement, SA_CmdUnknown);
        command.Execute();
        return true;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::dropView");
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "drop View exception, viewName=%s", view.c_str());
        return false;
    }
}

long CFMDBTools::createCurAlmTableView(const std::string& view) {
    const bool oracle = CDBMaintainHold()->getDBType() == SA_Oracle_Client;
    if (!oracle) {
        // The drop takes a connection of its own; its failure shows in the create.
        dropView(view);
    }
    const std::string text = (oracle ? "CREATE OR REPLACE VIEW " : "CREATE VIEW ") + view +
                             " AS select * from " + kCurAlmTable;
    FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB, "createCurAlmTableView ,sql:%s",
               text.c_str());
    try {
        {
            CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
            if (!guard)
                return kFMDBFailure;
            SACommand command;
            command.setConnection(guard.ptr());
            command.setCommandText(text.c_str(), SA_CmdUnknown);
            command.Execute();
        }
        FMDB_TRACE(Orvocommon::TRACE_INFO, FMDB_TRACE_MODULE_FMDB,
                   "createCurAlmTableView ,create view %s success", view.c_str());
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "createCurAlmTableView");
        return kFMDBFailure;
    }
}

bool CFMDBTools::initTempTable(const std::set<long>& ids, const std::string& table) {
    if (IsTableExist(table))
        DropTable(table);
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return false;
        SACommand command;
        command.setConnection(guard.ptr());

        const std::string create = "create table " + table + "(id int)";
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::initTempTable create strSql: %s", create.c_str());
        executeAndClose(command, create);
        // The index is named after the table; it is there before the rows come.
        executeAndClose(command, "create index " + table + "index  on " + table + "(id)");

        fillTempTable(*guard.ptr(), command, ids, table);
        return true;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::initTempTable ");
        return false;
    }
}

long CFMDBTools::dropTempTable() {
    for (const char* pattern : kTempTablePatterns) {
        // Each listing and each drop takes its own connection and logs its own failure.
        std::list<std::string> names;
        getFMDbTablesAsStored(names, pattern);
        for (const std::string& name : names)
            DropTable(name);
    }
    return kFMDBSuccess;
}

}  // namespace Orvofmdb
