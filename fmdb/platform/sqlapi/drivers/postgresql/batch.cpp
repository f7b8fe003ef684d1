// The PostgreSQL batch inserts: rows through COPY ... FROM STDIN, all at once or chunk by chunk,
// binary where every column's type has a known binary form, each batch one atomic unit.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/catalog.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/connection.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/ddl.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/error.h"
#include "fmdb/platform/sqlapi/drivers/postgresql/values.h"

namespace sqlapi::postgresql {

namespace {

constexpr const char* kSavepoint = "fmdb_batch";
constexpr std::size_t kCopyChunk = 256 * 1024;  // bytes handed to libpq at a time

// Type oids with a binary form written here.
constexpr unsigned int kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                       kText = 25, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043;

bool hasBinaryForm(unsigned int type) {
    switch (type) {
        case kBool:
        case kBytea:
        case kName:
        case kInt8:
        case kInt2:
        case kInt4:
        case kText:
        case kFloat4:
        case kFloat8:
        case kBpchar:
        case kVarchar:
            return true;
        default:
            return false;
    }
}

// An error of a value, thrown as the server would throw it; the value itself is not shown.
[[noreturn]] void badValue(const char* sqlstate, const std::string& column, const char* what) {
    throw SAException(SA_DBMS_API_Error, sqlstateCode(sqlstate),
                      SAString(std::string(sqlstate) + ": " + what + " for column " + column));
}

// The value as a whole number: an integer as it is, a real when it has no fraction, a text
// that is one whole number.
long long wholeNumber(const driver::BoundValue& v, const std::string& column) {
    if (v.m_eType == SA_dtLong)
        return v.m_llInteger;
    if (v.m_eType == SA_dtDouble) {
        if (v.m_dReal != std::trunc(v.m_dReal) || std::fabs(v.m_dReal) > 9.2e18)
            badValue("22P02", column, "invalid input syntax for an integer");
        return static_cast<long long>(v.m_dReal);
    }
    const std::string text(v.m_pText, v.m_nLength);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    while (end != nullptr && *end == ' ')
        ++end;
    if (text.empty() || end == text.c_str() || *end != '\0')
        badValue("22P02", column, "invalid input syntax for an integer");
    if (errno == ERANGE)
        badValue("22003", column, "value out of range for an integer");
    return value;
}

double realNumber(const driver::BoundValue& v, const std::string& column) {
    if (v.m_eType == SA_dtLong)
        return static_cast<double>(v.m_llInteger);
    if (v.m_eType == SA_dtDouble)
        return v.m_dReal;
    const std::string text(v.m_pText, v.m_nLength);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || *end != '\0')
        badValue("22P02", column, "invalid input syntax for a real number");
    return value;
}

// The value's text: a number in its decimal form.
std::string valueText(const driver::BoundValue& v) {
    if (v.m_eType == SA_dtLong)
        return std::to_string(v.m_llInteger);
    if (v.m_eType == SA_dtDouble)
        return realText(v.m_dReal);
    return std::string(v.m_pText, v.m_nLength);
}

void putBinaryField(CopyBuffer& out, const driver::BoundValue& v, unsigned int type,
                    const std::string& column) {
    if (v.m_eType == SA_dtNull) {
        out.put32(0xFFFFFFFFu);
        return;
    }
    switch (type) {
        case kInt2:
        case kInt4:
        case kInt8: {
            const long long value = wholeNumber(v, column);
            const int bytes = type == kInt2 ? 2 : type == kInt4 ? 4 : 8;
            if ((bytes == 2 && (value < SHRT_MIN || value > SHRT_MAX)) ||
                (bytes == 4 && (value < INT_MIN || value > INT_MAX)))
                badValue("22003", column, "value out of range for an integer");
            out.put32(static_cast<std::uint32_t>(bytes));
            if (bytes == 2)
                out.put16(static_cast<std::uint16_t>(value));
            else if (bytes == 4)
                out.put32(static_cast<std::uint32_t>(value));
            else
                out.put64(static_cast<std::uint64_t>(value));
            return;
        }
        case kBool:
            out.put32(1);
            out.put(static_cast<char>(wholeNumber(v, column) != 0 ? 1 : 0));
            return;
        case kFloat4: {
            const float value = static_cast<float>(realNumber(v, column));
            std::uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            out.put32(4);
            out.put32(bits);
            return;
        }
        case kFloat8: {
            const double value = realNumber(v, column);
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            out.put32(8);
            out.put64(bits);
            return;
        }
        default:
            if (v.m_eType == SA_dtString || v.m_eType == SA_dtBytes) {
                out.put32(static_cast<std::uint32_t>(v.m_nLength));
                out.append(v.m_pText, v.m_nLength);
            } else {
                const std::string text = valueText(v);
                out.put32(static_cast<std::uint32_t>(text.size()));
                out.append(text.data(), text.size());
            }
            return;
    }
}

// A value in COPY's text format. A value for a bytea column is its bytes, as in the binary
// format: written in the server's hex form, so that each byte (a NUL too) arrives unchanged.
void putTextField(CopyBuffer& out, const driver::BoundValue& v, unsigned int type) {
    if (v.m_eType == SA_dtNull) {
        out.append("\\N", 2);
        return;
    }
    if (type == kBytea && (v.m_eType == SA_dtString || v.m_eType == SA_dtBytes)) {
        static const char kHex[] = "0123456789abcdef";
        out.append("\\\\x", 3);
        for (std::size_t i = 0; i < v.m_nLength; ++i) {
            const auto byte = static_cast<unsigned char>(v.m_pText[i]);
            out.put(kHex[byte >> 4]);
            out.put(kHex[byte & 0xF]);
        }
        return;
    }
    for (char c : valueText(v)) {
        switch (c) {
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            default:
                out.put(c);
        }
    }
}

// Whether an error of a batch may come from a table changed since it was described.
bool staleTargetError(const SAException& e) {
    if (e.ErrClass() != SA_DBMS_API_Error)
        return false;
    const std::string state = sqlstateText(e.ErrNativeCode());
    return state == "42703" || state == "22P03" || state == "42804" || state == "42P01";
}

}  // namespace

