// SAColumn: the description of one table column for SATableSchema, and the column type codes
// that the drivers turn into engine types.
#pragma once

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

// Column type codes of SAColumn::m_iType.
enum SAColumnType_t {
    SA_ColUnknown = 0,
    SA_ColShort = 2,      // small integer
    SA_ColLong = 3,       // integer
    SA_ColDecimal = 7,    // decimal of precision m_iSize and scale m_iScale
    SA_ColChar = 10,      // fixed-length text of m_iSize characters
    SA_ColNChar = 11,     // fixed-length national text
    SA_ColText = 12,      // long text
    SA_ColVarchar = 23,   // variable-length text of at most m_iSize characters
    SA_ColClob = 24,      // character large object
    SA_ColNVarchar = 25,  // variable-length national text
    SA_ColNClob = 26      // national character large object
};

class SQLAPI_EXPORT SAColumn {
public:
    SAColumn() = default;

    int m_iType = SA_ColUnknown;  // an SAColumnType_t code
    SAString m_strName;
    int m_iSize = -1;      // length or precision; -1 where the type has none
    int m_iScale = -1;     // scale of a decimal; -1 where the type has none
    bool m_bFlag = false;  // true: the column must hold a value (NOT NULL)
};
