// SABulkReaderHelper: runs a select assembled piece by piece on a caller's connection and
// delivers its rows in batches of 200 into caller-owned column vectors.
//
// Use: addTable, addField, AddCondition, AddOrderBy, AddGroupBy shape the text (see
// SASelectStatment for its form); addBuffer once per selected column in select-list order
// (buffer k, counted from 1, receives column k: texts as asString() reads them, copied once
// from the engine's bytes through SACommand::FetchRows, numbers through asLong()); optionally
// setConnection; then execute(connection) and fetch() calls, or fetch() alone, which first
// executes on the stored connection. Call fetch() until it returns less than 200. Each fetch
// overwrites elements 0 to n-1 of every buffer with the next n rows and leaves the later elements
// as they were. A NULL arrives as asString() and asLong() give it ("" and 0).
//
// Ownership: the vectors and the connection stay the caller's and must outlive every fetch. The
// helper owns its select builder and its command, which holds the cursor between fetches.
//
// Failures: nothing is thrown to the caller on an SAException. A failed execute logs
// "SABulkReaderHelper::execute, <error text>, sql:<sql>" at level 5, module 16 and leaves the
// statement unexecuted, so the next fetch() tries again; a failed fetch logs
// "SABulkReaderHelper::fetch>>ErrorClass:..., NativeError:..., ErrPos:..., Message:..." and
// returns -1, keeping the rows it had copied. isValid() tells whether the last execute or fetch
// went well. An allocation that fails (std::bad_alloc) is not thrown either: it logs
// "SABulkReaderHelper::execute, out of memory" (or "SABulkReaderHelper::fetch, out of memory") at
// level 5, module 16, and counts as a failed execute or fetch (a fetch returns -1).
//
// Threads: one helper belongs to one thread at a time; it takes no lock, no pooled connection and
// no table operation lock.
//
// Choices made here:
//  - Every buffer must hold at least 200 elements (a null buffer holds none) whenever fetch() is
//    called. Otherwise fetch() writes nothing, executes nothing, logs "SABulkReaderHelper::fetch,
//    buffer <k> holds <n> elements, fewer than the 200 rows of a batch" at level 5, module 16 and
//    returns -1 with isValid() false; a later fetch() with large enough buffers goes on where the
//    cursor stands. Ending the batch early instead would look like the end of the result.
//  - The sizes are those of the buffers at each fetch(), not a capacity recorded at addBuffer, so
//    a caller may grow the vectors between fetches.
//  - A whole number that an int buffer cannot hold (beyond 32 bits) fails the fetch like a
//    database error, with the fetch line above, rather than landing in the buffer cut short; on
//    a target whose long has 32 bits asLong() already refuses it. The rows before it stay.
#pragma once

#include <string>
#include <vector>

#include "fmdb/FMDBExport.h"
#include "fmdb/StatementHelper/SFMCallerBuffer.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SASelectStatment.h"
#include "fmdb/platform/sqlapi/SAString.h"

class SAConnection;

class FMDB_EXPORT SABulkReaderHelper {
public:
    // Rows per fetch, also handed to the command as its "PreFetchRows" option.
    static constexpr int BATCH_ROWS = 200;

    SABulkReaderHelper();
    ~SABulkReaderHelper();
    SABulkReaderHelper(const SABulkReaderHelper&) = delete;
    SABulkReaderHelper& operator=(const SABulkReaderHelper&) = delete;

    // Forwarded unchanged to the select builder (null texts read as empty).
    void addTable(const char* table);
    void addField(const char* field, const char* alias);
    void AddCondition(const char* condition);  // joined with "and"
    void AddOrderBy(const char* field, SAOrderByType type);
    void AddGroupBy(const char* field);
    // The select text the builder assembles (spelled so).
    SAString getSqlStatememt();

    void addBuffer(std::vector<std::string>* buffer);
    void addBuffer(std::vector<int>* buffer);
    // The connection execute uses when it is given none, and fetch() on its own.
    void setConnection(SAConnection* connection);

    // True when the last execute or fetch succeeded.
    bool isValid();
    // Runs the select on connection, or on the stored connection when it is null.
    void execute(SAConnection* connection);
    // Rows delivered in this batch (0 to 200), or -1 on failure.
    int fetch();

private:
    // execute and fetch, with std::bad_alloc passing.
    void executeSelect(SAConnection* connection);
    int fetchBatch();
    // Logs and returns false when a buffer holds fewer than BATCH_ROWS elements.
    bool buffersHoldABatch() const;

    SASelectStatment m_selectStatement;
    std::vector<SFMCallerBuffer> m_vecBuffers;  // in addBuffer order
    SAConnection* m_pConnection;
    long m_lError;  // 0 or -1
    SACommand m_command;
    bool m_bExecuted;
    // Where fetch puts column k: the elements of buffer k, kept for its room.
    std::vector<sqlapi::driver::ColumnTarget> m_vecTargets;
};
