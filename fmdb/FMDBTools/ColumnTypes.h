// The type code, size and scale that the column factories give each kind of column on each
// database client. Internal to libfmdb (the factories in Columns.cpp and their tests).
#pragma once

#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAEnums.h"

namespace Orvofmdb {

// One kind per column factory of CFMDBTools.
enum class EFMColumnKind { Long, Short, String, Clob, Text, Varchar, Decimal };

// Sets m_iType, m_iSize and m_iScale of column for kind on client; size is the caller's length
// or precision (Long and Short have none) and is stored unchanged. Fields a kind does not set
// keep what column holds (a default SAColumn's scale for all but the decimals).
//
// Long is a decimal of 10 digits on Oracle and an integer elsewhere; String, Clob and Varchar
// take their national-character codes on client 3; Short, Text and Decimal are the same on
// every client.
inline void setColumnType(SAColumn& column, EFMColumnKind kind, SAClient_t client,
                          unsigned int size) {
    const int sized = static_cast<int>(size);
    switch (kind) {
        case EFMColumnKind::Long:
            if (client == SA_Oracle_Client) {
                column.m_iType = SA_ColDecimal;
                column.m_iScale = 0;
                column.m_iSize = 10;
            } else {
                column.m_iType = SA_ColLong;
                column.m_iSize = -1;
            }
            break;
        case EFMColumnKind::Short:
            column.m_iType = SA_ColShort;
            column.m_iSize = -1;
            break;
        case EFMColumnKind::String:
            column.m_iType = client == SA_NChar_Client ? SA_ColNChar : SA_ColChar;
            column.m_iSize = sized;
            break;
        case EFMColumnKind::Clob:
            column.m_iType = client == SA_NChar_Client ? SA_ColNClob : SA_ColClob;
            column.m_iSize = sized;
            break;
        case EFMColumnKind::Text:
            column.m_iType = SA_ColText;
            column.m_iSize = sized;
            break;
        case EFMColumnKind::Varchar:
            column.m_iType = client == SA_NChar_Client ? SA_ColNVarchar : SA_ColVarchar;
            column.m_iSize = sized;
            break;
        case EFMColumnKind::Decimal:
            column.m_iType = SA_ColDecimal;
            column.m_iSize = sized;
            column.m_iScale = 0;
            break;
    }
}

}  // namespace Orvofmdb
