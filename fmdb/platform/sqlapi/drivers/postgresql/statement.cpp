// The PostgreSQL statement: binding, execution in single-row mode and reading the current row.
#include "fmdb/platform/sqlapi/drivers/postgresql/statement.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/values.h"

namespace sqlapi::postgresql {

namespace {

// SQLSTATEs of a value refused by its parameter's type: invalid text for the type, out of its
// range, a type that the column cannot take, a bad date or time.
bool mayComeFromStaleParameterTypes(const char* state) {
    for (const char* code : {"22P02", "22003", "42804", "22007", "22008"}) {
        if (std::strcmp(state, code) == 0)
            return true;
    }
    return false;
}

// The parameter types the server gave the prepared statement.
std::vector<Oid> parameterTypes(const Prepared& prepared) {
    const PGresult* description = prepared.m_pDescription.get();
    std::vector<Oid> types;
    for (int i = 0; i < PQnparams(description); ++i)
        types.push_back(PQparamtype(description, i));
    return types;
}

// Type oids of the server's built-in types that the cursor reads as numbers or bytes.
constexpr Oid kBoolOid = 16, kByteaOid = 17, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23,
              kOidOid = 26, kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

// Whether a command status ("INSERT 0 3", "UPDATE 2") counts changed rows.
bool changesRows(const char* status) {
    // The character after the verb must be a space or the end, so a longer word that merely begins
    // with a verb does not match. "SELECT 5" matches none, and the affected-row count then stays
    // at -1.
    for (const char* verb : {"INSERT", "UPDATE", "DELETE", "MERGE"}) {
        const std::size_t n = std::strlen(verb);
        if (std::strncmp(status, verb, n) == 0 && (status[n] == ' ' || status[n] == '\0'))
            return true;
    }
    return false;
}

// Reads text as the server writes a whole number of at most 18 digits: an optional minus sign,
// then digits only. False for any other text, which strtoll then reads (more digits, a sign or
// blanks it allows, a fraction): the common case spares its locale-aware scan.
inline bool readShortDecimal(const char* text, long long& value) {
    const bool negative = *text == '-';
    if (negative)
        ++text;
    long long number = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (++digits > 18)
            return false;
        number = number * 10 + (*text - '0');
    }
    if (digits == 0 || *text != '\0')
        return false;
    value = negative ? -number : number;
    return true;
}

// The whole number that text, the value of a column of the given type, reads as when it is not
// a short decimal: a boolean as 1 or 0, a real as its integer part. The empty text (libpq's text
// of a NULL) reads as 0.
long long otherWholeNumber(const char* text, Oid type) {
    if (type == kBoolOid)
        return text[0] == 't' ? 1 : 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end != nullptr && (*end == '.' || *end == 'e' || *end == 'E'))
        return static_cast<long long>(std::strtod(text, nullptr));
    return value;
}

// The whole number of text, the value of column in the one-row result row.
inline long long wholeNumber(const PGresult* row, int column, const char* text) {
    long long value = 0;
    return readShortDecimal(text, value) ? value : otherWholeNumber(text, PQftype(row, column));
}

}  // namespace

PgStatement::PgStatement(std::shared_ptr<Session> session, std::shared_ptr<const Prepared> prepared)
    : m_pSession(std::move(session)), m_pPrepared(std::move(prepared)) {
    // Each parameter starts as a NULL in text format, so one that is never bound is sent as NULL.
    // The columns come from the prepared description, which lets callers ask for them before the
    // first execute().
    const std::size_t count = m_pPrepared->m_text.m_vecNames.size();
    m_vecValues.resize(count);
    m_vecFormats.assign(count, 0);
    m_vecNull.assign(count, true);
    describe(m_pPrepared->m_pDescription.get());
}

void PgStatement::describe(const PGresult* result) {
    const int count = PQnfields(result);
    m_vecColumns.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = PQfname(result, i);
        // A name is assigned only when it differs, so executing the same statement repeatedly does
        // not rewrite its column names.
        std::string& column = m_vecColumns[static_cast<std::size_t>(i)];
        if (column != name)
            column = name;
    }
}

PgStatement::~PgStatement() {
    // The session keeps a plain pointer to a streaming statement, so it must be withdrawn, and the
    // link emptied, before this object goes away.
    dropRows();
}

