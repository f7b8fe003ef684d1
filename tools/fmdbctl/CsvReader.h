// CsvReader: the records of a CSV file, one at a time, through libcsv in strict mode, with the
// line each record starts on. Quoted fields may hold separators, quotes and line breaks; blanks
// around fields are kept; empty lines and a UTF-8 byte-order mark at the start are skipped.
#pragma once

#include <csv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fmdbctl {

// One record: its fields (the first m_nFields of m_vecFields) and its first line, from 1.
struct CsvRecord {
    std::vector<std::string> m_vecFields;  // reused between records, so may hold more
    std::size_t m_nFields = 0;
    long m_lLine = 0;
};

class CsvReader {
public:
    // Opens path ("-" for stdin); throws ToolError(2) when it cannot be read.
    explicit CsvReader(const std::string& path);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next record, valid until the next call; null at the end. Throws ToolError(1) naming
    // the line for malformed CSV (a quote inside an unquoted field, text after a closing
    // quote, a quote left open at the end) and for a read error.
    const CsvRecord* next();

    // Makes a read waiting for input (a pipe whose writer stays open) end at once with
    // ToolError, and every later one too. Safe to call from another thread.
    void cancel();

    // Bytes consumed so far and the file's size (0 when unknown), for progress.
    std::uint64_t bytesRead() const { return m_nBytesRead; }
    std::uint64_t size() const { return m_nSize; }
    const std::string& path() const { return m_strPath; }

private:
    static void onField(void* text, std::size_t length, void* self);
    static void onRecordEnd(int terminator, void* self);
    void addField(const char* text, std::size_t length);

    // Reads the next line into m_strLine; false at the end of the file.
    bool readLine();
    void feed(const char* data, std::size_t length);
    [[noreturn]] void throwMalformed() const;
    CsvRecord& current();

    std::string m_strPath;
    int m_iFd = -1;
    bool m_bOwnFile = false;
    int m_aCancel[2] = {-1, -1};  // a pipe: a byte in it cancels the reads
    std::uint64_t m_nSize = 0;
    std::uint64_t m_nBytesRead = 0;
    csv_parser m_parser{};
    bool m_bParserReady = false;
    bool m_bFinished = false;

    std::vector<char> m_vecBuffer;  // file data not yet fed
    std::size_t m_nBufferPos = 0;
    std::size_t m_nBufferEnd = 0;
    std::string m_strLine;

    long m_lLine = 0;          // the line being fed
    bool m_bInRecord = false;  // a record has started and not ended
    // Records completed by the last feed: m_vecDone[m_nDoneHead .. m_nDoneCount).
    std::vector<CsvRecord> m_vecDone;
    std::size_t m_nDoneHead = 0;
    std::size_t m_nDoneCount = 0;
};

}  // namespace fmdbctl
