// Table and index definition of CFMDBTools: CreateTable, DropTable, CreateIndex, DropIndex and
// the sequence-table composite createTable.
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SAList.h"

namespace Orvofmdb {
namespace {

// The data source of the maintainer the guard holds.
SADataSource* dataSource(const CFMConnectionGuard& guard) {
    return guard.maintainer()->GetDatabaseRef();
}

}  // namespace

long CFMDBTools::CreateTable(SATableSchema& schema) {
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        dataSource(guard)->CreateTable(schema, guard.ptr());
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::CreateTable");
        return kFMDBFailure;
    }
}

long CFMDBTools::DropTable(const std::string& tableName) {
    if (tableName.empty()) {
        FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::DropTable, table is empty");
        return kFMDBSuccess;
    }
    // The coded check, so that a check that could not be answered is not taken for an absent
    // table (which would report a drop that never happened); it has logged its own failure.
    bool exists = false;
    if (IsTableExist(tableName, exists) != kFMDBSuccess)
        return kFMDBFailure;
    if (!exists) {
        FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::DropTable, table is not exist: %s", tableName.c_str());
        return kFMDBSuccess;
    }
    // Emptied first; the drop goes ahead whether or not that worked.
    truncateTable(tableName);

    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        dataSource(guard)->DropTable(tableName.c_str(), guard.ptr());
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::DropTable");
        return kFMDBFailure;
    }
}

long CFMDBTools::CreateIndex(const std::string& tableName, const std::string& indexName,
                             const std::list<std::string>& columns, bool flag1, bool flag2) {
    try {
        SAArrayList<SAString> columnArray(static_cast<int>(columns.size()));
        for (const std::string& column : columns)
            columnArray.Append(SAString(column));

        CFMConnectionGuard guard(FMDB_GET_DB_CONNECTION_AND_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBGuardFailure;
        // The data source takes the index name first.
        dataSource(guard)->CreateIndex(indexName.c_str(), tableName.c_str(), &columnArray, flag1,
                                       flag2, guard.ptr());
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::CreateIndex");
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::CreateIndex fail,table:%s, strIndexName:%s", tableName.c_str(),
                   indexName.c_str());
        return kFMDBFailure;
    }
}

long CFMDBTools::DropIndex(const std::string& tableName, const std::string& indexName) {
    try {
        CFMConnectionGuard guard(FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
        if (!guard)
            return kFMDBFailure;
        dataSource(guard)->DropIndex(indexName.c_str(), tableName.c_str(), guard.ptr());
        return kFMDBSuccess;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::DropIndex");
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                   "DropIndex failed, tableName=%s, IndexName=%s", tableName.c_str(),
                   indexName.c_str());
        return kFMDBFailure;
    }
}

long CFMDBTools::createTable(const std::string& tableName, const std::string& indexName) {
    try {
        if (IsTableExist(tableName)) {
            FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB, "table exists,drop it %s",
                       tableName.c_str());
            DropTable(tableName);
        }

        SATableSchema schema;
        schema.SetTableName(tableName.c_str());
        AddLongColumn(schema, "Csn", false);
        // A failed step has logged its own failure. The index is attempted all the same, and
        // the first failure is what the caller gets: a table that could not be made is not
        // reported as made.
        const long tableResult = CreateTable(schema);

        const std::list<std::string> indexColumns{"Csn"};
        const long indexResult = CreateIndex(tableName, indexName, indexColumns, true, false);
        return tableResult != kFMDBSuccess ? tableResult : indexResult;
    } catch (SAException& e) {
        showDBErrMsg(e, "CFMDBTools::createTable");
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, "create table %s failed.",
                   tableName.c_str());
        return kFMDBFailure;
    }
}

}  // namespace Orvofmdb