void PgStatement::dropRows() noexcept {
    if (m_bStreaming) {
        m_bStreaming = false;
        m_pSession->stopStreaming(this);
        if (m_eStatusBefore == PQTRANS_IDLE && m_pPrepared->m_bQuery)
            m_pSession->cancelRunning();
        m_pSession->discardResults();
    }
    m_deqBuffered.clear();
    m_pRow.reset();
    m_bPendingRow = false;
    m_bDone = true;
}

int PgStatement::parameterCount() const {
    return static_cast<int>(m_vecValues.size());
}

std::string PgStatement::parameterName(int index) const {
    if (index < 0 || index >= parameterCount())
        throw SAException(SA_Library_Error, 0, "no parameter of this index");
    return m_pPrepared->m_text.m_vecNames[static_cast<std::size_t>(index)];
}

void PgStatement::bind(int index, const driver::BoundValue& value) {
    if (index < 0 || index >= parameterCount())
        throw SAException(SA_Library_Error, 0, "no parameter of this index");
    const std::size_t i = static_cast<std::size_t>(index);
    std::string& text = m_vecValues[i];
    m_vecNull[i] = false;
    m_vecFormats[i] = 0;
    switch (value.m_eType) {
        case SA_dtLong:
            text = std::to_string(value.m_llInteger);
            break;
        case SA_dtDouble:
            text = realText(value.m_dReal);
            break;
        case SA_dtString:
            checkTextParameter(value.m_pText, value.m_nLength);
            text.assign(value.m_pText != nullptr ? value.m_pText : "", value.m_nLength);
            break;
        case SA_dtBytes:
            text.assign(value.m_pText != nullptr ? value.m_pText : "", value.m_nLength);
            m_vecFormats[i] = 1;
            break;
        default:
            text.clear();
            m_vecNull[i] = true;
            break;
    }
}

void PgStatement::execute() {
    m_pSession->conn();  // throws once the connection has closed
    dropRows();
    m_pSession->quiesce();
    m_lRowsAffected = -1;
    const PGTransactionStatusType before = PQtransactionStatus(m_pSession->conn());
    if (before == PQTRANS_INERROR)
        throwAbortedTransaction();
    ResultHandle first = send();
    if (before == PQTRANS_IDLE && first && PQresultStatus(first.get()) == PGRES_FATAL_ERROR) {
        const char* state = PQresultErrorField(first.get(), PG_DIAG_SQLSTATE);
        if (state != nullptr &&
            (std::strcmp(state, "0A000") == 0 || std::strcmp(state, "26000") == 0)) {
            // Prepared before the table changed, or gone from the server (a prepare that
            // failed after the old statement was deallocated): prepared again, sent once more.
            while (ResultHandle rest = nextResult()) {
            }
            m_pPrepared = m_pSession->prepareAgain(m_pPrepared->m_strSql);
            first = send();
        } else if (state != nullptr && mayComeFromStaleParameterTypes(state)) {
            // The server fixed the parameters' types when it prepared the text; a table made
            // anew since (an integer column now a double) makes a value fail against the old
            // type. Prepared again: when the types changed, sent once more; else the error
            // stands.
            while (ResultHandle rest = nextResult()) {
            }
            const std::vector<Oid> types = parameterTypes(*m_pPrepared);
            m_pPrepared = m_pSession->prepareAgain(m_pPrepared->m_strSql);
            if (parameterTypes(*m_pPrepared) != types)
                first = send();
        }
    }
    if (first && PQresultStatus(first.get()) == PGRES_SINGLE_TUPLE) {
        describe(first.get());
        m_pRow = std::move(first);
        m_bPendingRow = true;
        return;
    }
    if (first && PQresultStatus(first.get()) == PGRES_TUPLES_OK)
        describe(first.get());
    finish(std::move(first));
}

