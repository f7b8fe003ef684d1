// Loading CSV records into a table through SABulkInserterHelper.
#include "Importer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CsvReader.h"
#include "Progress.h"
#include "TableColumns.h"
#include "ToolSupport.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/db_maintain/CDBMaintain.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"
#include "fmdb/platform/sqlapi/SAField.h"
#include "fmdb/platform/sqlapi/SAParam.h"

namespace fmdbctl {
namespace {

// A whole number in decimal, with an optional sign, that fits 64 bits.
bool parseInteger(const std::string& text, long long& value) {
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (i == text.size())
        return false;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9')
            return false;
    }
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
}

// A decimal number: digits with an optional sign, point and exponent (no hex, inf or nan).
bool isDecimalNumber(const std::string& text) {
    bool digits = false;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    if (!digits)
        return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// A boolean as the engines write it (t/f, true/false, 1/0, and yes/no, on/off): 1 or 0.
bool parseBoolean(const std::string& text, int& value) {
    static const char* const kTrue[] = {"t", "true", "1", "y", "yes", "on"};
    static const char* const kFalse[] = {"f", "false", "0", "n", "no", "off"};
    for (const char* word : kTrue) {
        if (strcasecmp(text.c_str(), word) == 0) {
            value = 1;
            return true;
        }
    }
    for (const char* word : kFalse) {
        if (strcasecmp(text.c_str(), word) == 0) {
            value = 0;
            return true;
        }
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of the server's hex form "\x6162"; false when text is not in that form.
bool decodeHexBytes(const std::string& text, std::string& bytes) {
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 2; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// Columns whose values go to the inserter as numbers.
bool takesNumbers(const ColumnInfo& column) {
    return column.m_eKind == ColumnKind::Integer || column.m_eKind == ColumnKind::Boolean;
}

std::string columnList(const std::vector<ColumnInfo>& columns) {
    std::string text;
    for (const ColumnInfo& column : columns)
        text += (text.empty() ? "" : ",") + column.m_strName;
    return text;
}

// The rows of one batch, column by column, as the bulk inserter takes them.
struct Batch {
    std::vector<std::vector<std::string>> m_vecTexts;  // one a column (integer columns: only
                                                       // when m_vecNeedsText)
    std::vector<std::vector<int>> m_vecNumbers;        // integer columns only
    std::vector<bool> m_vecNeedsText;  // this batch's integer column goes in as text
    unsigned int m_nRows = 0;
    long m_lFirstLine = 0;
    long m_lLastLine = 0;
    std::uint64_t m_nBytesRead = 0;  // of the file, when the batch was complete
};

// Checks records and fills batches with them (the parsing side).
class BatchBuilder {
public:
    // hexBytes: byte columns take the server's hex form and get its bytes (on PostgreSQL,
    // whose export writes them so); elsewhere their text goes in as it is.
    // columns: the table's columns that the records fill, in table order; fieldOf[c]: the
    // field of a record that column c takes.
    BatchBuilder(const ImportOptions& options, const std::vector<ColumnInfo>& columns,
                 const std::vector<std::size_t>& fieldOf, bool hexBytes)
        : m_options(options), m_columns(columns), m_vecFieldOf(fieldOf), m_bHexBytes(hexBytes) {}

    void prepare(Batch& batch) const {
        batch.m_vecTexts.assign(m_columns.size(), std::vector<std::string>(m_options.m_nBatch));
        batch.m_vecNumbers.assign(m_columns.size(), std::vector<int>());
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            if (takesNumbers(m_columns[c]))
                batch.m_vecNumbers[c].resize(m_options.m_nBatch);
        }
        batch.m_vecNeedsText.assign(m_columns.size(), false);
    }

    // Checks the record and appends it to batch; throws ToolError for a bad record.
    void add(Batch& batch, const CsvRecord& record, const std::string& path) const {
        if (record.m_nFields != m_columns.size()) {
            refuse(record, path,
                   "has " + std::to_string(record.m_nFields) + " fields where " +
                       std::to_string(m_columns.size()) + " columns of table " +
                       m_options.m_strTable + " are taken (" + columnList(m_columns) + ")");
        }
        const unsigned int row = batch.m_nRows;
        if (row == 0) {
            batch.m_lFirstLine = record.m_lLine;
            std::fill(batch.m_vecNeedsText.begin(), batch.m_vecNeedsText.end(), false);
        }
        for (std::size_t c = 0; c < m_columns.size(); ++c) {
            const std::string& field = record.m_vecFields[m_vecFieldOf[c]];
            const ColumnInfo& column = m_columns[c];
            if (field.empty()) {
                if (!column.m_bNullable)
                    refuse(record, path,
                           "leaves column " + column.m_strName + " empty, which takes no NULL");
                if (takesNumbers(column))
                    needText(batch, c);
            } else if (column.m_eKind == ColumnKind::Integer) {
                long long value = 0;
                if (!parseInteger(field, value))
                    refuse(record, path,
                           "has \"" + field + "\" where column " + column.m_strName + " (" +
                               column.m_strType + ") takes a whole number");
                if (value < INT_MIN || value > INT_MAX)
                    needText(batch, c);
                else
                    batch.m_vecNumbers[c][row] = static_cast<int>(value);
                if (!batch.m_vecNeedsText[c])
                    continue;
            } else if (column.m_eKind == ColumnKind::Boolean) {
                int value = 0;
                if (!parseBoolean(field, value))
                    refuse(record, path,
                           "has \"" + field + "\" where column " + column.m_strName + " (" +
                               column.m_strType + ") takes true or false");
                batch.m_vecNumbers[c][row] = value;
                if (!batch.m_vecNeedsText[c])
                    continue;
                batch.m_vecTexts[c][row] = std::to_string(value);
                continue;
            } else if (column.m_eKind == ColumnKind::Bytes && m_bHexBytes) {
                if (!decodeHexBytes(field, batch.m_vecTexts[c][row]))
                    refuse(record, path,
                           "has \"" + field.substr(0, 32) + "\" where column " + column.m_strName +
                               " (" + column.m_strType +
                               ") takes bytes written as \\x and hex digits");
                continue;
            } else if (column.m_eKind == ColumnKind::Real && !isDecimalNumber(field)) {
                refuse(record, path,
                       "has \"" + field + "\" where column " + column.m_strName + " (" +
                           column.m_strType + ") takes a number");
            }
            batch.m_vecTexts[c][row].assign(field);
        }
        batch.m_lLastLine = record.m_lLine;
        ++batch.m_nRows;
    }

private:
    // Integer column c of this batch goes in as text from now on: the rows before the current
    // one get the text of their number (the engine stores the same value).
    static void needText(Batch& batch, std::size_t c) {
        if (batch.m_vecNeedsText[c])
            return;
        batch.m_vecNeedsText[c] = true;
        for (unsigned int r = 0; r < batch.m_nRows; ++r)
            batch.m_vecTexts[c][r] = std::to_string(batch.m_vecNumbers[c][r]);
    }

    [[noreturn]] static void refuse(const CsvRecord& record, const std::string& path,
                                    const std::string& what) {
        throw ToolError(kExitFailed, "line " + std::to_string(record.m_lLine) + " of " + path +
                                         " " + what + "; nothing of its batch was written");
    }

    const ImportOptions& m_options;
    const std::vector<ColumnInfo>& m_columns;
    const std::vector<std::size_t>& m_vecFieldOf;
    const bool m_bHexBytes;
};

// Whether the engine's reason for a failed batch means that the engine refused its rows, so
// that nothing of it was written. On the server a refusal carries its SQLSTATE ("23505: ...");
// a lost connection (class 08, a shutdown of class 57P, or no SQLSTATE at all) leaves the
// commit's outcome unknown. The embedded engine answers every batch, so its refusal is sure.
bool refusedForSure(const std::string& reason, bool onServer) {
    if (!onServer)
        return true;
    if (reason.size() < 6 || reason[5] != ':')
        return false;
    for (std::size_t i = 0; i < 5; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(reason[i])) &&
            !std::isupper(static_cast<unsigned char>(reason[i])))
            return false;
    }
    return reason.compare(0, 2, "08") != 0 && reason.compare(0, 3, "57P") != 0;
}

// The key of row r of batch as text, whole numbers in their plain decimal form, so that it
// compares with the key the engine gives back.
std::string rowKey(const Batch& batch, const std::vector<ColumnInfo>& columns, unsigned int r) {
    std::string key;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!columns[c].m_bKey)
            continue;
        std::string value;
        if (takesNumbers(columns[c]) && !batch.m_vecNeedsText[c]) {
            value = std::to_string(batch.m_vecNumbers[c][r]);
        } else {
            value = batch.m_vecTexts[c][r];
            long long number = 0;
            if (takesNumbers(columns[c]) && parseInteger(value, number))
                value = std::to_string(number);
        }
        key += std::to_string(value.size()) + ":" + value;
    }
    return key;
}

