// Writing a table or a query's rows as CSV or JSON with the library's bulk reader, streamed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ToolSupport.h"

namespace fmdbctl {

struct ExportOptions {
    std::string m_strTable;  // or
    std::string m_strQuery;
    OutputFormat m_eFormat = OutputFormat::Csv;  // Csv or Json
    bool m_bHeader = true;                       // CSV: a first line of column names
    bool m_bProgress = true;
};

struct ExportResult {
    std::uint64_t m_nRows = 0;
    double m_dSeconds = 0;
};

// Reads the rows with SABulkReaderHelper on one pooled connection, 200 a batch, formats each
// batch before the next is read and writes to out a mebibyte at a time, so memory stays flat for
// a table of any size. One thread: a second one for formatting or writing made it slower here.
//
// CSV: the fields as the engine gives their text, quoted only where needed (appendCsvField);
// NULL and the empty text both give an empty field. JSON: an array of objects keyed by column
// name; values of integer and number columns of a table are JSON numbers (null when NULL),
// every other value a string. A table must be a plain name; a query is sent as written.
// Throws ToolError(1) when the database refuses the select or a batch, or the output cannot
// be written; the rows written before stay in out. The database must be open.
void exportRows(const ExportOptions& options, std::FILE* out, ExportResult& result);

}  // namespace fmdbctl