ResultHandle PgStatement::send() {
    PGconn* conn = m_pSession->conn();
    const int count = parameterCount();
    std::vector<const char*> values(static_cast<std::size_t>(count));
    std::vector<int> lengths(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        values[k] = m_vecNull[k] ? nullptr : m_vecValues[k].data();
        lengths[k] = static_cast<int>(m_vecValues[k].size());
    }
    const PGTransactionStatusType before = PQtransactionStatus(conn);
    // The unnamed statement is parsed with its execution in one round trip (session.h).
    const std::string& name = m_pPrepared->m_strName;
    const int sent = name.empty() ? PQsendQueryParams(conn, m_pPrepared->m_text.m_strText.c_str(),
                                                      count, nullptr, values.data(), lengths.data(),
                                                      m_vecFormats.data(), 0)
                                  : PQsendQueryPrepared(conn, name.c_str(), count, values.data(),
                                                        lengths.data(), m_vecFormats.data(), 0);
    if (sent == 0) {
        throwConnectionError(conn, "the statement could not be sent");
    }
    PQsetSingleRowMode(conn);
    m_bStreaming = true;
    m_eStatusBefore = before;
    m_pSession->startStreaming(this, before);
    m_nResetCount = m_pSession->resetCount();
    m_bDone = false;
    return nextResult();
}

ResultHandle PgStatement::nextResult() {
    // Buffered results came off the link earlier, so they are handed out first to keep the
    // server's order.
    if (!m_deqBuffered.empty()) {
        ResultHandle result = std::move(m_deqBuffered.front());
        m_deqBuffered.pop_front();
        return result;
    }
    if (!m_bStreaming)
        return nullptr;
    ResultHandle result(PQgetResult(m_pSession->conn()));
    // libpq's null marks the end of the command, and only after it may another one be sent.
    if (!result) {
        m_bStreaming = false;
        m_pSession->stopStreaming(this);
    }
    return result;
}

void PgStatement::dropRest() noexcept {
    // Called by the session, which has already stopped listening to this statement.
    m_bStreaming = false;
    // m_bDone is left unchanged on purpose: an unfinished cursor must still reach the reset check
    // in next() and throw, not look as if its rows had run out.
    m_pSession->discardResults();
    m_deqBuffered.clear();
    m_pRow.reset();
    m_bPendingRow = false;
}

void PgStatement::bufferRest() {
    // Called by the session, which has already stopped listening to this statement.
    while (m_bStreaming) {
        // Errors and the closing result are buffered like rows, so a failure surfaces later, when
        // this statement's own reader reaches it.
        ResultHandle result(PQgetResult(m_pSession->conn()));
        if (!result) {
            m_bStreaming = false;
            break;
        }
        m_deqBuffered.push_back(std::move(result));
    }
}

void PgStatement::finish(ResultHandle result) {
    // Set before anything can throw, so that after an error next() returns false and does not read
    // again.
    m_bDone = true;
    m_pRow.reset();
    PGconn* conn = m_pSession->conn();
    if (!result) {
        // The link ended the command without a result.
        throwConnectionError(conn, "the server closed the connection");
    }
    const ExecStatusType status = PQresultStatus(result.get());
    // Read the command to its end, so that the connection is free again. Outside a transaction
    // the server commits only after it has reported the command, when the exchange ends: an
    // error that follows the command's result (a deferred constraint, the session ended while the
    // commit waits for a standby) is the statement's outcome, and its rows are not stored.
    ResultHandle failure;
    while (ResultHandle rest = nextResult()) {
        if (!failure && PQresultStatus(rest.get()) == PGRES_FATAL_ERROR)
            failure = std::move(rest);
    }
    if (status == PGRES_EMPTY_QUERY)
        throw SAException(SA_Library_Error, 0, "the statement text holds no statement");
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        if (failure)
            throwResultError(conn, failure.get(), &m_pPrepared->m_text.m_positions);
        if (PQstatus(conn) != CONNECTION_OK) {
            // The link ended before the server said the exchange was over: the commit is unknown.
            throwConnectionError(conn, "the server closed the connection before the end");
        }
        // For an INSERT with RETURNING this status comes with the closing result, so the count is
        // known only once the rows have been read through.
        const char* command = PQcmdStatus(result.get());
        if (command != nullptr && changesRows(command))
            m_lRowsAffected = std::atol(PQcmdTuples(result.get()));
        return;
    }
    throwResultError(conn, result.get(), &m_pPrepared->m_text.m_positions);
}

bool PgStatement::hasResultSet() const {
    return !m_vecColumns.empty();
}

int PgStatement::columnCount() const {
    return static_cast<int>(m_vecColumns.size());
}