PgBatchTarget& PgConnection::batchTarget(const std::string& table, int values) {
    auto it = m_mapBatchTargets.find(table);
    if (it == m_mapBatchTargets.end() ||
        static_cast<int>(it->second.m_vecColumns.size()) < values) {
        // First batch into this table, or the table may have gained columns since.
        PgBatchTarget target;
        for (auto& column : postgresql::describeTable(*m_pSession, table, &target.m_vecTypes,
                                                      &target.m_strStoredName, &target.m_nOid))
            target.m_vecColumns.push_back(std::move(column.m_strName));
        it = m_mapBatchTargets.insert_or_assign(table, std::move(target)).first;
    }
    PgBatchTarget& target = it->second;
    const int columns = static_cast<int>(target.m_vecColumns.size());
    driver::checkBatchRowWidth(values, columns);
    if (target.m_iValues != values) {
        target.m_bBinary = true;
        std::string sql = "COPY " + quoteIdentifier(target.m_strStoredName) + " (";
        for (int j = 0; j < values; ++j) {
            if (j > 0)
                sql += ',';
            sql += quoteIdentifier(target.m_vecColumns[j]);
            target.m_bBinary = target.m_bBinary && hasBinaryForm(target.m_vecTypes[j]);
        }
        sql += target.m_bBinary ? ") FROM STDIN (FORMAT binary)" : ") FROM STDIN";
        target.m_strCopySql = std::move(sql);
        target.m_iValues = values;
    }
    return target;
}

