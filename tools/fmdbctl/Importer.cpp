// Loading CSV records into a table through SABulkInserterHelper.
#include "Importer.h"

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "CsvReader.h"
#include "Progress.h"
#include "TableColumns.h"
#include "ToolSupport.h"
#include "fmdb/FMDBTools/CFMConnectionGuard.h"
#include "fmdb/StatementHelper/SABulkInserterHelper.h"
#include "fmdb/platform/sqlapi/SAException.h"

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

std::string columnList(const std::vector<ColumnInfo>& columns) {
    std::string text;
    for (const ColumnInfo& column : columns)
        text += (text.empty() ? "" : ",") + column.m_strName;
    return text;
}

class BatchImporter {
public:
    BatchImporter(const ImportOptions& options, std::vector<ColumnInfo> columns,
                  ImportResult& result)
        : m_options(options),
          m_vecColumns(std::move(columns)),
          m_result(result),
          m_vecTexts(m_vecColumns.size(), std::vector<std::string>(options.m_nBatch)),
          m_vecNumbers(m_vecColumns.size()),
          m_vecNeedsText(m_vecColumns.size(), false) {
        for (std::size_t c = 0; c < m_vecColumns.size(); ++c) {
            if (m_vecColumns[c].m_eKind == ColumnKind::Integer)
                m_vecNumbers[c].resize(options.m_nBatch);
        }
    }

    // Checks the record and adds it to the batch; sends the batch when it is full.
    void add(const CsvRecord& record, const std::string& path) {
        if (record.m_nFields != m_vecColumns.size()) {
            refuse(record, path,
                   "has " + std::to_string(record.m_nFields) + " fields where table " +
                       m_options.m_strTable + " has " + std::to_string(m_vecColumns.size()) +
                       " columns (" + columnList(m_vecColumns) + ")");
        }
        if (m_nRows == 0)
            m_lFirstLine = record.m_lLine;
        for (std::size_t c = 0; c < m_vecColumns.size(); ++c) {
            const std::string& field = record.m_vecFields[c];
            const ColumnInfo& column = m_vecColumns[c];
            if (field.empty()) {
                if (!column.m_bNullable)
                    refuse(record, path,
                           "leaves column " + column.m_strName + " empty, which takes no NULL");
                if (column.m_eKind == ColumnKind::Integer)
                    m_vecNeedsText[c] = true;
            } else if (column.m_eKind == ColumnKind::Integer) {
                long long value = 0;
                if (!parseInteger(field, value))
                    refuse(record, path,
                           "has \"" + field + "\" where column " + column.m_strName + " (" +
                               column.m_strType + ") takes a whole number");
                if (value < INT_MIN || value > INT_MAX)
                    m_vecNeedsText[c] = true;
                else
                    m_vecNumbers[c][m_nRows] = static_cast<int>(value);
            } else if (column.m_eKind == ColumnKind::Real && !isDecimalNumber(field)) {
                refuse(record, path,
                       "has \"" + field + "\" where column " + column.m_strName + " (" +
                           column.m_strType + ") takes a number");
            }
            m_vecTexts[c][m_nRows].assign(field);
        }
        m_lLastLine = record.m_lLine;
        if (++m_nRows == m_options.m_nBatch)
            flush();
    }

