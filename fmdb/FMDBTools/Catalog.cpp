// The table catalog and truncation of CFMDBTools: getDbTableSqlCondition, getFMDbTables (and its
// form for names as stored) and truncateTable.
#include <cctype>
#include <list>
#include <string>

#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMDBTools/SqlNames.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/host/OrvoCommonUtils.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAConnection.h"

namespace Orvofmdb {
namespace {

std::string upperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Runs the catalog statement on connection and appends the names it lists to names.
void appendTableNames(SAConnection& connection, const std::string& statement,
                      std::list<std::string>& names) {
    SACommand command;
    command.setConnection(&connection);
    command.setCommandText(statement.c_str(), SA_CmdUnknown);
    command.Execute();
    if (command.isResultSet()) {
        while (command.FetchNext())
            names.push_back(command.Field(1).asString().str());
    }
}

// getFMDbTables; with asStored also the names matching pattern in the case the engine stores
// unquoted identifiers in, on the same connection.
long listTables(std::list<std::string>& names, const std::string& pattern, bool asStored) {
    std::string statement;
    if (CFMDBTools::getDbTableSqlCondition(pattern, statement) != kFMDBSuccess) {
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::getFMDbTables getSqlCondition return fail ");
        return kFMDBFailure;
    }

    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBGuardFailure;
        appendTableNames(*guard.ptr(), statement, names);
        if (asStored) {
            // The pattern in the case of the names as stored. A statement equal to the first
            // (the engine keeps the case, or Oracle's pattern is upper-cased anyway) is not run
            // again.
            const std::string stored = guard->unquotedIdentifierCase(pattern).str();
            std::string storedStatement;
            if (CFMDBTools::getDbTableSqlCondition(stored, storedStatement) == kFMDBSuccess &&
                storedStatement != statement)
                appendTableNames(*guard.ptr(), storedStatement, names);
        }
        return kFMDBSuccess;
    } catch (SAException& e) {
        CFMDBTools::showDBErrMsg(e, "FmIDMapMgr::getFMDbTables");
        return kFMDBFailure;
    }
}

}  // namespace

long CFMDBTools::getDbTableSqlCondition(const std::string& pattern, std::string& statement) {
    std::string catalogTable;
    std::string nameColumn;
    std::string condition;
    std::string namePattern = pattern;

    const CDBMaintainHold maintainer;
    if (maintainer->getDBType() == SA_Oracle_Client) {
        SADataSource* database = maintainer->GetDatabaseRef();
        if (database == nullptr) {
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "FmIDMapMgr::getFMDbTables GetDatabaseRef return NULL ");
            return kFMDBFailure;
        }
        const std::string owner = upperCase(database->GetDBName().str());
        namePattern = upperCase(namePattern);
        catalogTable = "all_tables";
        nameColumn = "TABLE_NAME";
        condition = "OWNER = '" + owner + "'";
    } else {
        catalogTable = "sysobjects";
        nameColumn = "name";
        condition = " type = 'U' ";
    }

    // The pattern is the caller's text inside a quoted literal: its quotes are doubled so that
    // it stays one literal (a pattern without quotes is unchanged).
    statement = " select " + nameColumn + " from " + catalogTable + " where " + condition +
                " and " + nameColumn + " like '" +
                OrvoCommonUtils::transDBUpdateString(namePattern) + "' escape('/')";
    return kFMDBSuccess;
}

long CFMDBTools::getFMDbTables(std::list<std::string>& names, const std::string& pattern) {
    return listTables(names, pattern, false);
}

long CFMDBTools::getFMDbTablesAsStored(std::list<std::string>& names, const std::string& pattern) {
    return listTables(names, pattern, true);
}

long CFMDBTools::truncateTable(const std::string& tableName) {
    try {
        // The name follows "truncate table" unquoted: anything but a plain name is refused
        // before a connection is taken.
        requirePlainSqlName("table", tableName);
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        SACommand command(guard.ptr(), SAString(), SA_CmdUnknown);
        command.setCommandText(("truncate table " + tableName).c_str(), SA_CmdUnknown);
        command.Execute();
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBUtil::truncateTable:  " + tableName);
        return kFMDBFailure;
    }
}

}  // namespace Orvofmdb
