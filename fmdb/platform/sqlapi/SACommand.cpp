// SACommand and its state: lazy preparation, parameters, the cursor over the result sets, and
// batch mode.
#include "fmdb/platform/sqlapi/SACommand.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi {

namespace {

// The most values a batch row may hold (SQLite's limit of bound parameters per statement).
constexpr int kMaxBatchValues = 32766;
// A batch goes to the engine in chunks of this many rows, or fewer once their texts reach
// kChunkTextBytes, so that its memory is that of one chunk whatever its size. A power of two,
// so that the engine's multi-row statements divide it.
constexpr int kChunkRows = 1024;
constexpr std::size_t kChunkTextBytes = std::size_t(1) << 20;

[[noreturn]] void throwLibraryError(const char* format, ...) __attribute__((format(printf, 1, 2)));

void throwLibraryError(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw SAException(SA_Library_Error, 0, text);
}

// Writes value into bound as the driver reads it: the type and the fields of that type only
// (a driver reads no other), so that a bound value is not rebuilt whole per execution.
void setBoundValue(driver::BoundValue& bound, const SAValue& value) {
    switch (value.DataType()) {
        case SA_dtLong:
            bound.m_eType = SA_dtLong;
            bound.m_llInteger = value.asLong();
            break;
        case SA_dtDouble:
            bound.m_eType = SA_dtDouble;
            bound.m_dReal = value.asDouble();
            break;
        case SA_dtString: {
            bound.m_eType = SA_dtString;
            const std::string_view text = value.asStringView();
            bound.m_pText = text.data();
            bound.m_nLength = text.size();
            break;
        }
        default:
            bound.m_eType = SA_dtNull;
            break;
    }
}

}  // namespace

// Where a command's cursor stands. Every change goes through CommandState::enter.
//
//   Closed     no execution since the text was set, Close, or a new session: FetchNext throws
//   NoResult   executed; the statement yields no result set: FetchNext returns false
//   BeforeRow  executed; a result set is current, before its first row
//   OnRow      on a row of the current result set (the only state in which values are read)
//   SetEnd     the current result set has reported its end; the next fetch moves to the next set
//   Done       no result set is left: FetchNext returns false
//
//   Execute:   any -> Closed, then BeforeRow or NoResult once the engine ran it (a new result)
//   FetchNext: BeforeRow, OnRow -> OnRow (true) or SetEnd (false)
//              SetEnd -> BeforeRow of the next set (a new result), then as above; or Done (false)
//              a driver error while fetching -> Done
//   Close, setCommandText, setConnection, a new session -> Closed
enum class Cursor { Closed, NoResult, BeforeRow, OnRow, SetEnd, Done };

// Everything an SACommand holds. The fields point at m_pStatement and m_bOnRow, so the state
// lives on the heap and never moves.
class CommandState {
public:
    SAConnection* m_pConnection = nullptr;
    SAString m_strText;
    SACommandType_t m_eType = SA_CmdUnknown;
    std::map<std::string, int> m_mapOptions;

    // The prepared statement and the session (SAConnection::sessionSerial) it was prepared on.
    std::unique_ptr<driver::Statement> m_pStatement;
    unsigned long m_nPreparedOn = 0;
    std::vector<SAParam> m_vecParams;  // one per distinct placeholder
    // The values of m_vecParams as bindAll takes them, one per parameter from the prepare on.
    std::vector<driver::BoundValue> m_vecBound;
    bool m_bParamsDescribed = false;

    // The cursor. m_bOnRow mirrors m_eCursor == Cursor::OnRow for the fields to read.
    Cursor m_eCursor = Cursor::Closed;
    bool m_bOnRow = false;
    long m_lRowsAffected = -1;
    // Each execution and each move to a further result set starts a new result; the fields
    // describe the result numbered m_nFieldsResult (a deque, so references to fields stay valid
    // when a later result has more of them).
    unsigned long m_nResult = 0;
    std::deque<SAField> m_deqFields;
    const driver::Statement* m_pFieldsStatement = nullptr;  // the statement the fields read
    unsigned long m_nFieldsResult = 0;
    bool m_bFieldsDescribed = false;