// Takes out of batch the rows whose primary key the table already holds; returns how many.
std::uint64_t dropExistingRows(const ImportOptions& options, const std::vector<ColumnInfo>& columns,
                               Batch& batch) {
    constexpr unsigned int kRowsAQuery = 200;
    std::vector<std::size_t> keyColumns;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].m_bKey)
            keyColumns.push_back(c);
    }
    std::set<std::string> stored;
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));
    try {
        for (unsigned int first = 0; first < batch.m_nRows; first += kRowsAQuery) {
            const unsigned int last = std::min(batch.m_nRows, first + kRowsAQuery);
            std::string select, match;
            for (std::size_t k : keyColumns)
                select += (select.empty() ? "" : ", ") + columns[k].m_strName;
            for (unsigned int r = first; r < last; ++r) {
                std::string one;
                for (std::size_t k : keyColumns)
                    one += (one.empty() ? "" : " and ") + columns[k].m_strName + " = ?";
                match += (match.empty() ? "(" : " or (") + one + ")";
            }
            SACommand query(
                guard.ptr(),
                SAString("select " + select + " from " + options.m_strTable + " where " + match),
                SA_CmdSQLStmt);
            int param = 0;
            for (unsigned int r = first; r < last; ++r) {
                for (std::size_t k : keyColumns) {
                    if (takesNumbers(columns[k]) && !batch.m_vecNeedsText[k])
                        query.ParamByIndex(param++).setAsLong() = batch.m_vecNumbers[k][r];
                    else
                        query.ParamByIndex(param++).setAsString() =
                            SAString(batch.m_vecTexts[k][r]);
                }
            }
            query.Execute();
            while (query.FetchNext()) {
                std::string key;
                for (std::size_t i = 0; i < keyColumns.size(); ++i) {
                    const std::string value = query.Field(static_cast<int>(i) + 1).asString().str();
                    key += std::to_string(value.size()) + ":" + value;
                }
                stored.insert(key);
            }
        }
    } catch (SAException& e) {
        throw ToolError(kExitFailed,
                        "cannot look for the keys of lines " + std::to_string(batch.m_lFirstLine) +
                            " to " + std::to_string(batch.m_lLastLine) + ": " + e.ErrText().str());
    }
    if (stored.empty())
        return 0;
    unsigned int kept = 0;
    for (unsigned int r = 0; r < batch.m_nRows; ++r) {
        if (stored.count(rowKey(batch, columns, r)) != 0)
            continue;
        if (kept != r) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                std::swap(batch.m_vecTexts[c][kept], batch.m_vecTexts[c][r]);
                if (!batch.m_vecNumbers[c].empty())
                    batch.m_vecNumbers[c][kept] = batch.m_vecNumbers[c][r];
            }
        }
        ++kept;
    }
    const std::uint64_t dropped = batch.m_nRows - kept;
    batch.m_nRows = kept;
    return dropped;
}

