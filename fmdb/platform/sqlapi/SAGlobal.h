// The SQL access library's process-wide functions: its version text and global options.
#pragma once

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

// The library's version text with the engines it carries, such as "sqlapi 0.1.0 (engines:
// SQLite 3.40.1, PostgreSQL libpq 15.5)"; never null here.
SQLAPI_EXPORT const char* GetSQLAPIVersion();

class SQLAPI_EXPORT SAGlobalEnv {
public:
    // Sets a process-wide option. "UTF-8" = "TRUE" asks for UTF-8 text, which every driver
    // here uses anyway. Thread-safe.
    static void setOption(const SAString& name, const SAString& value);
    static SAString Option(const SAString& name);
};