    // Batch mode. The rows buffered since the last execution are the ones sent in chunks
    // (m_iBatchRowsSent, through m_pBatchInsert, open from the first chunk on) and the chunk
    // being filled (m_batchRows).
    bool m_bBatch = false;
    SAString m_strTable;
    driver::BatchRows m_batchRows;
    std::unique_ptr<driver::BatchInsert> m_pBatchInsert;
    unsigned long m_nBatchOn = 0;  // the session (SAConnection::sessionSerial) it writes on
    int m_iBatchRowsSent = 0;
    int m_iBatchValues = -1;  // values per row of this batch, set by its first row
    // The row being built, one slot per index; the slots never move, so references stay valid.
    std::vector<std::unique_ptr<SAParam>> m_vecBatchParams;
    int m_iRowValues = 0;    // values of the row being built (highest index + 1)
    int m_iReserveRows = 0;  // SetBatchMaxRowCount's room, reserved once the first row is known
    std::map<std::string, SAParam> m_mapBatchNamed;  // Param(name) in batch mode: sizes only

    SAConnection& connection() {
        if (m_pConnection == nullptr)
            throw SAException(SA_Library_Error, 0, "the command has no connection");
        return *m_pConnection;
    }

    // The one place the cursor changes; newResult: the state starts another result (fields
    // are described again when next looked up).
    void enter(Cursor next, bool newResult) {
        m_eCursor = next;
        m_bOnRow = next == Cursor::OnRow;
        if (newResult)
            ++m_nResult;
    }

    void closeCursor() {
        m_pStatement.reset();  // gives the prepared handle back to the session's cache
        m_nPreparedOn = 0;
        m_lRowsAffected = -1;
        enter(Cursor::Closed, true);
    }

    void forgetText() {
        closeCursor();
        m_vecParams.clear();
        m_bParamsDescribed = false;
        m_deqFields.clear();
        m_pFieldsStatement = nullptr;
        m_bFieldsDescribed = false;
    }

    // Empties the buffer; a batch whose chunks went out but that did not finish is undone.
    void clearBatch() {
        m_pBatchInsert.reset();
        m_nBatchOn = 0;
        m_batchRows.clear();
        m_iBatchRowsSent = 0;
        m_iBatchValues = -1;
        m_iRowValues = 0;
    }

    // Prepared on the session still open: asked once per parameter and execution, so it is
    // answered inline, without the checks of prepare().
    driver::Statement& prepared() {
        if (m_pStatement && m_pConnection != nullptr && m_pConnection->isSessionOpen(m_nPreparedOn))
            return *m_pStatement;
        return prepare();
    }

    // prepared() for a statement not yet prepared on the open session; kept out of line, so that
    // prepared() stays small.
    __attribute__((noinline)) driver::Statement& prepare() {
        SAConnection& conn = connection();
        driver::Connection& session = conn.driverConnection();
        if (m_pStatement && m_nPreparedOn != conn.sessionSerial())
            closeCursor();  // reconnected since
        if (!m_pStatement) {
            if (m_strText.IsEmpty())
                throw SAException(SA_Library_Error, 0, "the command has no text");
            // Kept only once its parameters and their bound values are in place: a failure on the
            // way leaves the command unprepared, not with fewer parameters than the statement.
            std::unique_ptr<driver::Statement> statement = session.prepare(m_strText.str());
            const int count = statement->parameterCount();
            // The same text has the same placeholders: values bound before a Close survive it.
            if (!m_bParamsDescribed || static_cast<int>(m_vecParams.size()) != count) {
                m_bParamsDescribed = false;
                m_vecParams.clear();
                m_vecParams.reserve(static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i)
                    m_vecParams.emplace_back(SAString(statement->parameterName(i)));
                m_bParamsDescribed = true;
            }
            m_vecBound.resize(m_vecParams.size());
            m_pStatement = std::move(statement);
            m_nPreparedOn = conn.sessionSerial();
        }
        return *m_pStatement;
    }

