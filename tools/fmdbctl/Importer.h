// Loading a CSV file into a table with the library's bulk inserter, batch by batch.
#pragma once

#include <cstdint>
#include <string>

namespace fmdbctl {

struct ImportOptions {
    std::string m_strTable;
    std::string m_strPath;         // "-" for stdin
    unsigned int m_nBatch = 1000;  // rows a batch
    bool m_bHeader = true;         // the first record names the columns
    bool m_bProgress = true;
};

// What was written, also after a failure.
struct ImportResult {
    std::uint64_t m_nRows = 0;
    std::uint64_t m_nBatches = 0;
    long m_lLastLine = 0;  // the last line of the last batch written
    double m_dSeconds = 0;
};

// Writes the file's records into the table, m_nBatch rows a batch; each batch is checked
// whole before it is sent, and goes in as one atomic batch of SABulkInserterHelper under the
// table's operation lock. A second thread parses the file while the caller's thread writes,
// at most three batches ahead (so memory holds three batches of rows).
//
// Records must have one field a column, in table order (with a header, its names must be the
// table's column names, compared without case). Integer columns take whole numbers, number
// columns decimal numbers; an empty field is NULL, refused for a column that takes no NULL.
// Whole numbers within 32 bits go to the inserter as numbers, others as text, which the
// engine's column type turns into its number.
//
// Throws ToolError(1) at the first bad record (its line, what is wrong) or refused batch
// (its lines and the engine's reason); nothing of that batch is written, the batches before
// it stay, and result says what they were. The database must be open (openDatabase).
void importCsv(const ImportOptions& options, ImportResult& result);

}  // namespace fmdbctl