std::string PgStatement::columnName(int column) const {
    if (column < 0 || column >= columnCount())
        return std::string();
    return m_vecColumns[static_cast<std::size_t>(column)];
}

bool PgStatement::next() {
    // If execute() noted count 3 and the session is now at 4, the cursor is over. dropRows() marks
    // it done, so the exception comes once and later calls return false.
    if (!m_bDone && m_nResetCount != m_pSession->resetCount()) {
        dropRows();
        throw SAException(SA_Library_Error, 0,
                          "the cursor was ended when its connection went back to the pool");
    }
    if (m_bPendingRow) {
        m_bPendingRow = false;
        return true;
    }
    if (m_bDone)
        return false;
    ResultHandle result = nextResult();
    if (result && PQresultStatus(result.get()) == PGRES_SINGLE_TUPLE) {
        m_pRow = std::move(result);
        return true;
    }
    // An error that arrives midway through the rows is thrown from here, out of next().
    finish(std::move(result));
    return false;
}

// Null stands alike for no current row, a column out of range and an SQL NULL. The row index is 0
// because each result in single-row mode holds one row.
const char* PgStatement::cell(int column) const {
    if (!m_pRow || column < 0 || column >= PQnfields(m_pRow.get()) ||
        PQgetisnull(m_pRow.get(), 0, column))
        return nullptr;
    return PQgetvalue(m_pRow.get(), 0, column);
}

SADataType_t PgStatement::columnType(int column) const {
    const char* text = cell(column);
    if (text == nullptr)
        return SA_dtNull;
    switch (PQftype(m_pRow.get(), column)) {
        case kBoolOid:
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kOidOid:
            return SA_dtLong;
        case kFloat4Oid:
        case kFloat8Oid:
            return SA_dtDouble;
        case kNumericOid:
            // Decided per value, so one column can change type between rows: "12" is an integer,
            // "12.50" a double.
            return std::strpbrk(text, ".eEN") != nullptr ? SA_dtDouble : SA_dtLong;
        case kByteaOid:
            return SA_dtBytes;
        default:
            return SA_dtString;
    }
}

bool PgStatement::isNull(int column) const {
    return cell(column) == nullptr;
}

long long PgStatement::integerValue(int column) const {
    const char* text = cell(column);
    return text != nullptr ? wholeNumber(m_pRow.get(), column, text) : 0;
}

double PgStatement::realValue(int column) const {
    const char* text = cell(column);
    if (text == nullptr)
        return 0;
    if (PQftype(m_pRow.get(), column) == kBoolOid)
        return text[0] == 't' ? 1 : 0;
    return std::strtod(text, nullptr);
}

std::string_view PgStatement::textValue(int column) const {
    const char* text = cell(column);
    if (text == nullptr)
        return std::string_view();
    // The view points into the current row's result and is valid only until the cursor moves, is
    // executed again or is destroyed.
    return std::string_view(text, static_cast<std::size_t>(PQgetlength(m_pRow.get(), 0, column)));
}

int PgStatement::readRows(const driver::ColumnTarget* targets, int columns, int maxRows) {
    // The statement stands on a row of this execution, so every row of the batch has at least
    // columns fields and the checks of cell() and next() hold for all of them. A NULL's value is
    // the empty text, which reads as textValue() and integerValue() give a NULL ("" and 0).
    int rows = 0;
    for (;;) {
        const PGresult* row = m_pRow.get();
        for (int k = 0; k < columns; ++k) {
            const driver::ColumnTarget& target = targets[k];
            const char* text = PQgetvalue(row, 0, k);
            if (target.m_pTexts != nullptr) {
                target.m_pTexts[rows].assign(text,
                                             static_cast<std::size_t>(PQgetlength(row, 0, k)));
                continue;
            }
            const long long value = wholeNumber(row, k, text);
            if (value < INT_MIN || value > INT_MAX)
                driver::throwIntElementOverflow(k);
            target.m_pNumbers[rows] = static_cast<int>(value);
        }
        if (++rows == maxRows)
            return rows;
        ResultHandle result = nextResult();
        if (!result || PQresultStatus(result.get()) != PGRES_SINGLE_TUPLE) {
            finish(std::move(result));
            return rows;
        }
        m_pRow = std::move(result);
    }
}

}  // namespace sqlapi::postgresql
