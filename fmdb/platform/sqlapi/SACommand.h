// SACommand: one SQL text run on a connection, with its parameters and its result sets, or a
// batch of rows inserted into one table. One command is used by one thread at a time; its
// connection must outlive it. Every failure throws SAException.
#pragma once

#include <memory>

#include "fmdb/platform/sqlapi/SAConnection.h"
#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAField.h"
#include "fmdb/platform/sqlapi/SAParam.h"
#include "fmdb/platform/sqlapi/SAString.h"

namespace sqlapi {
class CommandState;
}

class SQLAPI_EXPORT SACommand {
public:
    SACommand();
    SACommand(SAConnection* connection, const SAString& text = SAString(),
              SACommandType_t type = SA_CmdUnknown);
    ~SACommand();
    SACommand(const SACommand&) = delete;
    SACommand& operator=(const SACommand&) = delete;

    void setConnection(SAConnection* connection);
    SAConnection* Connection() const;
    // Sets the text to run; closes what the command had open.
    void setCommandText(const SAString& text, SACommandType_t type = SA_CmdUnknown);
    const SAString& CommandText() const;
    // The text last sent to the engine (the command text).
    void GetCurrentSql(SAString& sql) const;

    // Command options. "PreFetchRows" is accepted and kept; SQLite reads rows one by one.
    void setOption(const SAString& name, int value);
    int Option(const SAString& name) const;

    // Runs the text with the bound parameters. Afterwards isResultSet() tells whether rows can
    // be fetched and RowsAffected() counts the rows an insert, update or delete changed.
    void Execute();
    // Execute() with values[0] to values[count - 1] bound to parameters 0 to count - 1 in place
    // of the parameters' own values, which stay as they are: for a caller that holds its values
    // already in the form the driver binds (a text must stay valid until the call returns).
    // Throws SAException in batch mode and when count is not the statement's parameter count.
    void Execute(const sqlapi::driver::BoundValue* values, int count);
    void Close();
    bool isResultSet() const;
    // Moves to the next row; false at the end of a result set, after which the next call moves
    // to the following result set and its first row. Past the last set it keeps returning false.
    // A statement without result set fetches nothing; before Execute it throws SAException.
    bool FetchNext();
    // Batch reading: at most maxRows rows of the current result set, as that many FetchNext()
    // calls would move through them, with fields 1 to columns of the n-th row copied into
    // element [n] of targets[0] to targets[columns - 1] (texts as asString() gives them,
    // numbers as asLong() cut to int; every array holds maxRows elements). Returns the rows
    // copied; fewer than maxRows when the result set ended, after which the command stands as
    // after a FetchNext() that returned false. Else it stands on the last row copied. Throws
    // SAException before Execute, for columns beyond the field count, and for the engine's
    // errors (the rows copied before stay copied).
    int FetchRows(const sqlapi::driver::ColumnTarget* targets, int columns, int maxRows);
    // The rows an insert, update or delete changed; -1 for anything else.
    long RowsAffected() const;

    // Fields of the current result set, by position from 1 or by name (case-insensitive).
    // An unknown name or a position out of range throws SAException. The fields follow each
    // execution and each move to a further result set (a table altered since the last execution
    // shows its new columns); before the first execution they describe the prepared statement. A
    // reference to a field stays valid until the command's text or connection changes; a field
    // whose column keeps its position and name keeps its reader mode.
    int FieldCount();
    SAField& Field(int position);
    SAField& Field(const SAString& name);

    // Parameters: ParamByIndex(i) is the i-th distinct placeholder of the text counted from 0
    // (":name" and "?" placeholders); Param(name) finds one by name without its colon. In
    // batch mode they are the values of the row being built, parameter j for column j, and
    // Param(name) makes or finds a named parameter that only carries a size for setParamSize
    // (sizes have no effect on SQLite). An index out of range or an unknown name throws.
    int ParamCount();
    SAParam& Param(const SAString& name);
    SAParam& ParamByIndex(int index);

    // Batch mode: rows of ParamByIndex(j) values closed by EndRow(), inserted into the table by
    // Execute(rows) as one atomic unit (all rows or none; a savepoint inside an open
    // transaction). The rows go to the engine in chunks of 1024 (fewer when their texts reach
    // 1 MiB) as they are closed, so a batch needs the memory of one chunk, not of all its rows;
    // they become part of the table only at Execute. From the first chunk on, the batch holds
    // the connection's transaction (SQLite: the file's write lock) until Execute, a failure, or
    // leaving batch mode: statements run on the connection meanwhile are part of the batch, and
    // a Commit or Rollback of the connection ends it, as does the pool's release
    // (SAConnection::ResetStatements): the rows sent are undone, the batch touches the
    // connection no more, and the next chunk (EndRow) or Execute throws SAException saying why.
    // A statement that ends or aborts the batch's transaction makes them throw too.
    // SetBatchMaxRowCount reserves room for that many rows, up to a chunk (a count <= 0 reserves
    // nothing); texts take the room they need. A row's values are ParamByIndex(0) to the highest
    // index used since the last EndRow; EndRow throws (and drops the row) when it holds no value or
    // not as many as the first row. When EndRow sends a chunk and the engine refuses it, EndRow
    // throws the engine's error and the whole batch is undone and emptied, as a failed Execute
    // leaves it. Switching batch mode on or off, setConnection and destroying the command empty the
    // buffer and undo the rows already sent; a connection opened anew (Connect) during the batch
    // ends it too (the next chunk throws). A text set with setAsStringRef is read where it is when
    // its chunk goes out, so it must stay put until Execute(rows) returns. One batch at a time per
    // connection on SQLite.
    void SetExecBatch(bool batch);
    bool isExecBatch() const;
    void SetTable(const SAString& table);
    void SetBatchMaxRowCount(int rows);
    void EndRow();
    // Batch mode: adds rows rows taken from the caller's columns, as rows rounds of ParamByIndex(j)
    // for j from 0 to columns - 1 and EndRow() would: value j of row r is element [r] of
    // sources[j], a number, or a text given by reference as setAsStringRef takes it (so the texts
    // must stay put until Execute(rows) returns), or NULL for an empty text of a source that says
    // so. The rows go out in the same chunks, with the same errors: a chunk refused by the engine
    // throws as EndRow does, the whole batch undone and emptied. Throws SAException outside batch
    // mode, while a row is left without EndRow, for no values or another number of values than the
    // first row's; no rows adds nothing.
    void AddRows(const sqlapi::driver::ColumnSource* sources, int columns, int rows);
    // Batch mode: AddRows(sources, columns, rows) and then Execute() of every row buffered, as one
    // atomic unit. When no row is buffered before and the engine takes a batch straight from
    // columns (driver::Connection::takesColumns: PostgreSQL in autocommit, SQLite while no other
    // batch is open on the connection), the rows go from the columns into the engine's statement
    // without being buffered: no chunk goes out before the whole batch does, and the texts are
    // read during the call only. Throws as AddRows and Execute.
    void ExecuteRows(const sqlapi::driver::ColumnSource* sources, int columns, int rows);
    // Inserts the rows buffered since the last execution; in batch mode Execute() does the same
    // for all of them (those of the chunks sent included). rows must equal their number: otherwise,
    // or when a row was left without EndRow, it throws SAException before sending anything further
    // and keeps the batch as it is. Once it reaches the database the buffer is empty afterwards,
    // inserted or not. No rows: nothing to do. Outside batch mode it throws.
    void Execute(int rows);

private:
    std::unique_ptr<sqlapi::CommandState> m_pState;
};
