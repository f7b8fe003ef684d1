// Printing result sets as a table, CSV or JSON.
#include "ResultOutput.h"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace fmdbctl {
namespace {

// An empty value needs no quotes here because an unquoted empty field stands for NULL; printCsv
// writes the quoted form for an empty text itself.
bool needsQuotes(std::string_view value) {
    if (value.empty())
        return false;
    // Some CSV readers strip blanks at the ends of an unquoted field, so these are quoted to
    // survive.
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t')
        return true;
    for (const char c : value) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

// Used both for measuring and for printing, so the widths count the four characters of "NULL" as
// well.
std::string tableText(const Cell& cell) {
    return cell.m_eKind == Cell::Null ? std::string("NULL") : cell.m_strText;
}

void printTable(const ResultSet& result, std::FILE* out) {
    // One width for each column, starting from its title. Cells beyond the last column are neither
    // measured nor printed.
    std::vector<std::size_t> widths;
    for (const std::string& name : result.m_vecColumns)
        widths.push_back(name.size());
    for (const auto& row : result.m_vecRows) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], tableText(row[i]).size());
    }
    std::string text;
    // Expects no more values than there are widths, and a flag in right for each value.
    auto addLine = [&](const std::vector<std::string>& values, const std::vector<bool>& right) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::size_t pad = widths[i] > values[i].size() ? widths[i] - values[i].size() : 0;
            if (i > 0)
                text += "  ";
            if (right[i])
                text.append(pad, ' ');
            text += values[i];
            // A left-aligned last value gets no padding, so lines do not end in blanks.
            if (!right[i] && i + 1 < values.size())
                text.append(pad, ' ');
        }
        text += '\n';
    };
    addLine(result.m_vecColumns, std::vector<bool>(result.m_vecColumns.size(), false));
    std::vector<std::string> rule;
    for (std::size_t width : widths)
        rule.emplace_back(width, '-');
    addLine(rule, std::vector<bool>(rule.size(), false));
    // A column of numbers (and NULLs) is aligned to the right, NULL included.
    std::vector<bool> numeric(result.m_vecColumns.size(), false);
    std::vector<bool> hasText(result.m_vecColumns.size(), false);
    for (const auto& row : result.m_vecRows) {
        for (std::size_t i = 0; i < row.size() && i < numeric.size(); ++i) {
            if (row[i].m_eKind == Cell::Number)
                numeric[i] = true;
            else if (row[i].m_eKind == Cell::Text)
                hasText[i] = true;
        }
    }
    // One text cell is enough to align the whole column to the left: 1, NULL and 20 go right,
    // while 1, "x" and 20 go left. A column of NULLs alone has no number and stays left too.
    for (std::size_t i = 0; i < numeric.size(); ++i)
        numeric[i] = numeric[i] && !hasText[i];
    for (const auto& row : result.m_vecRows) {
        std::vector<std::string> values;
        // A row shorter than the titles is filled up with NULL, so that each line has all the
        // columns.
        for (std::size_t i = 0; i < result.m_vecColumns.size(); ++i)
            values.push_back(i < row.size() ? tableText(row[i]) : std::string("NULL"));
        addLine(values, numeric);
    }
    text += "(" + std::to_string(result.m_vecRows.size()) +
            (result.m_vecRows.size() == 1 ? " row)\n" : " rows)\n");
    writeOut(text, out);
}

void printCsv(const ResultSet& result, std::FILE* out) {
    std::string text;
    for (std::size_t i = 0; i < result.m_vecColumns.size(); ++i) {
        if (i > 0)
            text += ',';
        appendCsvField(text, result.m_vecColumns[i]);
    }
    text += '\n';
    for (const auto& row : result.m_vecRows) {
        // Unlike the table form, this writes the row's cells as they are, neither filled up nor
        // cut to the number of titles.
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                text += ',';
            // A quoted empty field is an empty text; an unquoted one is NULL.
            if (row[i].m_eKind == Cell::Text && row[i].m_strText.empty())
                text += "\"\"";
            else
                appendCsvField(text, row[i].m_strText);
        }
        text += '\n';
    }
    writeOut(text, out);
}

