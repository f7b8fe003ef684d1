// CFMDBTools: the library's static SQL and schema tools, one group of operations per source
// file of this folder (ErrorText.cpp: the text of database errors; Execution.cpp: statement
// execution with retries; Existence.cpp, Columns.cpp, Catalog.cpp, TableDefinition.cpp: the
// schema tools and the table catalog).
#pragma once

#include <list>
#include <set>
#include <string>

#include "fmdb/FMDBExport.h"
#include "fmdb/platform/sqlapi/SAColumn.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SATableSchema.h"

namespace Orvofmdb {

// Static operations only; no state, no locks. Any thread may call any of them.
//
// What a first user should know:
//  - The first guarded operation of a process opens the pool itself with CDBMaintain's Init(5),
//    so that pool has at most 5 connections whatever "connection" says; call
//    CDBMaintain::instance()->Init(0) first to get the configured size. An FMAutoTransaction of
//    your own needs that pool: build it from CDBMaintain::instance()->GetDBPool() after Init.
//  - connpooltimeout (how long a caller waits for a pooled connection) is raised to timeout when
//    it is smaller.
//  - A fresh CFMServiceFlag has status 1 ("stopping"): the retrying operations stop after their
//    first failed attempt until the host sets status 2 (running) with setServiceStatus(2, time).
//  - Failures are written to the trace file only (fmdb.log, or [trace] file); while developing,
//    FMDB_TRACE_FILE=- writes them to stderr.
//
// Table locks and connections: the operations that lock tables take their pooled connection
// first and the table lock second. Keep that order in your own code: do not call an operation of
// this library (or build an FMAutoTransaction) while you hold a KTFMTableOperationGuard. On the
// same table the operation fails at once with a line saying so (it would otherwise wait for ever
// for the lock your thread holds); on another table it works, but it can wait the whole pool
// time-out while other threads hold the pool's connections and wait for your table, and the
// first such call of a thread logs a warning.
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
    // another thread of the process holds it. Sleeps after every failed attempt. A calling thread
    // that holds the table itself gets 33002 at once and a line, without an attempt.
    static int ExecuteSqlWithOneTable(const std::string& table, const std::string& sql,
                                      unsigned int tryCount);
    // As ExecuteSqlWithOneTable over all of tables at once (all or nothing); a list of one name
    // takes that table's single lock. An empty list runs the statement without a table lock.
    static int ExecuteSqlWithMultiTable(const std::list<std::string>& tables,
                                        const std::string& sql, unsigned int tryCount);

    // --- Existence checks (Existence.cpp) ---
    //
    // Each runs under FMDB_CONNECTION_GUARD. An SAException is logged with showDBErrMsg and a
    // level-5 line naming the table (and column); other exceptions pass to the caller.

    // Whether the data source reports the table (name compared as the engine compares names;
    // it reaches the engine as a bound value). False on every failure.
    static bool IsTableExist(const std::string& tableName);
    // 33000 with exists set to the answer, or 33002 on failure with exists untouched.
    static long IsTableExist(const std::string& tableName, bool& exists);
    // True when "select <column> from <table> where 1=0" runs; false when the database refuses
    // it (missing column or table) or on any other failure. Both names must be plain names
    // (letters, digits, _ $ # and . qualifiers): any other text is refused before a connection
    // is taken, logged like a database error, and answered false.
    static bool isColumnExist(const std::string& tableName, const std::string& columnName);

