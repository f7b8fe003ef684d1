// The driver contract's out-of-line destructors, which anchor the interfaces' type information,
// the statement-text check every driver shares, the plain batch read, and the gathering batch
// insert that serves drivers without a streaming one.
#include "fmdb/platform/sqlapi/drivers/driver.h"

#include <climits>
#include <cstdio>
#include <string>

#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SecretWipe.h"

namespace sqlapi::driver {

// Holds the shared checks and the default behaviour that a driver inherits unless it overrides it.
// Statement's defaults are built from its own virtual calls: bindAndExecute() goes through
// bindAll() and execute(), readRows() through the value readers and next(). Connection's default
// batch collects chunks in memory and passes them to insertBatch() in one call at finish(). The
// checks throw SAException before any engine is involved; here the error position is the NUL's
// offset, 13 for "DELETE FROM t" followed by a NUL.
void checkStatementText(std::string_view sql) {
    const std::size_t nul = sql.find('\0');
    if (nul == std::string_view::npos)
        return;
    throw SAException(SA_Library_Error, 0,
                      "the statement text holds a NUL byte, which would cut it short: refused",
                      static_cast<int>(nul));
}

void checkBatchRowWidth(int values, int columns) {
    // A narrower row passes: 3 values for 5 columns is accepted, 6 values are refused.
    if (values <= columns)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "a batch row holds %d values but the table has %d columns",
                  values, columns);
    throw SAException(SA_Library_Error, 0, text);
}

const char* batchEndText(BatchEnd why) {
    switch (why) {
        case BatchEnd::Commit:
            return "the batch was ended by a commit of its connection before Execute; none of its "
                   "rows was kept";
        case BatchEnd::Rollback:
            return "the batch was ended by a rollback of its connection before Execute; none of "
                   "its rows was kept";
        case BatchEnd::Reset:
            return "the batch was ended when its connection went back to the pool; none of its "
                   "rows was kept";
        case BatchEnd::TransactionEnded:
            // Leaves the switch for the shared return below, so a value outside the enumeration
            // also gets a text instead of running off the end.
            break;
    }
    return "the transaction of the batch was ended by a statement run on its connection before "
           "Execute";
}

namespace {

// Keeps every chunk and hands the whole batch to Connection::insertBatch at finish().
class GatheringBatchInsert final : public BatchInsert {
public:
    GatheringBatchInsert(Connection& connection, std::string table)
        : m_connection(connection), m_strTable(std::move(table)) {}

    void write(const BatchRows& rows) override {
        checkOpen();
        m_rows.append(rows);
    }
    void finish() override {
        checkOpen();
        // Closed before the insert, so that when insertBatch() throws the batch still counts as
        // ended and a second finish() cannot send the rows again.
        m_bOpen = false;
        m_connection.insertBatch(m_strTable, m_rows);
    }

private:
    void checkOpen() const {
        if (!m_bOpen)
            throw SAException(SA_Library_Error, 0, "the batch insert has ended");
    }
    Connection& m_connection;
    std::string m_strTable;
    BatchRows m_rows;
    bool m_bOpen = true;
};

}  // namespace

Statement::~Statement() = default;

void Statement::bindAll(const BoundValue* values, int count) {
    // Stops at the first bind() that throws; the parameters before it stay bound.
    for (int i = 0; i < count; ++i)
        bind(i, values[i]);
}

Statement::Outcome Statement::bindAndExecute(const BoundValue* values, int count) {
    bindAll(values, count);
    execute();
    // Braces evaluate left to right, so hasResultSet() is asked before rowsAffected().
    return Outcome{hasResultSet(), rowsAffected()};
}

void throwIntElementOverflow(int column) {
    const std::string where = "the whole number in column " + std::to_string(column + 1);
    if (sizeof(long) <= sizeof(int)) {
        throw SAException(SA_Library_Error, 0,
                          where + " does not fit in a long of " +
                              std::to_string(sizeof(long) * CHAR_BIT) + " bits");
    }
    throw SAException(SA_Library_Error, 0, where + " does not fit in its int elements");
}

int Statement::readRows(const ColumnTarget* targets, int columns, int maxRows) {
    int rows = 0;
    // The body comes first because the caller already stands on a row; calling next() first would
    // skip it.
    do {
        for (int k = 0; k < columns; ++k) {
            const ColumnTarget& target = targets[k];
            if (target.m_pTexts != nullptr) {
                // The view holds only until the row changes, so the text is copied into the
                // caller's string before next() runs.
                const std::string_view text = textValue(k);
                target.m_pTexts[rows].assign(text.data(), text.size());
            } else {
                const long long value = integerValue(k);
                // Checked in 64 bits before the cast, which would otherwise change the value: with
                // a 32-bit int, 2147483647 passes and 2147483648 throws.
                if (value < INT_MIN || value > INT_MAX)
                    throwIntElementOverflow(k);
                target.m_pNumbers[rows] = static_cast<int>(value);
            }
        }
        // Counted before the loop test, whose order matters: with maxRows 3, next() runs twice and
        // is not called after the third row, so no row is consumed without being copied.
        ++rows;
    } while (rows < maxRows && next());
    return rows;
}
BatchInsert::~BatchInsert() = default;
Connection::~Connection() = default;

std::string Connection::storedTableName(const std::string& table) {
    return unquotedIdentifierCase(table);
}
Driver::~Driver() = default;

std::unique_ptr<BatchInsert> Connection::beginBatch(const std::string& table) {
    return std::make_unique<GatheringBatchInsert>(*this, table);
}

bool Connection::takesColumns() const {
    return false;
}

void Connection::insertColumns(const std::string& /*table*/, const ColumnSource* /*sources*/,
                               int /*columns*/, int /*rows*/) {
    throw SAException(SA_Library_Error, 0, "the engine takes no batch straight from columns");
}

ConnectParams& ConnectParams::operator=(const ConnectParams& other) {
    // Without this test, assigning an object to itself would wipe the password before copying it.
    if (this != &other) {
        m_strDatabase = other.m_strDatabase;
        m_strUser = other.m_strUser;
        // Wiped before the assignment, which may free the old buffer or leave the tail of a longer
        // password behind a shorter one.
        wipeSecret(m_strPassword);
        m_strPassword = other.m_strPassword;
        m_eClient = other.m_eClient;
        m_mapOptions = other.m_mapOptions;
    }
    return *this;
}

ConnectParams::~ConnectParams() {
    // Runs before the members are destroyed, while the string still owns its buffer.
    wipeSecret(m_strPassword);
}

}  // namespace sqlapi::driver