// Sends one batch with SABulkInserterHelper; throws ToolError when the database refuses it.
void writeBatch(const ImportOptions& options, const std::vector<ColumnInfo>& columns, Batch& batch,
                bool onServer) {
    SABulkInserterHelper inserter;
    inserter.setTable(options.m_strTable.c_str());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (takesNumbers(columns[c]) && !batch.m_vecNeedsText[c])
            inserter.addBuffer(&batch.m_vecNumbers[c]);
        else
            inserter.addBuffer(&batch.m_vecTexts[c]);
    }
    TraceDetail detail;
    inserter.execute(static_cast<int>(batch.m_nRows), nullptr, {});
    if (inserter.getStatus() == 0)
        return;
    const std::string reason = detail.reason();
    const std::string lines =
        std::to_string(batch.m_lFirstLine) + " to " + std::to_string(batch.m_lLastLine);
    if (refusedForSure(reason, onServer)) {
        throw ToolError(kExitFailed, "the batch of lines " + lines + " was refused: " + reason +
                                         "; nothing of it was written" + seeTrace());
    }
    const bool keyed = std::any_of(columns.begin(), columns.end(),
                                   [](const ColumnInfo& column) { return column.m_bKey; });
    const std::string goOn =
        "--from-line " + std::to_string(batch.m_lFirstLine) +
        (keyed ? std::string(" --skip-existing")
               : std::string(" once the rows of those lines are known to be "
                             "missing (the table has no key to skip them by)"));
    throw ToolError(kExitFailed, "the answer to the batch of lines " + lines +
                                     " was lost: " + reason +
                                     "; it may have been written. Go on with " + goOn + seeTrace());
}

