// SATableSchema: a table to create: its name, its columns in call order and its key columns.
#pragma once

#include <vector>

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

class SQLAPI_EXPORT SATableSchema {
public:
    SATableSchema() = default;

    void SetTableName(const SAString& name) { m_strTableName = name; }
    const SAString& TableName() const { return m_strTableName; }

    void AppendColumn(const SAColumn& column) { m_vecColumns.push_back(column); }
    const std::vector<SAColumn>& Columns() const { return m_vecColumns; }

    // Adds a column to the table's primary key, in call order.
    void AppendOneKey(const SAString& column) { m_vecKeys.push_back(column); }
    const std::vector<SAString>& Keys() const { return m_vecKeys; }

private:
    SAString m_strTableName;
    std::vector<SAColumn> m_vecColumns;
    std::vector<SAString> m_vecKeys;
};
