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
    long m_lFromLine = 0;          // records that start before this line are passed over
    bool m_bSkipExisting = false;  // rows whose primary key the table holds are passed over
};

// What was written, also after a failure.
struct ImportResult {
    std::uint64_t m_nRows = 0;
    std::uint64_t m_nSkipped = 0;  // rows passed over by m_bSkipExisting
    std::uint64_t m_nBatches = 0;
    long m_lLastLine = 0;  // the last line of the last batch written
    double m_dSeconds = 0;
};

// Writes the file's records into the table, m_nBatch rows a batch; each batch is checked
// whole before it is sent, and goes in as one atomic batch of SABulkInserterHelper under the
// table's operation lock. A second thread parses the file while the caller's thread writes,
// at most three batches ahead (so memory holds three batches of rows).
//
// Records must have one field a column, in table order; with a header, the names (compared
// without case) may come in any order and may leave out the last columns, which then take their
// defaults (the batches fill the table's columns from the first). Integer columns take whole
// numbers, number columns decimal numbers; an empty field is NULL, refused for a column that takes
// no NULL. Whole numbers within 32 bits go to the inserter as numbers, others as text, which the
// engine's column type turns into its number.
//
// m_lFromLine resumes an import that ended: records beginning before that line are passed
// over (the header is still read). m_bSkipExisting needs a table with a primary key: before a
// batch is sent, the rows whose key the table already holds are taken out of it, so that rows
// stored by an earlier run are not stored twice.
//
// Throws ToolError(1) at the first bad record (the line it starts on, what is wrong; nothing of
// its batch is written) or refused batch (its lines and the engine's reason). When the engine
// refused the rows, nothing of the batch was written; when the answer was lost (the server went
// away during the batch) it may have been, and the message says how to go on without
// duplicates. The batches before it stay, and result says what they were. The database must be
// open (openDatabase).
void importCsv(const ImportOptions& options, ImportResult& result);

}  // namespace fmdbctl