    // Describes the current result (before the first execution: the prepared statement's
    // columns). A field whose column keeps its name is left as it is, with its reader mode and
    // text buffer.
    void describeFields() {
        driver::Statement& statement = prepared();
        if (m_bFieldsDescribed && m_nFieldsResult == m_nResult)
            return;
        const std::size_t count = static_cast<std::size_t>(statement.columnCount());
        const std::size_t kept = m_pFieldsStatement == &statement ? m_deqFields.size() : 0;
        m_deqFields.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const int column = static_cast<int>(i);
            SAString name(statement.columnName(column));
            SAField& f = m_deqFields[i];
            if (i >= kept || f.Name() != name)
                f = SAField(&statement, &m_bOnRow, column, name);
        }
        m_pFieldsStatement = &statement;
        m_nFieldsResult = m_nResult;
        m_bFieldsDescribed = true;
    }

    void execute() {
        driver::Statement& statement = prepared();
        const std::size_t count = m_vecParams.size();
        driver::BoundValue* bound = m_vecBound.data();
        for (std::size_t i = 0; i < count; ++i)
            setBoundValue(bound[i], m_vecParams[i]);
        run(statement, bound, static_cast<int>(count));
    }

    // Execute(values, count): the caller's values instead of the parameters'.
    void executeWith(const driver::BoundValue* values, int count) {
        if (m_bBatch)
            throw SAException(SA_Library_Error, 0, "Execute(values) in batch mode");
        driver::Statement& statement = prepared();
        if (count != static_cast<int>(m_vecParams.size()))
            throwLibraryError("%d values given for a statement of %d parameters", count,
                              static_cast<int>(m_vecParams.size()));
        run(statement, values, count);
    }

    // Binds values to the prepared statement's parameters 0 to count - 1 and runs it.
    void run(driver::Statement& statement, const driver::BoundValue* values, int count) {
        m_lRowsAffected = -1;
        enter(Cursor::Closed, true);
        const driver::Statement::Outcome outcome = statement.bindAndExecute(values, count);
        enter(outcome.m_bHasResultSet ? Cursor::BeforeRow : Cursor::NoResult, true);
        m_lRowsAffected = outcome.m_lRowsAffected;
    }

    bool fetchNext() {
        switch (m_eCursor) {
            case Cursor::Closed:
                throw SAException(SA_Library_Error, 0, "FetchNext called before Execute");
            case Cursor::NoResult:
            case Cursor::Done:
                return false;
            case Cursor::SetEnd:
                if (!advance([this] { return m_pStatement->nextResultSet(); })) {
                    enter(Cursor::Done, false);
                    return false;
                }
                enter(Cursor::BeforeRow, true);
                break;
            case Cursor::BeforeRow:
            case Cursor::OnRow:
                break;
        }
        const bool row = advance([this] { return m_pStatement->next(); });
        enter(row ? Cursor::OnRow : Cursor::SetEnd, false);
        return row;
    }

    // Reads up to maxRows rows as that many FetchNext calls would move; the first through
    // fetchNext itself, the rest in one driver call.
    int fetchRows(const driver::ColumnTarget* targets, int columns, int maxRows) {
        if (m_eCursor == Cursor::Closed)
            throw SAException(SA_Library_Error, 0, "FetchRows called before Execute");
        if (maxRows <= 0 || !fetchNext())
            return 0;
        const int count = m_pStatement->columnCount();
        if (columns < 0 || columns > count)
            throwLibraryError("field position %d is out of range: the result has %d fields",
                              columns, count);
        int rows = 0;
        try {
            rows = m_pStatement->readRows(targets, columns, maxRows);
        } catch (...) {
            enter(Cursor::Done, false);
            throw;
        }
        if (rows < maxRows)
            enter(Cursor::SetEnd, false);  // the driver saw the set's end, as FetchNext would
        return rows;
    }

    // Runs a move of the driver's cursor; a failure ends the cursor.
    template <typename Move>
    bool advance(Move move) {
        try {
            return move();
        } catch (...) {
            enter(Cursor::Done, false);
            throw;
        }
    }

    bool isResultSet() const {
        return m_eCursor != Cursor::Closed && m_eCursor != Cursor::NoResult;
    }

    SAField& field(int position) {
        describeFields();
        const int count = static_cast<int>(m_deqFields.size());
        if (position < 1 || position > count)
            throwLibraryError("field position %d is out of range: the result has %d fields",
                              position, count);
        return m_deqFields[static_cast<std::size_t>(position - 1)];
    }

    SAField& field(const SAString& name) {
        describeFields();
        for (SAField& f : m_deqFields) {
            if (strcasecmp(f.Name().GetMultiByteChars(), name.GetMultiByteChars()) == 0)
                return f;
        }
        throwLibraryError("the result has no field named \"%.128s\"", name.GetMultiByteChars());
    }

    // Asked once per value of every row: the common case, a parameter of a prepared statement,
    // stays inline; the rest is out of line.
    SAParam& param(int index) {
        if (!m_bBatch) {
            prepared();
            if (static_cast<std::size_t>(index) < m_vecParams.size())
                return m_vecParams[static_cast<std::size_t>(index)];
        }
        return otherParam(index);
    }

    __attribute__((noinline)) SAParam& otherParam(int index) {
        if (m_bBatch) {
            if (static_cast<unsigned>(index) >= m_vecBatchParams.size())
                growBatchParams(index);
            if (index >= m_iRowValues)
                m_iRowValues = index + 1;
            return *m_vecBatchParams[static_cast<std::size_t>(index)];
        }
        throwLibraryError("parameter index %d is out of range: the statement has %d parameters",
                          index, static_cast<int>(m_vecParams.size()));
    }

    void growBatchParams(int index) {
        if (index < 0 || index >= kMaxBatchValues)
            throwLibraryError("batch parameter index %d is out of range (0 to %d)", index,
                              kMaxBatchValues - 1);
        while (static_cast<int>(m_vecBatchParams.size()) <= index)
            m_vecBatchParams.push_back(std::make_unique<SAParam>());
    }

    SAParam& param(const SAString& name) {
        if (m_bBatch) {
            auto it = m_mapBatchNamed.find(name.str());
            if (it == m_mapBatchNamed.end())
                it = m_mapBatchNamed.emplace(name.str(), SAParam(name)).first;
            return it->second;
        }
        prepared();
        for (SAParam& p : m_vecParams) {
            if (p.Name() == name)
                return p;
        }
        for (SAParam& p : m_vecParams) {
            if (strcasecmp(p.Name().GetMultiByteChars(), name.GetMultiByteChars()) == 0)
                return p;
        }
        throwLibraryError("the statement has no parameter named \"%.128s\"",
                          name.GetMultiByteChars());
    }

    void endRow() {
        if (!m_bBatch)
            throw SAException(SA_Library_Error, 0, "EndRow outside batch mode");
        const int values = m_iRowValues;
        m_iRowValues = 0;
        if (values == 0)
            throw SAException(SA_Library_Error, 0, "a batch row needs at least one value");
        checkRowWidth(values);
        try {
            reserveForFirstRow(values);
            const std::unique_ptr<SAParam>* params = m_vecBatchParams.data();
            for (int j = 0; j < values; ++j) {
                const SAParam& p = *params[j];
                switch (p.DataType()) {
                    case SA_dtLong:
                        m_batchRows.addInteger(p.asLong());
                        break;
                    case SA_dtDouble:
                        m_batchRows.addReal(p.asDouble());
                        break;
                    case SA_dtString: {
                        // A text given by reference stays where it is until its chunk is sent.
                        const std::string_view text = p.asStringView();
                        if (p.isStringRef())
                            m_batchRows.addTextRef(text.data(), text.size());
                        else
                            m_batchRows.addText(text.data(), text.size());
                        break;
                    }
                    default:
                        m_batchRows.addNull();
                        break;
                }
            }
        } catch (...) {
            m_batchRows.dropPartialRow();  // the batch goes on without the row
            throw;
        }
        m_batchRows.endRow();
        m_iBatchValues = values;
        if (chunkFull())
            sendChunk();
    }

    // Throws unless a row of values values matches the first row of the batch.
    void checkRowWidth(int values) const {
        if (m_iBatchValues >= 0 && values != m_iBatchValues) {
            throwLibraryError("a batch row holds %d values but the first row held %d", values,
                              m_iBatchValues);
        }
    }

    // Before the batch's first row: room for the cells it shows, up to a chunk; texts grow as
    // they come (one row's texts tell nothing of the others').
    void reserveForFirstRow(int values) {
        if (m_iBatchValues < 0 && m_iReserveRows > 0) {
            m_batchRows.reserve(m_iReserveRows < kChunkRows ? m_iReserveRows : kChunkRows, values,
                                0);
            m_iReserveRows = 0;
        }
    }

    // Whether the chunk being filled is due to go out.
    bool chunkFull() const {
        return m_batchRows.rowCount() >= kChunkRows || m_batchRows.textBytes() >= kChunkTextBytes;
    }

    // rows rounds of ParamByIndex(j) for each column j and EndRow, without the parameters: the
    // values go from the caller's columns straight into the chunk being filled.
    void addRows(const driver::ColumnSource* sources, int columns, int rows) {
        if (!m_bBatch)
            throw SAException(SA_Library_Error, 0, "AddRows outside batch mode");
        if (m_iRowValues != 0)
            throw SAException(SA_Library_Error, 0, "the last batch row was not closed by EndRow");
        if (rows <= 0)
            return;
        if (columns <= 0)
            throw SAException(SA_Library_Error, 0, "a batch row needs at least one value");
        if (columns > kMaxBatchValues)
            throwLibraryError("a batch row of %d values is beyond the %d a row may hold", columns,
                              kMaxBatchValues);
        checkRowWidth(columns);
        reserveForFirstRow(columns);
        for (int r = 0; r < rows; ++r) {
            try {
                const driver::ColumnSource* source = sources;
                for (int j = 0; j < columns; ++j, ++source) {
                    if (source->m_bNumbers) {
                        m_batchRows.addInteger(source->m_pNumbers[r]);
                        continue;
                    }
                    const std::string& text = source->m_pTexts[r];
                    if (text.empty() && source->m_bEmptyIsNull)
                        m_batchRows.addNull();
                    else
                        m_batchRows.addTextRef(text.data(), text.size());
                }
            } catch (...) {
                m_batchRows.dropPartialRow();  // as endRow: the batch goes on without the row
                throw;
            }
            m_batchRows.endRow();
            m_iBatchValues = columns;
            if (chunkFull())
                sendChunk();
        }
    }

    // addRows, then executeBatch of every row buffered; when nothing is buffered and the engine
    // takes columns, the rows go to it straight from the columns instead.
    void executeRows(const driver::ColumnSource* sources, int columns, int rows) {
        const int buffered = m_iBatchRowsSent + m_batchRows.rowCount();
        if (m_bBatch && m_iRowValues == 0 && buffered == 0 && !m_pBatchInsert && rows > 0 &&
            columns > 0 && columns <= kMaxBatchValues && !m_strTable.IsEmpty()) {
            driver::Connection& session = connection().driverConnection();
            if (session.takesColumns()) {
                m_lRowsAffected = 0;
                session.insertColumns(m_strTable.str(), sources, columns, rows);
                m_lRowsAffected = rows;
                return;
            }
        }
        addRows(sources, columns, rows);
        executeBatch(buffered + (rows > 0 ? rows : 0));
    }

    // Sends the chunk being filled, beginning the batch at the engine with the first one. On
    // any failure the whole batch is undone and the buffer emptied, as a failed Execute leaves
    // it.
    void sendChunk() {
        try {
            SAConnection& conn = connection();
            driver::Connection& session = conn.driverConnection();
            if (!m_pBatchInsert) {
                if (m_strTable.IsEmpty())
                    throw SAException(SA_Library_Error, 0, "the batch has no table");
                m_pBatchInsert = session.beginBatch(m_strTable.str());
                m_nBatchOn = conn.sessionSerial();
            } else if (m_nBatchOn != conn.sessionSerial()) {
                throw SAException(SA_Library_Error, 0,
                                  "the connection was opened anew during the batch");
            }
            if (m_batchRows.rowCount() > 0)
                m_pBatchInsert->write(m_batchRows);
        } catch (...) {
            clearBatch();
            throw;
        }
        m_iBatchRowsSent += m_batchRows.rowCount();
        m_batchRows.clearRows();
    }

    void executeBatch(int rows) {
        if (m_iRowValues != 0) {
            throw SAException(SA_Library_Error, 0, "the last batch row was not closed by EndRow");
        }
        const int buffered = m_iBatchRowsSent + m_batchRows.rowCount();
        if (rows != buffered) {
            throwLibraryError("Execute(%d) does not match the %d buffered batch rows", rows,
                              buffered);
        }
        m_lRowsAffected = 0;
        if (buffered == 0)
            return;
        if (m_strTable.IsEmpty())
            throw SAException(SA_Library_Error, 0, "the batch has no table");
        struct ClearOnExit {
            CommandState* m_pState;
            ~ClearOnExit() { m_pState->clearBatch(); }
        } clear{this};
        if (m_pBatchInsert) {
            sendChunk();
            m_pBatchInsert->finish();
        } else {
            // No chunk went out before: the engine takes the whole batch in one piece, which lets
            // it spare the exchanges a batch streamed in chunks needs.
            connection().driverConnection().insertBatch(m_strTable.str(), m_batchRows);
        }
        m_lRowsAffected = buffered;
    }

    void reserveBatch(int rows) {
        if (rows <= 0)
            return;
        m_iReserveRows = rows;
    }
};

}  // namespace sqlapi

