// Streaming rows out of the bulk reader as CSV or JSON.
#include "Exporter.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Progress.h"
#include "ResultOutput.h"
#include "TableColumns.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/StatementHelper/SABulkReaderHelper.h"
#include "fmdb/platform/sqlapi/SACommand.h"
#include "fmdb/platform/sqlapi/SAException.h"

namespace fmdbctl {
namespace {

// A number as JSON takes it: an optional minus, digits, an optional fraction and exponent.
bool isJsonNumber(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    const std::size_t intStart = i;
    while (i < n && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == intStart || (text[intStart] == '0' && i - intStart > 1))
        return false;
    if (i < n && text[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == fracStart)
            return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        const std::size_t expStart = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == expStart)
            return false;
    }
    return i == n;
}

class RowWriter {
public:
    RowWriter(const ExportOptions& options, const std::vector<ColumnInfo>& columns, std::FILE* out)
        : m_options(options), m_columns(columns), m_pOut(out) {
        for (const ColumnInfo& column : columns) {
            std::string key;
            appendJsonString(key, column.m_strName);
            m_vecJsonKeys.push_back(key + ":");
        }
    }

    void begin() {
        if (m_options.m_eFormat == OutputFormat::Json) {
            m_strText = "[";
        } else if (m_options.m_bHeader) {
            for (std::size_t c = 0; c < m_columns.size(); ++c) {
                if (c > 0)
                    m_strText += ',';
                appendCsvField(m_strText, m_columns[c].m_strName);
            }
            m_strText += '\n';
        }
    }

    void addRows(const std::vector<std::vector<std::string>>& buffers, int rows) {
        for (int r = 0; r < rows; ++r) {
            if (m_options.m_eFormat == OutputFormat::Json)
                addJsonRow(buffers, r);
            else
                addCsvRow(buffers, r);
        }
        writeOut(m_strText, m_pOut);
        m_strText.clear();
    }

    void end() {
        if (m_options.m_eFormat == OutputFormat::Json)
            m_strText += m_bFirstRow ? "]\n" : "\n]\n";
        writeOut(m_strText, m_pOut);
        m_strText.clear();
        if (std::fflush(m_pOut) != 0)
            throw ToolError(kExitFailed,
                            std::string("cannot write the output: ") + std::strerror(errno));
    }

private:
    void addCsvRow(const std::vector<std::vector<std::string>>& buffers, int r) {
        for (std::size_t c = 0; c < buffers.size(); ++c) {
            if (c > 0)
                m_strText += ',';
            appendCsvField(m_strText, buffers[c][static_cast<std::size_t>(r)]);
        }
        m_strText += '\n';
    }

    void addJsonRow(const std::vector<std::vector<std::string>>& buffers, int r) {
        m_strText += m_bFirstRow ? "\n{" : ",\n{";
        m_bFirstRow = false;
        for (std::size_t c = 0; c < buffers.size(); ++c) {
            if (c > 0)
                m_strText += ',';
            m_strText += m_vecJsonKeys[c];
            const std::string& value = buffers[c][static_cast<std::size_t>(r)];
            if (m_columns[c].m_eKind == ColumnKind::Text) {
                appendJsonString(m_strText, value);
            } else if (value.empty()) {
                m_strText += "null";
            } else if (isJsonNumber(value)) {
                m_strText += value;
            } else {
                appendJsonString(m_strText, value);
            }
        }
        m_strText += '}';
    }

    const ExportOptions& m_options;
    const std::vector<ColumnInfo>& m_columns;
    std::FILE* m_pOut;
    std::vector<std::string> m_vecJsonKeys;
    std::string m_strText;  // the batch being formatted, reused
    bool m_bFirstRow = true;
};

// Rows taken out of the reader's buffers by swapping, so the reader fills fresh storage.
struct RowBatch {
    std::vector<std::vector<std::string>> m_vecColumns;
    int m_iRows = 0;
};

// Formats and writes batches on a thread of its own while the caller's thread fetches the next
// ones, at most three batches ahead. The writing thread touches only the writer and the batches
// it holds; m_mutex guards the two lists, the flags and the error.
class WritePipeline {
public:
    WritePipeline(RowWriter& writer, std::size_t columns) : m_writer(writer), m_vecBatches(3) {
        for (RowBatch& batch : m_vecBatches) {
            batch.m_vecColumns.assign(columns,
                                      std::vector<std::string>(SABulkReaderHelper::BATCH_ROWS));
            m_vecFree.push_back(&batch);
        }
        m_thread = std::thread([this] { write(); });
    }
    ~WritePipeline() { stop(); }
    WritePipeline(const WritePipeline&) = delete;
    WritePipeline& operator=(const WritePipeline&) = delete;