    // --- Column factories (Columns.cpp) ---
    //
    // Each builds one SAColumn for SATableSchema: the name and the flag as given (the data
    // source makes a flagged column NOT NULL), the type code by the maintainer's client type:
    //   long2Decimal   3, size -1; on Oracle (2) 7 with size 10 and scale 0
    //   ShortColumn    2, size -1
    //   StringColumn   10, size length; 11 on client 3
    //   ClobColumn     24, size length; 26 on client 3
    //   TextColumn     12, size length
    //   VarcharColumn  23, size length; 25 on client 3
    //   DecimalColumn  7, size precision, scale 0
    // Any exception while building is caught, logged at level 5 ("<factory> failed,
    // strColumnName=%s" as each factory names itself) and answered with a default SAColumn.
    // Nothing touches the database.
    static SAColumn long2Decimal(const std::string& name, bool flag);
    static SAColumn ShortColumn(const std::string& name, bool flag);
    static SAColumn StringColumn(const std::string& name, unsigned int length, bool flag);
    static SAColumn ClobColumn(const std::string& name, unsigned int length, bool flag);
    static SAColumn TextColumn(const std::string& name, unsigned int length, bool flag);
    static SAColumn VarcharColumn(const std::string& name, unsigned int length, bool flag);
    static SAColumn DecimalColumn(const std::string& name, unsigned int precision, bool flag);
    // Append the matching factory's column to schema, in call order; an exception of
    // AppendColumn passes to the caller.
    static void AddLongColumn(SATableSchema& schema, const std::string& name, bool flag);
    static void AddShortColumn(SATableSchema& schema, const std::string& name, bool flag);
    static void AddStringColumn(SATableSchema& schema, const std::string& name, unsigned int length,
                                bool flag);
    static void AddClobColumn(SATableSchema& schema, const std::string& name, unsigned int length,
                              bool flag);
    static void AddTextColumn(SATableSchema& schema, const std::string& name, unsigned int length,
                              bool flag);
    static void AddVarcharColumn(SATableSchema& schema, const std::string& name,
                                 unsigned int length, bool flag);
    static void AddDecimalColumn(SATableSchema& schema, const std::string& name,
                                 unsigned int precision, bool flag);

    // --- Table catalog and truncation (Catalog.cpp) ---
    //
    // Patterns are LIKE patterns with '/' as escape character ("t/_fdn/_%": names beginning
    // with t_fdn_); the caller writes the escapes. The pattern's single quotes are doubled in
    // the statement, so it always stays one literal.

    // The catalog query listing the user tables whose names match pattern, into statement:
    //   Oracle (2): " select TABLE_NAME from all_tables where OWNER = '<DBNAME>' and TABLE_NAME
    //                like '<PATTERN>' escape('/')", database name and pattern upper-cased;
    //   any other: " select name from sysobjects where  type = 'U'  and name like '<pattern>'
    //                escape('/')".
    // 33000; 33002 (statement untouched, one level-5 line) on Oracle without a data source.
    static long getDbTableSqlCondition(const std::string& pattern, std::string& statement);
    // Appends the matching names to names in catalog order (the list is not cleared; names
    // appended before a failure stay). 33000; 33002 when the query cannot be built or an
    // SAException is caught (logged as "FmIDMapMgr::getFMDbTables"); 33038 when the guard fails.
    static long getFMDbTables(std::list<std::string>& names, const std::string& pattern);
    // Runs "truncate table <tableName>". 33000; 33002 when the guard fails or an SAException is
    // caught (logged under "CFMDBUtil::truncateTable:  <tableName>"). The name must be a plain
    // name (see isColumnExist); any other text is refused that way before a connection is taken.
    static long truncateTable(const std::string& tableName);

    // --- Table and index definition (TableDefinition.cpp) ---
    //
    // Each call of the data source builds and runs its own DDL, with the names quoted as the
    // engine quotes identifiers. 33000 success, 33002 failure (an SAException is logged with
    // showDBErrMsg under "CFMDBTools::<operation>"); other exceptions pass to the caller.

    // Creates the schema's table as it is, under FMDB_CONNECTION_GUARD.
    static long CreateTable(SATableSchema& schema);
    // 33000 without touching the database for an empty name or a table that does not exist
    // (level-2 lines); 33002 when the existence check fails. Otherwise truncateTable first,
    // whose result does not stop the drop, then the drop under FMDB_CONNECTION_GUARD.
    static long DropTable(const std::string& tableName);
    // Index indexName on tableName over columns in list order; flag1 unique, flag2 clustered
    // (as the data source reads them). Runs under FMDB_GET_DB_CONNECTION_AND_GUARD: 33038 when
    // it fails. A failure also logs "CFMDBTools::CreateIndex fail,table:%s, strIndexName:%s".
    static long CreateIndex(const std::string& tableName, const std::string& indexName,
                            const std::list<std::string>& columns, bool flag1, bool flag2);
    // Under FMDB_CONNECTION_GUARD; a failure also logs "DropIndex failed, tableName=%s,
    // IndexName=%s".
    static long DropIndex(const std::string& tableName, const std::string& indexName);
    // (Re)creates a sequence table: an existing one is dropped (level-2 line "table exists,drop
    // it %s"), then the table is created with the one long column "Csn" and the index indexName
    // on it (unique, not clustered). Each step takes its own connection; the index is attempted
    // even when the table step failed. Returns the first failing step's code, else 33000; an
    // SAException reaching this operation gives 33002 and "create table %s failed.".
    static long createTable(const std::string& tableName, const std::string& indexName);