// Parses the file on a thread of its own while the caller's thread writes the batches, so the
// CSV's cost hides behind the database's. Three batches go round: one being filled, one being
// written, one waiting. The parsing thread touches only the reader and the batches it holds;
// m_mutex guards the two lists, the flags and the error.
class BatchPipeline {
public:
    // Records that begin before line fromLine are passed over.
    BatchPipeline(CsvReader& reader, const BatchBuilder& builder, unsigned int batchRows,
                  long fromLine)
        : m_reader(reader),
          m_builder(builder),
          m_nBatchRows(batchRows),
          m_lFromLine(fromLine),
          m_vecBatches(3) {
        for (Batch& batch : m_vecBatches) {
            m_builder.prepare(batch);
            m_vecFree.push_back(&batch);
        }
    }
    ~BatchPipeline() { stop(); }
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    // Starts parsing, first record included (the one after the header, or null at the end).
    void start(const CsvRecord* first) {
        m_pFirst = first;
        m_thread = std::thread([this] { parse(); });
    }

    // The next full batch, null at the end; rethrows the parsing side's error once the
    // batches before it have been taken.
    Batch* next() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_deqFull.empty() || m_bParsed; });
        if (!m_deqFull.empty()) {
            Batch* batch = m_deqFull.front();
            m_deqFull.pop_front();
            return batch;
        }
        if (m_error)
            std::rethrow_exception(m_error);
        return nullptr;
    }

    // Gives a written batch back for filling.
    void recycle(Batch* batch) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch->m_nRows = 0;
            m_vecFree.push_back(batch);
        }
        m_cond.notify_all();
    }

    // Ends the parsing thread (at once when it waits for a free batch or for input) and joins
    // it.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bCancelled = true;
        }
        m_cond.notify_all();
        m_reader.cancel();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Batch* takeFree() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_vecFree.empty() || m_bCancelled; });
        if (m_bCancelled)
            return nullptr;
        Batch* batch = m_vecFree.back();
        m_vecFree.pop_back();
        return batch;
    }

    void hand(Batch* batch) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deqFull.push_back(batch);
        }
        m_cond.notify_all();
    }

    void parse() {
        std::exception_ptr error;
        try {
            // A record is read only when a batch has room for it, so that a bad record never
            // holds back a full batch.
            const CsvRecord* record = m_pFirst;
            bool haveRecord = true;
            while (record) {
                Batch* batch = takeFree();
                if (!batch)
                    break;
                while (batch->m_nRows < m_nBatchRows) {
                    if (!haveRecord)
                        record = m_reader.next();
                    haveRecord = false;
                    if (!record)
                        break;
                    if (record->m_lLine < m_lFromLine)
                        continue;
                    m_builder.add(*batch, *record, m_reader.path());
                }
                batch->m_nBytesRead = m_reader.bytesRead();
                if (batch->m_nRows > 0)
                    hand(batch);
                else
                    recycle(batch);
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_error = error;
            m_bParsed = true;
        }
        m_cond.notify_all();
    }

    CsvReader& m_reader;
    const BatchBuilder& m_builder;
    const unsigned int m_nBatchRows;
    const long m_lFromLine;
    const CsvRecord* m_pFirst = nullptr;
    std::vector<Batch> m_vecBatches;  // fixed: the lists point into it

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<Batch*> m_vecFree;
    std::deque<Batch*> m_deqFull;
    bool m_bParsed = false;
    bool m_bCancelled = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

std::vector<ColumnInfo> tableColumns(const std::string& table) {
    return describePooledTable(table, "; create it first (fmdbctl sql \"create table ...\")");
}

// The header's columns: for each of the table's first k columns, the field that holds it, k
// being the number of names. The names may come in any order (compared without case); the
// batches fill the table's columns from the first, so they must be the first k, and the rest
// take their defaults. Throws ToolError(1) naming what does not fit.
std::vector<std::size_t> headerFields(const CsvRecord& header,
                                      const std::vector<ColumnInfo>& columns,
                                      const std::string& table, const std::string& path) {
    const std::string where = "line " + std::to_string(header.m_lLine) + " of " + path;
    std::vector<std::size_t> fieldOf(columns.size(), columns.size());
    std::size_t highest = 0;
    for (std::size_t f = 0; f < header.m_nFields; ++f) {
        const std::string& name = header.m_vecFields[f];
        std::size_t c = 0;
        while (c < columns.size() && strcasecmp(name.c_str(), columns[c].m_strName.c_str()) != 0)
            ++c;
        if (c == columns.size())
            throw ToolError(kExitFailed, where + " names the column \"" + name +
                                             "\", which table " + table + " does not have (" +
                                             columnList(columns) +
                                             "); use --no-header for a file without a header line");
        if (fieldOf[c] != columns.size())
            throw ToolError(kExitFailed, where + " names the column " + name + " twice");
        fieldOf[c] = f;
        highest = std::max(highest, c + 1);
    }
    if (highest != header.m_nFields) {
        const std::vector<ColumnInfo> first(columns.begin(),
                                            columns.begin() + static_cast<long>(header.m_nFields));
        throw ToolError(kExitFailed,
                        where +
                            " leaves out columns before the last it names: the import fills "
                            "the table's columns from the first, so name the first " +
                            std::to_string(header.m_nFields) + " of " + table +
                            " in any order (the rest take their defaults), here " +
                            columnList(first));
    }
    fieldOf.resize(header.m_nFields);
    return fieldOf;
}

}  // namespace