using sqlapi::CommandState;

SACommand::SACommand() : m_pState(std::make_unique<CommandState>()) {}

SACommand::SACommand(SAConnection* connection, const SAString& text, SACommandType_t type)
    : m_pState(std::make_unique<CommandState>()) {
    m_pState->m_pConnection = connection;
    m_pState->m_strText = text;
    m_pState->m_eType = type;
}

SACommand::~SACommand() = default;

void SACommand::setConnection(SAConnection* connection) {
    m_pState->forgetText();
    m_pState->clearBatch();
    m_pState->m_pConnection = connection;
}

SAConnection* SACommand::Connection() const {
    return m_pState->m_pConnection;
}

void SACommand::setCommandText(const SAString& text, SACommandType_t type) {
    m_pState->forgetText();
    m_pState->m_strText = text;
    m_pState->m_eType = type;
}

const SAString& SACommand::CommandText() const {
    return m_pState->m_strText;
}

void SACommand::GetCurrentSql(SAString& sql) const {
    sql = m_pState->m_strText;
}

void SACommand::setOption(const SAString& name, int value) {
    m_pState->m_mapOptions[name.str()] = value;
}

int SACommand::Option(const SAString& name) const {
    auto it = m_pState->m_mapOptions.find(name.str());
    return it != m_pState->m_mapOptions.end() ? it->second : 0;
}