    // --- Table metadata queries (Metadata.cpp) ---
    //
    // Each runs one read-only statement under its connection guard and copies the answer into
    // the caller's variables; an SAException is logged with showDBErrMsg under the label given
    // and answered 33002, the outputs keeping what they held at that moment. Other exceptions
    // pass to the caller. Table names, column expressions, conditions and statements are the
    // caller's own SQL and reach the database as given (a column may be an expression such as
    // c*2); none is checked here.

    // The rows of "select count(*) as RecordCount from <table> <condition>" (condition: the
    // caller's clause, such as "where a = 1", or empty). count is 0 from the start, so it reads
    // 0 after any failure. 33000 / 33002 (guard failure too); label
    // "CFMDBTools::getRecordCountOfTable".
    static int getRecordCountOfTable(const std::string& table, unsigned int& count,
                                     const std::string& condition);
    // The table's column names in table order, from the second result set of "sp_help
    // '<table>'" (field Column_name). names is cleared first. 33000; 33038 when the guard
    // fails; 33002 on a database error (label "CFMDBTools::getTableFieldNames").
    static int getTableFieldNames(const std::string& table, std::list<std::string>& names);
    // " select min(<column>), max(<column>) from <table>": the maximum into maximum (third
    // argument), the minimum into minimum. No row leaves both as they were; on an empty table
    // both read as a NULL reads through asLong(), 0. 33000; 33038 when the guard
    // (FMDB_GET_DB_CONNECTION_AND_GUARD) fails; 33002 on a database error (label
    // "CFMDBTools::getTableMinMaxFieldValue").
    static int getTableMinMaxFieldValue(const std::string& table, const std::string& column,
                                        long& maximum, long& minimum);
    // The table's column names in table order, from the description of "select * from <table>
    // where 1=0"; names is cleared first. Traces its entry and exit, each name and then the
    // count at level 2. 33000 / 33002 (guard failure too); a database error also logs
    // "CFMDBTools::getFieldNameFromDB, catch exception, the table name is %s." and the error
    // under "getFieldNameFromDB".
    static int getFieldNameFromDB(const std::string& table, std::list<std::string>& names);
    // Runs the caller's statement (fetching 200 rows at a time) and appends the value of the
    // field named column of each row to values, after what it holds, in the statement's order.
    // 33000 / 33002 (guard failure too); labels "CCorRuleLog::getFieldValueList." (numbers) and
    // "CCorRuleLog::loadInnerCorRuleFromDB." (texts).
    static long getFieldValueList(const std::string& statement, const std::string& column,
                                  std::list<long>& values);
    static long getFieldValueList(const std::string& statement, const std::string& column,
                                  std::list<std::string>& values);

    // --- Views and temporary tables (ViewsAndTempTables.cpp) ---
    //
    // View and table names are the caller's identifiers and reach the statements as given;
    // where a name also stands inside a quoted literal its quotes are doubled there. An
    // SAException is logged with showDBErrMsg; other exceptions pass to the caller.

    // Runs "if exists (select * from sysobjects where name = '<view>' and type = 'V') drop VIEW
    // <view> " under FMDB_CONNECTION_GUARD, whatever the client: true when it ran (a missing
    // view is no error), false on every failure (on Oracle the database refuses the text). A
    // database error also logs "drop View exception, viewName=%s".
    static bool dropView(const std::string& view);
    // A view of every row and column of tbl_cur_alm: "CREATE OR REPLACE VIEW <view> AS select *
    // from tbl_cur_alm" on Oracle (2); on any other client dropView first (its own connection,
    // its result not examined), then "CREATE VIEW <view> AS select * from tbl_cur_alm". Logs the
    // statement and the success at level 3. 33000 / 33002 (guard failure too; label
    // "createCurAlmTableView").
    static long createCurAlmTableView(const std::string& view);
    // (Re)creates table as "create table <table>(id int)" with the index "<table>index" on id,
    // dropping an existing table of that name first, and fills it with ids in ascending order,
    // 1000 rows a batch, all batches in one transaction: after a failure the table is there,
    // possibly indexed, and holds none of the ids. True when created and filled (also for no
    // ids), false on every failure (label "CFMDBTools::initTempTable "). Concurrent callers need
    // distinct table names.
    static bool initTempTable(const std::set<long>& ids, const std::string& table);
    // Drops every table whose name begins with t_fdn_ or t_Nefdn_ (catalog patterns "t/_fdn/_%"
    // and "t/_Nefdn/_%"), each through DropTable. Always 33000: the listings and drops log their
    // own failures. Names are compared in their case, as the catalog holds them; where the engine
    // stores an unquoted name in another case (PostgreSQL: lower case, so that "create table
    // t_Nefdn_7" leaves t_nefdn_7), the prefixes in that case count too, on the listing's own
    // connection. On PostgreSQL a quoted "t_Nefdn_x" and the unquoted t_Nefdn_x, T_NEFDN_x (all
    // t_nefdn_x) go; a quoted "T_NEFDN_x" or "t_NEFDN_x" stays, as it does on SQLite.
    static long dropTempTable();

