// Sequence-number tables of CFMDBTools: createDevCsnTable and createCorrIDCsnTable.
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/common/ResultCodes.h"

namespace Orvofmdb {

void CFMDBTools::createDevCsnTable(const std::string& table) {
    if (IsTableExist(table)) {
        FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::createDevCsnTable : table exists");
        return;
    }
    SATableSchema schema;
    schema.SetTableName(table.c_str());
    AddLongColumn(schema, "devid", false);
    AddLongColumn(schema, "devcsn", false);
    schema.AppendOneKey("devid");
    // A failure has been logged by CreateTable; there is no result to carry it.
    CreateTable(schema);
}

long CFMDBTools::createCorrIDCsnTable(const std::string& table, bool truncateIfExists) {
    if (IsTableExist(table)) {
        FMDB_TRACE(Orvocommon::TRACE_DETAIL, FMDB_TRACE_MODULE_FMDB,
                   "CFMDBTools::createCorrIDCsnTable table:%s exists", table.c_str());
        if (!truncateIfExists)
            return kFMDBSuccess;
        if (truncateTable(table) != kFMDBSuccess) {
            FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB,
                       "CFMDBTools::createCorrIDCsnTable createTable:%s truncate temp table Fail!",
                       table.c_str());
            return kFMDBFailure;
        }
        return kFMDBSuccess;
    }
    SATableSchema schema;
    schema.SetTableName(table.c_str());
    AddLongColumn(schema, "Csn", false);
    schema.AppendOneKey("Csn");
    // CreateTable has logged a failure; the caller gets it too, so that a table that could not
    // be made is not reported as made.
    return CreateTable(schema);
}

}  // namespace Orvofmdb
