// SABulkInserterHelper: inserts many rows from caller-owned column vectors into one table in one
// batched execution, on a pooled connection of its own, under the table's operation lock.
//
// Use: setTable, addBuffer once per column in column order (buffer j feeds column j, row r takes
// element r of every buffer), execute(rows, ..., sizes), getStatus. An empty text goes in as the
// empty text on the Oracle client and as NULL on every other client. The batch is atomic: when
// it fails, none of its rows stays in the table; failed rows are not retried. A batch of 1000
// rows or more logs "CT_BulkInserter:<table>,<rows>/<ms>" at level 3, module 16, the time taken
// by binding and execution.
//
// Ownership: the vectors stay the caller's and must stay valid and unchanged until execute has
// returned (their texts go to the engine from where they are, without a copy); they may be
// refilled between executions. The connection given to setConnection or execute is never
// used: execute always takes its own pooled connection through the connection guard.
//
// Status: -1 before the first execute, while one runs and after a failure; 0 after success; -2
// when the database failed with native code 3621. execute throws nothing for a failure of the
// database or of memory: it logs an SAException (showDBErrMsg, "SABulkInserterHelper::execute")
// and sets the status, and it turns std::bad_alloc into status -1 and the line
// "SABulkInserterHelper::execute, out of memory" at level 5, module 16.
//
// Memory: the rows go to the engine in chunks as they are bound (see SACommand's batch mode),
// so a batch needs the memory of one chunk besides the caller's vectors, whatever its size. The
// values are bound as SACommand::ExecuteRows takes them, straight from the vectors, rather than
// one parameter at a time: the same rows and errors without the per-value calls; on PostgreSQL
// they go from the vectors into the COPY itself, the batch one exchange with the server.
//
// Threads: one helper belongs to one thread at a time. The table operation lock is held for the
// whole of binding, execution and logging.
//
// Choices made here:
//  - A buffer holding fewer elements than the row count (a null buffer holds none) refuses the
//    call: nothing is bound or sent, no connection is taken, the status stays -1 and the line
//    "SABulkInserterHelper::execute, buffer <j> holds <n> elements, fewer than the <rows> rows"
//    is logged at level 5, module 16. Cutting the batch instead would report success for rows
//    that never reached the table.
//  - setParamSize feeds execute: the sizes it stores are applied by every later execute, next to
//    the map argument, whose entry wins for a name given in both. Names are applied in key order.
//    Engines that need no sizes (SQLite) ignore them.
//  - The client type is read once the connection guard has made sure the maintainer is
//    initialised, so the very first batch of a process binds empty texts as later ones do.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fmdb/FMDBExport.h"
#include "fmdb/StatementHelper/SFMCallerBuffer.h"

class SAConnection;
class SAString;

class FMDB_EXPORT SABulkInserterHelper {
public:
    SABulkInserterHelper();
    ~SABulkInserterHelper();
    SABulkInserterHelper(const SABulkInserterHelper&) = delete;
    SABulkInserterHelper& operator=(const SABulkInserterHelper&) = delete;

    // Null reads as the empty name.
    void setTable(const char* table);
    std::string getTableName() const;

    // Appends a text column / a number column. The first buffer added sets the batch capacity
    // (its element count), which execute hands over as the batch's maximum row count.
    void addBuffer(std::vector<std::string>* buffer);
    void addBuffer(std::vector<int>* buffer);
    // -1 until the first addBuffer, then the element count the first buffer had then.
    long getCapacity() const { return m_lCapacity; }

    // Has no effect: execute always takes its own pooled connection.
    void setConnection(SAConnection* connection);

    // Stores a size for the named parameter, applied by every later execute (see above).
    void setParamSize(SAString& name, int size);
    // The size stored by setParamSize for name, or -1 when none is.
    int getParamSize(const SAString& name) const;

    // The low byte of the status: -1, 0 or -2.
    char getStatus() const;

    // Inserts rows rows; the connection is not used; paramSizes gives sizes by parameter name.
    void execute(int rows, SAConnection* connection, const std::map<std::string, int>& paramSizes);

private:
    // execute once the status is -1; std::bad_alloc passes.
    void executeBatch(int rows, const std::map<std::string, int>& paramSizes);
    // Logs and returns false when a buffer holds fewer than rows elements.
    bool buffersHold(int rows) const;

    std::string m_strTableName;
    std::vector<SFMCallerBuffer> m_vecBuffers;  // in addBuffer order
    long m_lCapacity;
    SAConnection* m_pConnection;
    long m_lStatus;
    std::map<std::string, int> m_mapParamSizes;  // from setParamSize
};