    // --- Sequence-number tables (SequenceTables.cpp) ---
    //
    // Built on IsTableExist, AddLongColumn, CreateTable and truncateTable, each with its own
    // connection and its own log lines; an existing table is never recreated. Nothing is caught
    // here.

    // Creates table with the long columns devid (the key) and devcsn unless it exists (level-2
    // line "CFMDBTools::createDevCsnTable : table exists"; the table is left as it is).
    static void createDevCsnTable(const std::string& table);
    // Creates table with the one long column Csn as its key, returning CreateTable's result.
    // When it exists (level-2 line "CFMDBTools::createCorrIDCsnTable table:%s exists"): 33000,
    // after emptying it when truncateIfExists; a failed truncation logs "CFMDBTools::
    // createCorrIDCsnTable createTable:%s truncate temp table Fail!" and gives 33002.
    static long createCorrIDCsnTable(const std::string& table, bool truncateIfExists);

    // --- SQL filter building (Filters.cpp) ---
    //
    // No database access. The texts carrying data (the text, the FDN) are escaped by the host's
    // literal and search rules; the column is the caller's SQL expression, written unchanged.

    // The text escaped by kind: ESC_UPDATE for a quoted literal (quotes doubled), ESC_SEARCH
    // for a LIKE pattern (/ % _ [ ] preceded by '/'), ESC_SEARCH_UPDATE the search escaping
    // then the literal one. Any other kind: the text unchanged.
    static std::string getFiltSql(const std::string& text, EEscType kind);
    // The escape clause to write after a pattern's closing quote: "escape '/'".
    static std::string getEscapeString();
    // A condition on column selecting, by mode, the FDN or the FDNs below it (0), the FDN (1),
    // the FDNs below it (2), neither (3), where below means the FDN's levels, one splitter and
    // more. trimFlag drops one trailing splitter from the FDN before the pattern is made; the
    // equality keeps the FDN as given. Texts (E the FDN as a literal, P the pattern prefix, s the
    // splitter, both escaped for a LIKE pattern inside a literal, X the escape clause):
    //   0: " (<column> = 'E' or <column> like 'Ps%' X) "
    //   1: " <column> = 'E' "
    //   2: " <column> like 'Ps%' X"
    //   3: " (<column> <> 'E' and <column> not like 'Ps%' X) "
    // Any other mode, negative ones included: the empty text.
    static std::string getFDNFiltSql(const std::string& fdn, int mode, const std::string& column,
                                     bool trimFlag);

    // --- Object right check (RightCheck.cpp) ---

    // Whether a row of table (column MOid) refers to the object that tbl_fdn_mgr registers
    // under the name "*": " select count(*) from tbl_fdn_mgr t1, <table> t2 where t2.MOid =
    // t1.fdnid and t1.fdnname='*'" under FMDB_CONNECTION_GUARD. 33000 when the count is above
    // 0; 33002 when it is not, when the guard fails, or on a database error (label
    // "CFMDBTools::needCheckRight"); only the log tells these apart. The table name is the
    // caller's identifier, written as given.
    static long needCheckRight(const std::string& table);

    CFMDBTools() = delete;

private:
    // getFMDbTables of pattern (same statement, results and log lines), then, on the same
    // connection, the tables matching pattern in the case in which the engine stores an
    // identifier written unquoted, when that gives another statement (PostgreSQL lower-cases
    // the letters: "t/_nefdn/_%" after "t/_Nefdn/_%"): the tables made from unquoted names that
    // pattern spells, besides those stored in pattern's own case.
    static long getFMDbTablesAsStored(std::list<std::string>& names, const std::string& pattern);
};

}  // namespace Orvofmdb