void SACommand::Execute() {
    if (m_pState->m_bBatch) {
        // Every row buffered since the last execution: the chunks sent and the one being filled.
        m_pState->executeBatch(m_pState->m_iBatchRowsSent + m_pState->m_batchRows.rowCount());
        return;
    }
    m_pState->execute();
}

void SACommand::Execute(const sqlapi::driver::BoundValue* values, int count) {
    m_pState->executeWith(values, count);
}

void SACommand::Close() {
    m_pState->closeCursor();
}

bool SACommand::isResultSet() const {
    return m_pState->isResultSet();
}

bool SACommand::FetchNext() {
    return m_pState->fetchNext();
}

int SACommand::FetchRows(const sqlapi::driver::ColumnTarget* targets, int columns, int maxRows) {
    return m_pState->fetchRows(targets, columns, maxRows);
}

long SACommand::RowsAffected() const {
    return m_pState->m_lRowsAffected;
}

int SACommand::FieldCount() {
    m_pState->describeFields();
    return static_cast<int>(m_pState->m_deqFields.size());
}

SAField& SACommand::Field(int position) {
    return m_pState->field(position);
}

SAField& SACommand::Field(const SAString& name) {
    return m_pState->field(name);
}

int SACommand::ParamCount() {
    if (m_pState->m_bBatch)
        return m_pState->m_iRowValues;
    m_pState->prepared();
    return static_cast<int>(m_pState->m_vecParams.size());
}

