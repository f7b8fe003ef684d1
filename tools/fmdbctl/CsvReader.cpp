// Reading CSV records through libcsv, line by line so that each record knows its line.
#include "CsvReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ToolSupport.h"

namespace fmdbctl {
namespace {

// Turns a byte stream into CSV records on demand. next() hands out a finished record when one is
// waiting; otherwise it has readLine() fetch one line and feeds it to libcsv, whose callbacks
// onField() and onRecordEnd() fill m_vecDone. In that list the slots below m_nDoneCount are
// complete and the slot at m_nDoneCount is the record still being parsed. Slots and their strings
// are reused, so a returned record lasts only until the following call. cancel() shares nothing
// with the reading side but a pipe, which readLine() polls beside the input.
constexpr std::size_t kReadBlock = 1 << 20;

// No byte counts as a blank to trim: the fields keep their bytes exactly.
int noSpace(unsigned char) {
    return 0;
}

// A line of spaces is not blank here: noSpace() keeps them, so they form a record with one field.
bool isBlankLine(const std::string& line) {
    return line.find_first_not_of("\r\n") == std::string::npos;
}

}  // namespace

CsvReader::CsvReader(const std::string& path) : m_strPath(path), m_vecBuffer(kReadBlock) {
    if (path == "-") {
        m_iFd = STDIN_FILENO;
        m_strPath = "standard input";
    } else {
        m_iFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_iFd < 0) {
            throw ToolError(kExitUsage, "cannot read " + path + ": " + std::strerror(errno));
        }
        m_bOwnFile = true;
        struct stat info {};
        // Only a regular file has a meaningful size; for a pipe or terminal m_nSize stays 0, which
        // means unknown.
        if (::fstat(m_iFd, &info) == 0 && S_ISREG(info.st_mode))
            m_nSize = static_cast<std::uint64_t>(info.st_size);
    }
    // Non-blocking, so that cancel() cannot hang on a full pipe.
    if (::pipe2(m_aCancel, O_CLOEXEC | O_NONBLOCK) != 0)
        throw ToolError(kExitFailed, std::string("cannot make a pipe: ") + std::strerror(errno));
    // CSV_STRICT makes a misplaced quote an error; CSV_STRICT_FINI makes csv_fini() fail when a
    // quote is still open at the end.
    if (csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw ToolError(kExitFailed, "cannot start the CSV parser: out of memory");
    m_bParserReady = true;
    csv_set_space_func(&m_parser, noSpace);
}

CsvReader::~CsvReader() {
    if (m_bParserReady)
        csv_free(&m_parser);
    // Standard input is not ours to close, so m_bOwnFile stays false for it.
    if (m_bOwnFile && m_iFd >= 0)
        ::close(m_iFd);
    for (int fd : m_aCancel) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CsvReader::cancel() {
    // Nothing reads this byte back, so the pipe stays readable and later polls see the
    // cancellation too.
    const char byte = 1;
    // A full pipe already holds a byte: the reads are cancelled either way.
    [[maybe_unused]] const ssize_t written = ::write(m_aCancel[1], &byte, 1);
}

CsvRecord& CsvReader::current() {
    if (m_vecDone.size() <= m_nDoneCount)
        m_vecDone.resize(m_nDoneCount + 1);
    return m_vecDone[m_nDoneCount];
}

inline void CsvReader::addField(const char* text, std::size_t length) {
    CsvRecord& record = m_nDoneCount < m_vecDone.size() ? m_vecDone[m_nDoneCount] : current();
    // 0 means not yet known. next() sets the line for a record that begins a line; this covers a
    // second one on the same line, as in "a,b\rc,d\n", where a lone carriage return ends the
    // first.
    if (record.m_lLine == 0)
        record.m_lLine = m_lLine;
    if (record.m_vecFields.size() <= record.m_nFields)
        record.m_vecFields.resize(record.m_nFields + 1);
    record.m_vecFields[record.m_nFields].assign(text, length);
    ++record.m_nFields;
}

void CsvReader::onField(void* text, std::size_t length, void* self) {
    static_cast<CsvReader*>(self)->addField(static_cast<const char*>(text), length);
}

void CsvReader::onRecordEnd(int, void* self) {
    auto* reader = static_cast<CsvReader*>(self);
    CsvRecord& record = reader->current();
    if (record.m_lLine == 0)
        record.m_lLine = reader->m_lLine;
    ++reader->m_nDoneCount;
    reader->m_bInRecord = false;
    if (reader->m_vecDone.size() <= reader->m_nDoneCount)
        reader->m_vecDone.resize(reader->m_nDoneCount + 1);
    // Only the counters are reset: the old strings stay and are overwritten, and m_nFields tells
    // which ones count.
    CsvRecord& next = reader->m_vecDone[reader->m_nDoneCount];
    next.m_nFields = 0;
    next.m_lLine = 0;
}

bool CsvReader::readLine() {
    m_strLine.clear();
    for (;;) {
        if (m_nBufferPos == m_nBufferEnd) {
            m_nBufferPos = 0;
            m_nBufferEnd = 0;
            pollfd ready[2] = {{m_iFd, POLLIN, 0}, {m_aCancel[0], POLLIN, 0}};
            // An interrupted poll leaves both revents at 0, so the loop simply polls again.
            if (::poll(ready, 2, -1) < 0 && errno != EINTR)
                throw ToolError(kExitFailed,
                                "cannot read " + m_strPath + ": " + std::strerror(errno));
            // Checked before the input, so a cancellation wins even when data is ready.
            if (ready[1].revents != 0)
                throw ToolError(kExitFailed, "the reading of " + m_strPath + " was cancelled");
            if (ready[0].revents == 0)
                continue;
            const ssize_t got = ::read(m_iFd, m_vecBuffer.data(), m_vecBuffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                throw ToolError(kExitFailed, "cannot read " + m_strPath + " after line " +
                                                 std::to_string(m_lLine) + ": " +
                                                 std::strerror(errno));
            }
            // A last line without a newline is still returned; the call after it finds nothing and
            // returns false.
            if (got == 0)
                return !m_strLine.empty();
            m_nBufferEnd = static_cast<std::size_t>(got);
        }
        const char* begin = m_vecBuffer.data() + m_nBufferPos;
        const void* newline = std::memchr(begin, '\n', m_nBufferEnd - m_nBufferPos);
        // Up to and including the newline: with "a,b\nc" in the buffer the length is 4, and the
        // "c" left over starts the next line. Without a newline the rest is taken and the loop
        // reads on, so a line may be longer than the buffer.
        const std::size_t length =
            newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - begin) + 1
                    : m_nBufferEnd - m_nBufferPos;
        m_strLine.append(begin, length);
        m_nBufferPos += length;
        m_nBytesRead += length;
        if (newline)
            return true;
    }
}

void CsvReader::throwMalformed() const {
    // The line the record begins on, where a quote left open is to be looked for.
    const long line =
        m_bInRecord && m_nDoneCount < m_vecDone.size() && m_vecDone[m_nDoneCount].m_lLine != 0
            ? m_vecDone[m_nDoneCount].m_lLine
            : m_lLine;
    throw ToolError(kExitFailed, "line " + std::to_string(line) + " of " + m_strPath +
                                     " is not valid CSV (" +
                                     csv_strerror(csv_error(const_cast<csv_parser*>(&m_parser))) +
                                     "): quote a field that holds a quote, separator or line "
                                     "break, and double the quotes inside it");
}

void CsvReader::feed(const char* data, std::size_t length) {
    // csv_parse() returns the bytes it processed; fewer than given means it stopped at an error.
    if (csv_parse(&m_parser, data, length, onField, onRecordEnd, this) != length)
        throwMalformed();
}

const CsvRecord* CsvReader::next() {
    if (m_nDoneHead < m_nDoneCount)
        return &m_vecDone[m_nDoneHead++];
    // Every completed record has been handed out: start the list again, keeping the record
    // in progress (a field of it may already be parsed) at the front.
    if (m_nDoneCount > 0) {
        // With two records handed out, slot 2 holds the one in progress and moves to slot 0. The
        // old record that lands in slot 2 is reset by onRecordEnd() before it is filled again.
        std::swap(m_vecDone[0], m_vecDone[m_nDoneCount]);
        m_nDoneHead = 0;
        m_nDoneCount = 0;
    }
    while (!m_bFinished) {
        if (readLine()) {
            // Counted before the line is fed, because the callbacks take their line number from
            // m_lLine.
            ++m_lLine;
            // A byte-order mark that some editors put at the start of UTF-8 text is no data.
            if (m_lLine == 1 && m_strLine.compare(0, 3, "\xEF\xBB\xBF") == 0)
                m_strLine.erase(0, 3);
            if (!m_bInRecord && !isBlankLine(m_strLine)) {
                m_bInRecord = true;
                current().m_lLine = m_lLine;
            }
            feed(m_strLine.data(), m_strLine.size());
        } else {
            m_bFinished = true;
            // Completes a last record that no newline ended, so one more record may appear here.
            if (csv_fini(&m_parser, onField, onRecordEnd, this) != 0)
                throwMalformed();
        }
        if (m_nDoneHead < m_nDoneCount)
            return &m_vecDone[m_nDoneHead++];
    }
    return nullptr;
}

}  // namespace fmdbctl