namespace {

// How a column of the binary format is written when its value is of the kind the column stores:
// a whole number within the column's range, a text into a column that takes the bytes as they
// are. Any other value (a NULL, a number given as text, one out of range) takes putBinaryField,
// which also throws its errors.
enum class FastField : unsigned char { None, Int2, Int4, Int8, Bytes };

FastField fastFieldOf(unsigned int type) {
    switch (type) {
        case kInt2:
            return FastField::Int2;
        case kInt4:
            return FastField::Int4;
        case kInt8:
            return FastField::Int8;
        case kBytea:
        case kName:
        case kText:
        case kBpchar:
        case kVarchar:
            return FastField::Bytes;
        default:
            return FastField::None;
    }
}

// Writes v as a field of the fast kind; false when v is not of that kind. Inlined into the row
// loops, as columnValue: they run for every value of a batch.
[[gnu::always_inline]] inline bool putFastField(CopyBuffer& out, const driver::BoundValue& v,
                                                FastField kind) {
    switch (kind) {
        case FastField::Int2:
            if (v.m_eType != SA_dtLong || v.m_llInteger < SHRT_MIN || v.m_llInteger > SHRT_MAX)
                return false;
            out.put32(2);
            out.put16(static_cast<std::uint16_t>(v.m_llInteger));
            return true;
        case FastField::Int4:
            if (v.m_eType != SA_dtLong || v.m_llInteger < INT_MIN || v.m_llInteger > INT_MAX)
                return false;
            out.put32(4);
            out.put32(static_cast<std::uint32_t>(v.m_llInteger));
            return true;
        case FastField::Int8:
            if (v.m_eType != SA_dtLong)
                return false;
            out.put32(8);
            out.put64(static_cast<std::uint64_t>(v.m_llInteger));
            return true;
        case FastField::Bytes:
            if (v.m_eType != SA_dtString && v.m_eType != SA_dtBytes)
                return false;
            out.put32(static_cast<std::uint32_t>(v.m_nLength));
            out.append(v.m_pText, v.m_nLength);
            return true;
        case FastField::None:
            break;
    }
    return false;
}

// Appends the COPY data of rowCount rows of columns values to out, value c of row r being
// valueAt(r, c); sends out to the server whenever it has grown past kCopyChunk bytes. Values the
// columns cannot take throw before they are sent.
template <typename ValueAt>
void encodeRows(PGconn* conn, const PgBatchTarget& target, int rowCount, int columns,
                ValueAt valueAt, CopyBuffer& out) {
    std::vector<FastField> fast;
    if (target.m_bBinary) {
        fast.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            fast.push_back(fastFieldOf(target.m_vecTypes[c]));
    }
    for (int r = 0; r < rowCount; ++r) {
        if (target.m_bBinary) {
            out.put16(static_cast<std::uint16_t>(columns));
            for (int c = 0; c < columns; ++c) {
                const driver::BoundValue v = valueAt(r, c);
                if (!putFastField(out, v, fast[static_cast<std::size_t>(c)]))
                    putBinaryField(out, v, target.m_vecTypes[c], target.m_vecColumns[c]);
            }
        } else {
            for (int c = 0; c < columns; ++c) {
                if (c > 0)
                    out.put('\t');
                putTextField(out, valueAt(r, c), target.m_vecTypes[c]);
            }
            out.put('\n');
        }
        if (out.size() >= kCopyChunk) {
            if (PQputCopyData(conn, out.data(), static_cast<int>(out.size())) != 1)
                throwConnectionError(conn, "the rows could not be sent");
            out.clear();
        }
    }
}

void encodeRows(PGconn* conn, const PgBatchTarget& target, const driver::BatchRows& rows,
                CopyBuffer& out) {
    encodeRows(
        conn, target, rows.rowCount(), rows.columnCount(),
        [&rows](int r, int c) { return rows.value(r, c); }, out);
}

// Value c of row r of the caller's columns, as SACommand::AddRows reads it.
[[gnu::always_inline]] inline driver::BoundValue columnValue(const driver::ColumnSource* sources,
                                                             int r, int c) {
    return sources[c].value(r);
}

// The binary format's header: its signature (with the closing zero byte), flags, extension
// length.
void putBinaryHeader(CopyBuffer& out) {
    static const char kSignature[] = "PGCOPY\n\377\r\n";
    out.append(kSignature, sizeof kSignature);
    out.put32(0);
    out.put32(0);
}

}  // namespace