SAParam& SACommand::Param(const SAString& name) {
    return m_pState->param(name);
}

SAParam& SACommand::ParamByIndex(int index) {
    return m_pState->param(index);
}

void SACommand::SetExecBatch(bool batch) {
    if (batch && !m_pState->m_bBatch)
        m_pState->closeCursor();
    m_pState->clearBatch();
    if (!batch) {
        m_pState->m_vecBatchParams.clear();
        m_pState->m_mapBatchNamed.clear();
    }
    m_pState->m_bBatch = batch;
}

bool SACommand::isExecBatch() const {
    return m_pState->m_bBatch;
}

void SACommand::SetTable(const SAString& table) {
    m_pState->m_strTable = table;
}

void SACommand::SetBatchMaxRowCount(int rows) {
    m_pState->reserveBatch(rows);
}

void SACommand::EndRow() {
    m_pState->endRow();
}

void SACommand::AddRows(const sqlapi::driver::ColumnSource* sources, int columns, int rows) {
    m_pState->addRows(sources, columns, rows);
}

void SACommand::ExecuteRows(const sqlapi::driver::ColumnSource* sources, int columns, int rows) {
    m_pState->executeRows(sources, columns, rows);
}

void SACommand::Execute(int rows) {
    if (!m_pState->m_bBatch) {
        throw SAException(SA_Library_Error, 0, "Execute(rows) outside batch mode");
    }
    m_pState->executeBatch(rows);
}
