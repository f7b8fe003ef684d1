// Streaming rows out of the bulk reader as CSV or JSON.
#include "Exporter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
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

// name quoted as an SQL identifier, so that any column name of a query can be referred to.
std::string quotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// How a column's text is written: as a text, NULL (an empty value of a number or boolean
// column), a boolean (the engines' t/f, true/false, 1/0) or a number.
Cell::Kind valueKind(ColumnKind kind, std::string_view value) {
    if (kind == ColumnKind::Text || kind == ColumnKind::Bytes)
        return Cell::Text;
    if (value.empty())
        return Cell::Null;
    if (kind == ColumnKind::Boolean) {
        for (const char* word : {"t", "f", "true", "false", "1", "0"}) {
            if (value == word)
                return Cell::Boolean;
        }
    }
    return Cell::Number;
}

class RowWriter {
public:
    static constexpr std::size_t kWriteBytes = 1 << 20;

    RowWriter(const ExportOptions& options, const std::vector<ColumnInfo>& columns, std::FILE* out)
        : m_options(options),
          m_columns(columns),
          m_pOut(out),
          m_vecKinds(columns.size()),
          m_vecValues(columns.size()) {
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

    // nullFlags[c] is empty, or holds 1 for each row whose column c is NULL.
    void addRows(const std::vector<std::vector<std::string>>& buffers,
                 const std::vector<std::vector<int>>& nullFlags, int rows) {
        for (int r = 0; r < rows; ++r) {
            const std::size_t row = static_cast<std::size_t>(r);
            for (std::size_t c = 0; c < buffers.size(); ++c) {
                m_vecValues[c] = buffers[c][row];
                if (!nullFlags[c].empty())
                    m_vecKinds[c] = nullFlags[c][row] ? Cell::Null : Cell::Text;
                else
                    m_vecKinds[c] = valueKind(m_columns[c].m_eKind, m_vecValues[c]);
            }
            if (m_options.m_eFormat == OutputFormat::Json)
                addJsonRow();
            else
                addCsvRow();
        }
        // Written a mebibyte at a time: a write that large goes past stdio's buffer
        // without a copy, and memory stays flat.
        if (m_strText.size() >= kWriteBytes) {
            writeOut(m_strText, m_pOut);
            m_strText.clear();
        }
    }

    void end() {
        // With no rows the opening bracket is followed directly by the closing one, giving [];
        // otherwise the closing bracket gets a line of its own.
        if (m_options.m_eFormat == OutputFormat::Json)
            m_strText += m_bFirstRow ? "]\n" : "\n]\n";
        writeOut(m_strText, m_pOut);
        m_strText.clear();
        // Bytes may still sit in stdio's buffer after the last write, so an error such as a full
        // disk may show up first in this flush.
        if (std::fflush(m_pOut) != 0)
            throw ToolError(kExitFailed,
                            std::string("cannot write the output: ") + std::strerror(errno));
    }

private:
    void addCsvRow() {
        for (std::size_t c = 0; c < m_vecKinds.size(); ++c) {
            if (c > 0)
                m_strText += ',';
            // An empty text is quoted, so that it reads back as a text and not as NULL.
            if (m_vecKinds[c] == Cell::Null)
                continue;
            if (m_vecKinds[c] == Cell::Text && m_vecValues[c].empty())
                m_strText += "\"\"";
            else
                appendCsvField(m_strText, m_vecValues[c]);
        }
        m_strText += '\n';
    }

    void addJsonRow() {
        m_strText += m_bFirstRow ? "\n{" : ",\n{";
        m_bFirstRow = false;
        for (std::size_t c = 0; c < m_vecKinds.size(); ++c) {
            if (c > 0)
                m_strText += ',';
            m_strText += m_vecJsonKeys[c];
            appendJsonValue(m_strText, m_vecKinds[c], m_vecValues[c]);
        }
        m_strText += '}';
    }

    const ExportOptions& m_options;
    const std::vector<ColumnInfo>& m_columns;
    std::FILE* m_pOut;
    std::vector<std::string> m_vecJsonKeys;
    // The row being written: each value's kind, and its text (in the reader's buffers).
    std::vector<Cell::Kind> m_vecKinds;
    std::vector<std::string_view> m_vecValues;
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

    // The columns, then a NULL flag for each column whose NULL an empty text cannot tell (text
    // and bytes of a table that allows NULL; every column of a query, when its names are
    // unique), then the table's key as the order.
    SABulkReaderHelper reader;
    reader.addTable(fromTable ? options.m_strTable.c_str()
                              : queryAsTable(options.m_strQuery).c_str());
    std::vector<std::string> references;
    std::set<std::string> names;
    for (const ColumnInfo& column : columns) {
        references.push_back(fromTable ? column.m_strName
                                       : "fmdbctl_query." + quotedName(column.m_strName));
        names.insert(column.m_strName);
    }
    const bool flagsPossible = fromTable || names.size() == columns.size();
    std::vector<std::vector<std::string>> buffers(
        columns.size(), std::vector<std::string>(SABulkReaderHelper::BATCH_ROWS));
    std::vector<std::vector<int>> nullFlags(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
        reader.addField(references[c].c_str(), nullptr);
        reader.addBuffer(&buffers[c]);
    }
    for (std::size_t c = 0; c < columns.size() && flagsPossible; ++c) {
        const ColumnInfo& column = columns[c];
        if (!column.m_bNullable ||
            (column.m_eKind != ColumnKind::Text && column.m_eKind != ColumnKind::Bytes))
            continue;
        nullFlags[c].resize(SABulkReaderHelper::BATCH_ROWS);
        reader.addField(("case when " + references[c] + " is null then 1 else 0 end").c_str(),
                        nullptr);
        reader.addBuffer(&nullFlags[c]);
    }
    for (const ColumnInfo& column : columns) {
        if (column.m_bKey)
            reader.AddOrderBy(column.m_strName.c_str(), SA_OrderAsc);
    }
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
        writer.addRows(buffers, nullFlags, rows);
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