void PgConnection::startCopy(const PgBatchTarget& target) {
    PGconn* conn = m_pSession->conn();
    m_pSession->quiesce();
    ResultHandle started(PQexec(conn, target.m_strCopySql.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN)
        throwResultError(conn, started.get());
    m_copyBuffer.clear();
    if (target.m_bBinary)
        putBinaryHeader(m_copyBuffer);
}

const PgBatchTarget* PgConnection::startCheckedCopy(const std::string& table, int values,
                                                    const std::string& open, bool& opened) {
    opened = false;
    auto it = m_mapBatchTargets.find(table);
    if (it == m_mapBatchTargets.end() || it->second.m_iValues != values || it->second.m_nOid == 0)
        return nullptr;
    const PgBatchTarget& target = it->second;
    PGconn* conn = m_pSession->conn();
    m_pSession->quiesce();
    const std::string check = columnCheckSql(target.m_nOid) + "; " + target.m_strCopySql;
    const std::string text = open.empty() ? check : open + "; " + check;
    if (PQsendQuery(conn, text.c_str()) != 1)
        throwConnectionError(conn, "the batch could not be started");
    opened = true;
    // Reads the next result of the exchange; a server error ends the exchange and throws.
    auto next = [&](ExecStatusType expected) {
        ResultHandle result(PQgetResult(conn));
        if (!result || PQresultStatus(result.get()) != expected) {
            m_pSession->discardResults();
            throwResultError(conn, result.get());
        }
        return result;
    };
    bool same = false;
    try {
        if (!open.empty())
            next(PGRES_COMMAND_OK);
        ResultHandle columns = next(PGRES_TUPLES_OK);
        const int rows = PQntuples(columns.get());
        same = rows == static_cast<int>(target.m_vecColumns.size());
        for (int r = 0; same && r < rows; ++r) {
            same =
                target.m_vecColumns[r] == PQgetvalue(columns.get(), r, 0) &&
                target.m_vecTypes[r] == std::strtoul(PQgetvalue(columns.get(), r, 1), nullptr, 10);
        }
        next(PGRES_COPY_IN);
    } catch (const SAException& e) {
        if (!staleTargetError(e))
            throw;
        m_mapBatchTargets.erase(it);  // the table is gone or lost a column: described anew
        return nullptr;
    }
    if (!same) {
        PQputCopyEnd(conn, "the table has changed since it was described");
        m_pSession->discardResults();
        m_mapBatchTargets.erase(it);
        return nullptr;
    }
    m_copyBuffer.clear();
    if (target.m_bBinary)
        putBinaryHeader(m_copyBuffer);
    return &target;
}

void PgConnection::endCopy(const PgBatchTarget& target) {
    PGconn* conn = m_pSession->conn();
    if (target.m_bBinary)
        m_copyBuffer.put16(0xFFFF);  // the trailer
    if ((!m_copyBuffer.empty() &&
         PQputCopyData(conn, m_copyBuffer.data(), static_cast<int>(m_copyBuffer.size())) != 1) ||
        PQputCopyEnd(conn, nullptr) != 1) {
        m_copyBuffer.clear();
        throwConnectionError(conn, "the rows could not be sent");
    }
    m_copyBuffer.clear();
    ResultHandle done(PQgetResult(conn));
    const bool ok = done && PQresultStatus(done.get()) == PGRES_COMMAND_OK;
    ResultHandle failure = ok ? nullptr : std::move(done);
    m_pSession->discardResults();
    if (!ok)
        throwResultError(conn, failure.get());
}

void PgConnection::abandonCopy() noexcept {
    PGconn* conn = m_pSession->isOpen() ? m_pSession->conn() : nullptr;
    if (conn != nullptr && PQstatus(conn) == CONNECTION_OK)
        PQputCopyEnd(conn, "the batch was given up");
    m_pSession->discardResults();
    m_copyBuffer.clear();
}

void PgConnection::copyInAutocommit(const std::string& table, int values,
                                    const std::function<void(const PgBatchTarget&)>& encode) {
    try {
        const PgBatchTarget& target = startAutocommitCopy(table, values);
        try {
            encode(target);
        } catch (...) {
            abandonCopy();  // a value the rows cannot give: the server drops the whole COPY
            throw;
        }
        endCopy(target);
    } catch (...) {
        forgetBatchTarget(table);
        throw;
    }
}

const PgBatchTarget& PgConnection::startAutocommitCopy(const std::string& table, int values) {
    bool opened = false;
    if (const PgBatchTarget* target = startCheckedCopy(table, values, std::string(), opened))
        return *target;
    // Not described on this connection, or changed since: described now, and its COPY alone is
    // one unit in autocommit.
    forgetBatchTarget(table);
    const PgBatchTarget& target = batchTarget(table, values);
    startCopy(target);
    return target;
}

void PgConnection::insertBatch(const std::string& table, const driver::BatchRows& rows) {
    driver::checkStatementText(table);
    m_pSession->conn();  // throws once closed
    if (rows.rowCount() == 0)
        return;
    if (m_pOpenBatch != nullptr)
        throw SAException(SA_Library_Error, 0,
                          "another batch insert is open on the connection: one at a time");
    if (inTransaction()) {
        // The savepoint of the streamed form, which also refuses an aborted transaction.
        std::unique_ptr<driver::BatchInsert> batch = beginBatch(table);
        batch->write(rows);
        batch->finish();
        return;
    }
    copyInAutocommit(table, rows.columnCount(), [&](const PgBatchTarget& target) {
        encodeRows(m_pSession->conn(), target, rows, m_copyBuffer);
    });
}

bool PgConnection::takesColumns() const {
    return m_pOpenBatch == nullptr && !inTransaction();
}

void PgConnection::insertColumns(const std::string& table, const driver::ColumnSource* sources,
                                 int columns, int rows) {
    driver::checkStatementText(table);
    m_pSession->conn();  // throws once closed
    if (!takesColumns())
        throw SAException(SA_Library_Error, 0,
                          "a batch from columns runs only in autocommit, with no batch open");
    if (rows <= 0)
        return;
    if (columns <= 0)
        throw SAException(SA_Library_Error, 0, "a batch row needs at least one value");
    copyInAutocommit(table, columns, [&](const PgBatchTarget& target) {
        encodeRows(
            m_pSession->conn(), target, rows, columns,
            [sources](int r, int c) { return columnValue(sources, r, c); }, m_copyBuffer);
    });
}

namespace {

// A batch whose rows reach the server chunk by chunk through COPY, inside a transaction of its own
// (BEGIN ... COMMIT) or, within the caller's, a savepoint, so that all of it stays or none. While
// the COPY is open the connection can run nothing else: when another statement must go first
// (the session's quiesce), the COPY is ended there and the next chunk opens a new one, the rows so
// far staying inside the batch's transaction.
class PgBatchInsert final : public driver::BatchInsert, private Streamer, private OpenBatch {
public:
    PgBatchInsert(PgConnection& connection, std::shared_ptr<Session> session, std::string table)
        : m_connection(connection), m_pSession(std::move(session)), m_strTable(std::move(table)) {
        driver::checkStatementText(m_strTable);
        m_connection.openBatch(this);
    }
    // The connection closes the session when it goes: a closed session means the connection may
    // be gone, and nothing of it is touched then (the server undid the batch with the session).
    ~PgBatchInsert() override {
        if (m_eState == State::Started)
            giveUp();
        if (m_pSession->isOpen())
            m_connection.closeBatch(this);
    }

    void write(const driver::BatchRows& rows) override {
        checkUsable();
        m_pSession->conn();  // throws once the connection has closed
        if (rows.rowCount() == 0)
            return;
        try {
            if (m_eState == State::New)
                start(rows.columnCount());
            if (rows.columnCount() != m_target.m_iValues)
                throw SAException(SA_Library_Error, 0,
                                  "a chunk of the batch holds another number of values per row");
            rethrowDeferred();
            if (!m_bCopying) {
                checkTransaction();
                m_connection.startCopy(m_target);
                m_bCopying = true;
                m_pSession->startStreaming(this, PQTRANS_INTRANS);
            }
            encodeRows(m_pSession->conn(), m_target, rows, m_connection.copyBuffer());
        } catch (...) {
            giveUp();
            throw;
        }
    }

    void finish() override {
        checkUsable();
        m_pSession->conn();  // throws once the connection has closed
        if (m_eState == State::New) {
            m_eState = State::Done;  // no row: nothing to do
            m_connection.closeBatch(this);
            return;
        }
        try {
            rethrowDeferred();
            endCopy();
            checkTransaction();
            if (m_bSavepoint)
                m_pSession->exec(std::string("RELEASE SAVEPOINT ") + kSavepoint);
            else
                m_pSession->commitTransaction();
            m_eState = State::Done;
            m_connection.closeBatch(this);
        } catch (...) {
            giveUp();
            throw;
        }
    }

private:
    enum class State { New, Started, Done, Failed };

    void checkUsable() const {
        if (m_pEndedBy != nullptr)
            throw SAException(SA_Library_Error, 0, m_pEndedBy);
        if (m_eState == State::Done || m_eState == State::Failed)
            throw SAException(SA_Library_Error, 0, "the batch insert has ended");
    }

    // The batch's transaction (or the caller's, which holds its savepoint) must still be open:
    // a statement run on the connection meanwhile may have aborted or ended it.
    void checkTransaction() const {
        const PGTransactionStatusType status = m_pSession->transactionStatus();
        if (status == PQTRANS_INERROR)
            throwAbortedTransaction();
        if (status != PQTRANS_INTRANS)
            throw SAException(SA_Library_Error, 0,
                              driver::batchEndText(driver::BatchEnd::TransactionEnded));
    }

    void endByConnection(const char* reason) noexcept override {
        giveUp();
        m_pEndedBy = reason;
    }

    // Opens the batch's transaction or savepoint. A table described before on the connection
    // is checked against the catalog and its COPY opened in the same exchange, so a batch costs
    // the server no more round trips than its COPY and the commit; a table that changed since is
    // described anew, nothing of the batch having been sent.
    void start(int values) {
        if (m_pSession->transactionStatus() == PQTRANS_INERROR)
            throwAbortedTransaction();
        m_bSavepoint = m_connection.inTransaction();
        const std::string open =
            m_bSavepoint ? std::string("SAVEPOINT ") + kSavepoint : std::string("BEGIN");
        bool opened = false;
        try {
            if (const PgBatchTarget* target =
                    m_connection.startCheckedCopy(m_strTable, values, open, opened)) {
                m_eState = State::Started;
                m_target = *target;
                m_bCopying = true;
                m_pSession->startStreaming(this, PQTRANS_INTRANS);
                return;
            }
        } catch (...) {
            if (opened)
                m_eState = State::Started;  // giveUp undoes what was opened
            throw;
        }
        if (opened)
            undoOpen();
        m_pSession->exec(open);
        m_eState = State::Started;
        m_connection.forgetBatchTarget(m_strTable);  // described anew: it may have changed
        m_target = m_connection.batchTarget(m_strTable, values);
    }

    // Ends the transaction or savepoint that start() opened, before anything of the batch went
    // into it.
    void undoOpen() {
        if (m_bSavepoint) {
            m_pSession->exec(std::string("ROLLBACK TO SAVEPOINT ") + kSavepoint);
            m_pSession->exec(std::string("RELEASE SAVEPOINT ") + kSavepoint);
        } else {
            m_pSession->exec("ROLLBACK");
        }
    }

    // Another statement must run: the open COPY ends here (its rows stay in the batch's
    // transaction); an error is kept for the batch's next call.
    void bufferRest() override {
        m_bCopying = false;
        try {
            m_connection.endCopy(m_target);
        } catch (const SAException& e) {
            m_pDeferred = std::make_unique<SAException>(e);
        }
    }
    void dropRest() noexcept override {
        m_bCopying = false;
        m_connection.abandonCopy();
        m_pDeferred = std::make_unique<SAException>(
            SA_Library_Error, 0, "the batch was ended when its connection went back to the pool");
    }

    void rethrowDeferred() {
        if (m_pDeferred) {
            const SAException error = *m_pDeferred;
            m_pDeferred.reset();
            throw error;
        }
    }

    void endCopy() {
        if (!m_bCopying)
            return;
        m_bCopying = false;
        m_pSession->stopStreaming(this);
        m_connection.endCopy(m_target);
    }

    // Undoes everything of the batch; never throws.
    void giveUp() noexcept {
        const bool started = m_eState == State::Started;
        m_eState = State::Failed;
        if (!m_pSession->isOpen())
            return;
        m_connection.closeBatch(this);
        m_connection.forgetBatchTarget(m_strTable);
        if (!started)
            return;
        if (m_bCopying) {
            m_bCopying = false;
            m_pSession->stopStreaming(this);
            m_connection.abandonCopy();
        }
        try {
            undoOpen();
        } catch (...) {
            // The session is gone or aborted; its transaction ends with it or with the caller.
        }
    }

    PgConnection& m_connection;
    std::shared_ptr<Session> m_pSession;
    std::string m_strTable;
    PgBatchTarget m_target;
    State m_eState = State::New;
    bool m_bSavepoint = false;  // inside the caller's transaction
    bool m_bCopying = false;    // a COPY is open on the link
    std::unique_ptr<SAException> m_pDeferred;
    const char* m_pEndedBy = nullptr;  // why the connection ended the batch (a static text)
};

}  // namespace

std::unique_ptr<driver::BatchInsert> PgConnection::beginBatch(const std::string& table) {
    m_pSession->conn();  // throws once closed
    if (m_pOpenBatch != nullptr)
        throw SAException(SA_Library_Error, 0,
                          "another batch insert is open on the connection: one at a time");
    return std::make_unique<PgBatchInsert>(*this, m_pSession, table);
}

void PgConnection::openBatch(OpenBatch* batch) {
    m_pOpenBatch = batch;
}

void PgConnection::closeBatch(const OpenBatch* batch) noexcept {
    if (m_pOpenBatch == batch)
        m_pOpenBatch = nullptr;
}

void PgConnection::endOpenBatch(const char* reason) noexcept {
    if (OpenBatch* batch = m_pOpenBatch) {
        m_pOpenBatch = nullptr;
        batch->endByConnection(reason);
    }
}

void PgConnection::forgetBatchTarget(const std::string& table) {
    m_mapBatchTargets.erase(table);
}

}  // namespace sqlapi::postgresql