    // Swaps the rows of buffers into a free batch and queues it; rethrows the writing side's
    // error.
    void hand(std::vector<std::vector<std::string>>& buffers, int rows) {
        RowBatch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cond.wait(lock, [this] { return !m_vecFree.empty() || m_error; });
            if (m_error)
                std::rethrow_exception(m_error);
            batch = m_vecFree.back();
            m_vecFree.pop_back();
        }
        for (std::size_t c = 0; c < buffers.size(); ++c)
            batch->m_vecColumns[c].swap(buffers[c]);
        batch->m_iRows = rows;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deqFull.push_back(batch);
        }
        m_cond.notify_all();
    }

    // Waits until every queued batch is written; rethrows the writing side's error.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bNoMore = true;
        }
        m_cond.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bNoMore = true;
            m_bCancelled = true;
        }
        m_cond.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void write() {
        for (;;) {
            RowBatch* batch = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cond.wait(lock, [this] { return !m_deqFull.empty() || m_bNoMore; });
                if (m_bCancelled || m_deqFull.empty())
                    return;
                batch = m_deqFull.front();
                m_deqFull.pop_front();
            }
            std::exception_ptr error;
            try {
                m_writer.addRows(batch->m_vecColumns, batch->m_iRows);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vecFree.push_back(batch);
                m_error = error;
            }
            m_cond.notify_all();
            if (error)
                return;
        }
    }

    RowWriter& m_writer;
    std::vector<RowBatch> m_vecBatches;  // fixed: the lists point into it

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<RowBatch*> m_vecFree;
    std::deque<RowBatch*> m_deqFull;
    bool m_bNoMore = false;
    bool m_bCancelled = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

}  // namespace

void exportRows(const ExportOptions& options, std::FILE* out, ExportResult& result) {
    const bool fromTable = options.m_strQuery.empty();
    if (fromTable)
        requirePlainName("table", options.m_strTable);
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed,
                        "no connection from the pool: " + detail.reason() + seeTrace());

    std::vector<ColumnInfo> columns;
    std::uint64_t total = 0;
    try {
        columns = fromTable ? describeTable(guard.ptr(), options.m_strTable)
                            : describeQuery(guard.ptr(), options.m_strQuery);
        if (fromTable && options.m_bProgress) {
            SACommand count(guard.ptr(), SAString("select count(*) from " + options.m_strTable),
                            SA_CmdSQLStmt);
            count.Execute();
            if (count.FetchNext())
                total = static_cast<std::uint64_t>(count.Field(1).asLong());
        }
    } catch (SAException& e) {
        throw ToolError(kExitFailed,
                        std::string("cannot read ") +
                            (fromTable ? "table " + options.m_strTable : std::string("the query")) +
                            ": " + e.ErrText().str());
    }

    SABulkReaderHelper reader;
    reader.addTable(fromTable ? options.m_strTable.c_str()
                              : queryAsTable(options.m_strQuery).c_str());
    std::vector<std::vector<std::string>> buffers(
        columns.size(), std::vector<std::string>(SABulkReaderHelper::BATCH_ROWS));
    for (auto& buffer : buffers)
        reader.addBuffer(&buffer);
    reader.setConnection(guard.ptr());

    Progress progress("export " + (fromTable ? options.m_strTable : std::string("query")), total,
                      options.m_bProgress);
    RowWriter writer(options, columns, out);
    writer.begin();
    {
        WritePipeline pipeline(writer, columns.size());
        for (;;) {
            const int rows = reader.fetch();
            if (rows < 0) {
                throw ToolError(kExitFailed, "reading the rows failed after " +
                                                 std::to_string(result.m_nRows) +
                                                 " rows: " + detail.reason() + seeTrace());
            }
            if (rows > 0)
                pipeline.hand(buffers, rows);
            result.m_nRows += static_cast<std::uint64_t>(rows);
            progress.update(result.m_nRows, result.m_nRows);
            if (rows < SABulkReaderHelper::BATCH_ROWS)
                break;
        }
        pipeline.finish();
    }
    writer.end();
    progress.finish();
    result.m_dSeconds = progress.elapsed();
}

}  // namespace fmdbctl
