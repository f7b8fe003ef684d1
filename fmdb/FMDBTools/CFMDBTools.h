// CFMDBTools: the library's static SQL and schema tools, one group of operations per source
// file of this folder (ErrorText.cpp: the text of database errors; Execution.cpp: statement
// execution with retries).
#pragma once

#include <list>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace Orvofmdb {

// Static operations only; no state, no locks. Any thread may call any of them.
class FMDB_EXPORT CFMDBTools {
public:
    // How getFiltSql escapes a text: as a quoted literal, as a LIKE pattern inside a quoted
    // literal, or as a LIKE pattern.
    enum EEscType { ESC_UPDATE = 0, ESC_SEARCH_UPDATE = 1, ESC_SEARCH = 2 };

    // --- Error text (ErrorText.cpp) ---

    // The exception as one text: "Call Function:<funcName>;Error Class:<n>;NativeCode:<n>;
    // Error Msg:<text>;Error At:<n>", followed by one "\r\n\t SUB Error:" block per non-null
    // sub-exception. Reads the exception only; throws nothing of its own.
    static std::string getDBErrMsg(SAException& e, const std::string& funcName);
    // Logs getDBErrMsg's text as "dberr:%s" at level 5: under module 88 unless funcName holds
    // the word "AutoCfg" (whose callers keep their database errors out of that module), and
    // always under module 16.
    static void showDBErrMsg(SAException& e, const std::string& funcName);

    // --- Statement execution with retries (Execution.cpp) ---
    //
    // Each runs one SQL text that returns no result set, at most tryCount attempts (0: none),
    // each attempt under a fresh FMDB_CONNECTION_GUARD, in the pool's commit mode. Results are
    // 33000 or 33002. A failing guard ends the call at once with 33002. An SAException of an
    // attempt is logged with showDBErrMsg; while CFMServiceFlag's getServiceStatus() is 1 it ends
    // the call with 33002, otherwise the next attempt follows a 1000 ms fmos::sleepMs. No lock
    // or connection is held during a sleep. Exceptions of other types pass to the caller.

    // Without a table lock. When failOnNoRows is true, an attempt whose statement affects no
    // row (RowsAffected() 0 or less, as for DDL) fails too. Sleeps only when tryCount > 1.
    static int ExecuteSQL(const std::string& sql, unsigned int tryCount, bool failOnNoRows);
    // Executes while holding table's operation lock (KTFMTableOperationGuard), waiting while
    // another thread of the process holds it. Sleeps after every failed attempt.
    static int ExecuteSqlWithOneTable(const std::string& table, const std::string& sql,
                                      unsigned int tryCount);
    // As ExecuteSqlWithOneTable over all of tables at once (all or nothing); a list of one name
    // takes that table's single lock. An empty list runs the statement without a table lock.
    static int ExecuteSqlWithMultiTable(const std::list<std::string>& tables,
                                        const std::string& sql, unsigned int tryCount);

    CFMDBTools() = delete;
};

}  // namespace Orvofmdb
