// The column factories of CFMDBTools and the appenders that add their columns to a schema.
#include "fmdb/FMDBTools/CFMDBTools.h"
#include "fmdb/FMDBTools/ColumnTypes.h"
#include "fmdb/common/FMDBTrace.h"
#include "fmdb/db_maintain/CDBMaintain.h"

namespace Orvofmdb {
namespace {

// Builds one column; any exception while building it is logged with failureText (a format
// holding one %s for the name) and answered with a default column.
SAColumn makeColumn(EFMColumnKind kind, const std::string& name, unsigned int size, bool flag,
                    const char* failureText) {
    try {
        // The hold is a temporary that lasts only for this statement, so the client type is read
        // afresh for each column. The lookup sits inside the try, so an exception from it also
        // ends in the default column.
        const SAClient_t client = CDBMaintainHold()->getDBType();
        SAColumn column;
        column.m_bFlag = flag;
        // Starting from a default SAColumn matters here: setColumnType writes the scale only for
        // Decimal and for Long on Oracle, and every other kind keeps the default scale.
        setColumnType(column, kind, client, size);
        column.m_strName = name;
        return column;
    } catch (...) {
        // failureText serves as the format itself, so it must hold exactly one %s, which takes the
        // name.
        FMDB_TRACE(Orvocommon::TRACE_ERROR, FMDB_TRACE_MODULE_FMDB, failureText, name.c_str());
        // The default column carries neither the requested name nor the flag, and the trace line
        // is the only sign of the failure.
        return SAColumn();
    }
}

}  // namespace

// The failure texts are the ones these factories have always logged, including the three that
// name long2Decimal.

SAColumn CFMDBTools::long2Decimal(const std::string& name, bool flag) {
    // The 0 is a filler that setColumnType ignores for Long: the stored size is 10 on Oracle and
    // -1 elsewhere.
    return makeColumn(EFMColumnKind::Long, name, 0, flag, "long2Decimal failed, strColumnName=%s");
}

SAColumn CFMDBTools::ShortColumn(const std::string& name, bool flag) {
    return makeColumn(EFMColumnKind::Short, name, 0, flag, "long2Decimal failed, strColumnName=%s");
}

SAColumn CFMDBTools::StringColumn(const std::string& name, unsigned int length, bool flag) {
    // The length is cast to int before it is stored, so it should stay within int's range. A
    // length of 64 gives size 64 on every client; only the type code changes on client 3.
    return makeColumn(EFMColumnKind::String, name, length, flag,
                      "long2Decimal failed, strColumnName=%s");
}

SAColumn CFMDBTools::ClobColumn(const std::string& name, unsigned int length, bool flag) {
    return makeColumn(EFMColumnKind::Clob, name, length, flag,
                      "ClobColumn failed, strColumnName=%s");
}

SAColumn CFMDBTools::TextColumn(const std::string& name, unsigned int length, bool flag) {
    return makeColumn(EFMColumnKind::Text, name, length, flag,
                      "text2CLOB failed, strColumnName=%s");
}

SAColumn CFMDBTools::VarcharColumn(const std::string& name, unsigned int length, bool flag) {
    return makeColumn(EFMColumnKind::Varchar, name, length, flag,
                      "long2Decimal failed, strColumnName=%s");
}

SAColumn CFMDBTools::DecimalColumn(const std::string& name, unsigned int precision, bool flag) {
    // The precision becomes the size and the scale is fixed at 0, so the column holds whole
    // numbers. A precision of 10 gives the same type, size and scale as long2Decimal does on
    // Oracle.
    return makeColumn(EFMColumnKind::Decimal, name, precision, flag,
                      "DecimalColumn failed, strColumnName=%s");
}

void CFMDBTools::AddLongColumn(SATableSchema& schema, const std::string& name, bool flag) {
    // The factory catches its own exceptions, so after a failure this still appends one column,
    // the default one. The same holds for the other appenders.
    schema.AppendColumn(long2Decimal(name, flag));
}

void CFMDBTools::AddShortColumn(SATableSchema& schema, const std::string& name, bool flag) {
    schema.AppendColumn(ShortColumn(name, flag));
}

void CFMDBTools::AddStringColumn(SATableSchema& schema, const std::string& name,
                                 unsigned int length, bool flag) {
    schema.AppendColumn(StringColumn(name, length, flag));
}

void CFMDBTools::AddClobColumn(SATableSchema& schema, const std::string& name, unsigned int length,
                               bool flag) {
    schema.AppendColumn(ClobColumn(name, length, flag));
}

void CFMDBTools::AddTextColumn(SATableSchema& schema, const std::string& name, unsigned int length,
                               bool flag) {
    schema.AppendColumn(TextColumn(name, length, flag));
}

void CFMDBTools::AddVarcharColumn(SATableSchema& schema, const std::string& name,
                                  unsigned int length, bool flag) {
    schema.AppendColumn(VarcharColumn(name, length, flag));
}

void CFMDBTools::AddDecimalColumn(SATableSchema& schema, const std::string& name,
                                  unsigned int precision, bool flag) {
    schema.AppendColumn(DecimalColumn(name, precision, flag));
}

}  // namespace Orvofmdb