    // Sends the rows gathered so far as one batch.
    void flush() {
        if (m_nRows == 0)
            return;
        SABulkInserterHelper inserter;
        inserter.setTable(m_options.m_strTable.c_str());
        for (std::size_t c = 0; c < m_vecColumns.size(); ++c) {
            if (m_vecColumns[c].m_eKind == ColumnKind::Integer && !m_vecNeedsText[c])
                inserter.addBuffer(&m_vecNumbers[c]);
            else
                inserter.addBuffer(&m_vecTexts[c]);
        }
        TraceDetail detail;
        inserter.execute(static_cast<int>(m_nRows), nullptr, {});
        if (inserter.getStatus() != 0) {
            throw ToolError(kExitFailed, "the batch of lines " + std::to_string(m_lFirstLine) +
                                             " to " + std::to_string(m_lLastLine) +
                                             " was refused: " + detail.reason() +
                                             "; nothing of it was written" + seeTrace());
        }
        m_result.m_nRows += m_nRows;
        ++m_result.m_nBatches;
        m_result.m_lLastLine = m_lLastLine;
        m_nRows = 0;
        std::fill(m_vecNeedsText.begin(), m_vecNeedsText.end(), false);
    }

private:
    // Integer column c of this batch goes in as text from now on: the rows before the current
    // one get the text of their number (the engine stores the same value).
    void needText(std::size_t c) {
        if (m_vecNeedsText[c])
            return;
        m_vecNeedsText[c] = true;
        for (unsigned int r = 0; r < m_nRows; ++r)
            m_vecTexts[c][r] = std::to_string(m_vecNumbers[c][r]);
    }

    [[noreturn]] void refuse(const CsvRecord& record, const std::string& path,
                             const std::string& what) {
        throw ToolError(kExitFailed, "line " + std::to_string(record.m_lLine) + " of " + path +
                                         " " + what + "; nothing of its batch was written");
    }

    const ImportOptions& m_options;
    std::vector<ColumnInfo> m_vecColumns;
    ImportResult& m_result;
    std::vector<std::vector<std::string>> m_vecTexts;  // one a column, m_nBatch rows
    std::vector<std::vector<int>> m_vecNumbers;        // integer columns only
    std::vector<bool> m_vecNeedsText;  // an integer column of this batch goes in as text
    unsigned int m_nRows = 0;
    long m_lFirstLine = 0;
    long m_lLastLine = 0;
};

std::vector<ColumnInfo> tableColumns(const std::string& table) {
    TraceDetail detail;
    Orvofmdb::CFMConnectionGuard guard(Orvofmdb::FMDB_CONNECTION_GUARD, __FILE__, __LINE__);
    if (!guard)
        throw ToolError(kExitFailed,
                        "no connection from the pool: " + detail.reason() + seeTrace());
    try {
        return describeTable(guard.ptr(), table);
    } catch (SAException& e) {
        throw ToolError(kExitFailed, "cannot describe table " + table + ": " + e.ErrText().str() +
                                         "; create it first (fmdbctl sql \"create table ...\")");
    }
}

}  // namespace

void importCsv(const ImportOptions& options, ImportResult& result) {
    requirePlainName("table", options.m_strTable);
    if (options.m_nBatch == 0)
        throw ToolError(kExitUsage, "--batch must be at least 1");
    CsvReader reader(options.m_strPath);
    std::vector<ColumnInfo> columns = tableColumns(options.m_strTable);
    Progress progress("import " + options.m_strTable, reader.size(), options.m_bProgress);

    const CsvRecord* record = reader.next();
    if (options.m_bHeader && record) {
        bool same = record->m_nFields == columns.size();
        for (std::size_t c = 0; same && c < columns.size(); ++c)
            same = strcasecmp(record->m_vecFields[c].c_str(), columns[c].m_strName.c_str()) == 0;
        if (!same) {
            std::string names;
            for (std::size_t c = 0; c < record->m_nFields; ++c)
                names += (c ? "," : "") + record->m_vecFields[c];
            throw ToolError(kExitFailed,
                            "line " + std::to_string(record->m_lLine) + " of " + reader.path() +
                                " names the columns " + names + " but table " + options.m_strTable +
                                " has " + columnList(columns) +
                                "; give them in table order, or use --no-header for a file "
                                "without a header line");
        }
        record = reader.next();
    }

    BatchImporter batches(options, std::move(columns), result);
    std::uint64_t rows = 0;
    try {
        for (; record; record = reader.next()) {
            batches.add(*record, reader.path());
            progress.update(++rows, reader.bytesRead());
        }
        batches.flush();
    } catch (...) {
        result.m_dSeconds = progress.elapsed();
        throw;
    }
    progress.finish();
    result.m_dSeconds = progress.elapsed();
}

}  // namespace fmdbctl
