// Result sets as the tool prints them: an aligned table, CSV (RFC 4180 quoting through libcsv)
// or JSON (an array of objects, through nlohmann-json).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ToolSupport.h"

namespace fmdbctl {

// One value: NULL, a number (its text as the engine gives it, written as it is), a boolean
// ("true", "t" or "1" for true, else false) or a text.
struct Cell {
    enum Kind { Null, Number, Boolean, Text };
    Kind m_eKind = Null;
    std::string m_strText;
};

// A result held in memory; for results of any size use the streaming writers below.
struct ResultSet {
    std::vector<std::string> m_vecColumns;
    std::vector<std::vector<Cell>> m_vecRows;
};

// Prints the result to out: the table form pads each column to its widest value (by bytes)
// and writes NULL as "NULL"; CSV writes a header line and empty fields for NULL (a quoted ""
// for an empty text); JSON writes an array of objects keyed by column name, numbers as numbers.
void printResult(const ResultSet& result, OutputFormat format, std::FILE* out);

// Appends value to line as one CSV field, quoted (quotes doubled) only when it holds the
// separator, a quote, a line break or leading or trailing blanks, so that a reader gives back
// exactly these bytes.
void appendCsvField(std::string& line, std::string_view value);

// Appends value as a JSON string; bytes that are not UTF-8 are replaced by U+FFFD, since JSON
// text cannot carry them.
void appendJsonString(std::string& text, std::string_view value);

// Whether text is a number as JSON writes it (optional minus, digits, fraction, exponent).
bool isJsonNumber(std::string_view text);

// Appends the JSON value of cell: null, the number's text unchanged (never through a double,
// so every digit stays), true or false, or a string (also for a number JSON cannot write).
void appendJsonValue(std::string& text, Cell::Kind kind, std::string_view value);
inline void appendJsonValue(std::string& text, const Cell& cell) {
    appendJsonValue(text, cell.m_eKind, cell.m_strText);
}

// Appends the result as a JSON array of objects keyed by column name, on one line.
void appendJsonRows(std::string& text, const ResultSet& result);

// Writes text to out; throws ToolError(1) when the write fails (a full disk, a closed pipe).
void writeOut(const std::string& text, std::FILE* out);

}  // namespace fmdbctl