void importCsv(const ImportOptions& options, ImportResult& result) {
    requirePlainName("table", options.m_strTable);
    if (options.m_nBatch == 0)
        throw ToolError(kExitUsage, "--batch must be at least 1");
    CsvReader reader(options.m_strPath);
    std::vector<ColumnInfo> columns = tableColumns(options.m_strTable);
    if (options.m_bSkipExisting &&
        std::none_of(columns.begin(), columns.end(),
                     [](const ColumnInfo& column) { return column.m_bKey; }))
        throw ToolError(kExitUsage, "--skip-existing needs a table with a primary key; " +
                                        options.m_strTable + " has none");
    Progress progress("import " + options.m_strTable, reader.size(), options.m_bProgress);

    const CsvRecord* record = reader.next();
    std::vector<std::size_t> fieldOf(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
        fieldOf[c] = c;
    if (options.m_bHeader && record) {
        fieldOf = headerFields(*record, columns, options.m_strTable, reader.path());
        columns.resize(fieldOf.size());
        record = reader.next();
    }

    const bool onServer = Orvofmdb::CDBMaintain::instance()->getDBType() == SA_PostgreSQL_Client;
    BatchBuilder builder(options, columns, fieldOf, onServer);
    BatchPipeline pipeline(reader, builder, options.m_nBatch, options.m_lFromLine);
    pipeline.start(record);
    try {
        while (Batch* batch = pipeline.next()) {
            if (options.m_bSkipExisting)
                result.m_nSkipped += dropExistingRows(options, columns, *batch);
            if (batch->m_nRows > 0)
                writeBatch(options, columns, *batch, onServer);
            result.m_nRows += batch->m_nRows;
            ++result.m_nBatches;
            result.m_lLastLine = batch->m_lLastLine;
            progress.update(result.m_nRows, batch->m_nBytesRead);
            pipeline.recycle(batch);
        }
    } catch (...) {
        pipeline.stop();
        result.m_dSeconds = progress.elapsed();
        throw;
    }
    progress.finish();
    result.m_dSeconds = progress.elapsed();
}

}  // namespace fmdbctl