void printJson(const ResultSet& result, std::FILE* out) {
    // The titles are escaped once and reused for each row.
    std::vector<std::string> keys;
    for (const std::string& name : result.m_vecColumns) {
        std::string key;
        appendJsonString(key, name);
        keys.push_back(key + ": ");
    }
    std::string text = "[";
    for (std::size_t r = 0; r < result.m_vecRows.size(); ++r) {
        const auto& row = result.m_vecRows[r];
        // The comma is written before each row but the first, so none is left over at the end. A
        // result without rows comes out as "[]".
        text += r == 0 ? "\n  {" : ",\n  {";
        for (std::size_t i = 0; i < keys.size() && i < row.size(); ++i) {
            text += i == 0 ? "\n    " : ",\n    ";
            text += keys[i];
            appendJsonValue(text, row[i]);
        }
        text += row.empty() ? "}" : "\n  }";
    }
    text += result.m_vecRows.empty() ? "]\n" : "\n]\n";
    writeOut(text, out);
}

}  // namespace

// Takes the cheapest of three ways: a plain copy, quotes put around the value, or csv_write when
// quotes inside must be doubled. So ab stays as it is, a,b becomes "a,b" and a"b becomes "a""b".
void appendCsvField(std::string& line, std::string_view value) {
    if (!needsQuotes(value)) {
        line.append(value.data(), value.size());
        return;
    }
    // Without a quote inside, quoting adds the two quotes only.
    if (value.find('"') == std::string_view::npos) {
        line += '"';
        line.append(value.data(), value.size());
        line += '"';
        return;
    }
    // csv_write needs room for every byte doubled and the two quotes.
    static thread_local std::vector<char> quoted;
    // The buffer is kept for each thread and only grows, so a long run of fields allocates seldom.
    // A value of three quotes needs 2 * 3 + 2 = 8 bytes, the worst case for its length.
    if (quoted.size() < 2 * value.size() + 2)
        quoted.resize(2 * value.size() + 2);
    const std::size_t written = csv_write(quoted.data(), quoted.size(), value.data(), value.size());
    // Only the returned length is taken, since the buffer may be longer and still hold bytes of an
    // earlier field.
    line.append(quoted.data(), written);
}

// Walks through the text once, part by part. It decides whether appendJsonValue may write a number
// without quotes, so it must accept nothing that a JSON parser would refuse.
bool isJsonNumber(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    const std::size_t intStart = i;
    while (i < n && text[i] >= '0' && text[i] <= '9')
        ++i;
    // Refuses a missing whole part, as in "-", ".5" or "NaN", and leading zeros, as in "007". "0"
    // and "-0.5" pass.
    if (i == intStart || (text[intStart] == '0' && i - intStart > 1))
        return false;
    if (i < n && text[i] == '.') {
        const std::size_t fracStart = ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        // A point needs a digit after it, so "1." is refused; the exponent below has the same
        // rule, which refuses "1e+".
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
    // Characters left over, as in "12 kg", mean that the text is not a number.
    return i == n;
}

void appendJsonValue(std::string& text, Cell::Kind kind, std::string_view value) {
    switch (kind) {
        case Cell::Null:
            text += "null";
            return;
        case Cell::Boolean:
            text += value == "true" || value == "t" || value == "1" ? "true" : "false";
            return;
        case Cell::Number:
            // An engine may give numbers that JSON has no form for, such as "NaN". Those leave the
            // switch and are written as a string.
            if (isJsonNumber(value)) {
                text.append(value.data(), value.size());
                return;
            }
            break;
        case Cell::Text:
            break;
    }
    appendJsonString(text, value);
}

// Adds no line breaks, and those inside texts are escaped by appendJsonString, so fmdbctl pool can
// put the array into a one-line object.
void appendJsonRows(std::string& text, const ResultSet& result) {
    text += '[';
    for (std::size_t r = 0; r < result.m_vecRows.size(); ++r) {
        text += r == 0 ? "{" : ",{";
        for (std::size_t c = 0; c < result.m_vecColumns.size() && c < result.m_vecRows[r].size();
             ++c) {
            if (c > 0)
                text += ',';
            appendJsonString(text, result.m_vecColumns[c]);
            text += ':';
            appendJsonValue(text, result.m_vecRows[r][c]);
        }
        text += '}';
    }
    text += ']';
}

void appendJsonString(std::string& text, std::string_view value) {
    text += nlohmann::json(std::string(value))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void writeOut(const std::string& text, std::FILE* out) {
    if (text.empty())
        return;
    // With an item size of 1 the result counts bytes, so a partly written text is noticed as well.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        throw ToolError(kExitFailed,
                        std::string("cannot write the output: ") + std::strerror(errno));
    }
}

void printResult(const ResultSet& result, OutputFormat format, std::FILE* out) {
    switch (format) {
        case OutputFormat::Table:
            printTable(result, out);
            break;
        case OutputFormat::Csv:
            printCsv(result, out);
            break;
        case OutputFormat::Json:
            printJson(result, out);
            break;
    }
}

}  // namespace fmdbctl
