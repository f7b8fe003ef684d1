// Streaming rows out of the bulk reader as CSV or JSON.
#include "Exporter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The JSON value of a column's text: numbers and booleans as such, an empty value of a
// column of those kinds as null, every other value a string.
Cell jsonCell(ColumnKind kind, const std::string& value) {
    if (kind == ColumnKind::Text || kind == ColumnKind::Bytes)
        return Cell{Cell::Text, value};
    if (value.empty())
        return Cell{};
    if (kind == ColumnKind::Boolean) {
        if (value == "t" || value == "true" || value == "1")
            return Cell{Cell::Boolean, "true"};
        if (value == "f" || value == "false" || value == "0")
            return Cell{Cell::Boolean, "false"};
    }
    return Cell{Cell::Number, value};
}

class RowWriter {
public:
    static constexpr std::size_t kWriteBytes = 1 << 20;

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
        // Written a mebibyte at a time: a write that large goes past stdio's buffer
        // without a copy, and memory stays flat.
        if (m_strText.size() >= kWriteBytes) {
            writeOut(m_strText, m_pOut);
            m_strText.clear();
        }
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
            appendJsonValue(m_strText, jsonCell(m_columns[c].m_eKind, value));
        }
        m_strText += '}';
    }

    const ExportOptions& m_options;
    const std::vector<ColumnInfo>& m_columns;
    std::FILE* m_pOut;
    std::vector<std::string> m_vecJsonKeys;
    std::string m_strText;  // the rows formatted and not yet written, reused
    bool m_bFirstRow = true;
};

}  // namespace

void exportRows(const ExportOptions& options, std::FILE* out, ExportResult& result) {
    const bool fromTable = options.m_strQuery.empty();
    if (fromTable)
        requirePlainName("table", options.m_strTable);
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed, noPoolConnection(detail));

    std::vector<ColumnInfo> columns;
    std::uint64_t total = 0;
    try {
        columns = fromTable ? describeTable(guard.ptr(), options.m_strTable)
                            : describeQuery(guard.ptr(), options.m_strQuery);
        // The total is for the bar, which only a terminal shows; on a server the count is a
        // scan of its own.
        if (fromTable && options.m_bProgress && ::isatty(STDERR_FILENO) == 1) {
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
    for (;;) {
        const int rows = reader.fetch();
        if (rows < 0) {
            throw ToolError(kExitFailed, "reading the rows failed after " +
                                             std::to_string(result.m_nRows) +
                                             " rows: " + detail.reason() + seeTrace());
        }
        writer.addRows(buffers, rows);
        result.m_nRows += static_cast<std::uint64_t>(rows);
        progress.update(result.m_nRows, result.m_nRows);
        if (rows < SABulkReaderHelper::BATCH_ROWS)
            break;
    }
    writer.end();
    progress.finish();
    result.m_dSeconds = progress.elapsed();
}

}  // namespace fmdbctl
