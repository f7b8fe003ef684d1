// MemoryStatement: result sets held in memory behind the driver's statement contract.
#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fmdb/platform/sqlapi/SAException.h"

namespace sqlapi::driver {

namespace {

// Serves rows held in memory through the cursor calls of a driver statement. Sets and rows are
// added first; execute() then places the cursor before the first row of the first set, next()
// walks the rows and nextResultSet() the sets. Value reads pass through cell(), which checks that
// there is a current row and that the column exists, and the value converts itself to the type
// asked for. Misuse ends in an SAException.
[[noreturn]] void misuse(const char* text) {
    throw SAException(SA_Library_Error, 0, text);
}

// The text SQLite gives a real: 15 significant digits, and ".0" on a whole number.
std::string realText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::string text(buffer);
    // 3.0 prints as "3" and becomes "3.0"; 0.5 and 1e+20 already show a point or an exponent and
    // stay as they are. Infinity and NaN are left alone.
    if (std::isfinite(value) && text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace

MemoryValue::MemoryValue(const char* text) {
    // A null pointer sets neither type nor text, so the value keeps its defaults.
    if (text != nullptr) {
        m_eType = SA_dtString;
        m_strText = text;
    }
}

long long MemoryValue::integer() const {
    switch (m_eType) {
        case SA_dtLong:
            return m_llInteger;
        case SA_dtDouble:
            // The cast cuts the fraction off: 2.9 gives 2 and -2.9 gives -2.
            return static_cast<long long>(m_dReal);
        case SA_dtString:
            // Reads the leading number only: "12abc" gives 12 and "abc" gives 0. NULL gives 0 as
            // well, so a caller must ask isNull() to tell them apart.
            return std::strtoll(m_strText.c_str(), nullptr, 10);
        default:
            return 0;
    }
}

double MemoryValue::real() const {
    switch (m_eType) {
        case SA_dtLong:
            return static_cast<double>(m_llInteger);
        case SA_dtDouble:
            return m_dReal;
        case SA_dtString:
            return std::strtod(m_strText.c_str(), nullptr);
        default:
            return 0;
    }
}

void MemoryValue::fillText() {
    // The text of a number is made once, when the row is added, because textValue() returns a view
    // and needs a string that lives on after the call. String values already have theirs.
    if (m_eType == SA_dtLong)
        m_strText = std::to_string(m_llInteger);
    if (m_eType == SA_dtDouble)
        m_strText = realText(m_dReal);
}

MemoryStatement::~MemoryStatement() = default;

MemoryStatement& MemoryStatement::addResultSet(std::vector<std::string> columns) {
    m_vecSets.push_back(ResultSet{std::move(columns), {}});
    return *this;
}

MemoryStatement& MemoryStatement::addRow(std::vector<MemoryValue> values) {
    // A row added before any set gets a set without columns, in which the resize below drops all
    // its values.
    if (m_vecSets.empty())
        m_vecSets.emplace_back();
    ResultSet& set = m_vecSets.back();
    // Every row is made as wide as its set: with three columns, a row of two values gets a default
    // one at the end and a row of four loses its last. cell() can then check the column against
    // the row itself.
    values.resize(set.m_vecColumns.size());
    for (MemoryValue& value : values)
        value.fillText();
    set.m_vecRows.push_back(std::move(values));
    return *this;
}

MemoryStatement& MemoryStatement::setRowsAffected(long count) {
    m_lRowsAffected = count;
    return *this;
}

std::string MemoryStatement::parameterName(int) const {
    misuse("the statement has no parameters");
}

void MemoryStatement::bind(int, const BoundValue&) {
    misuse("the statement has no parameters");
}

void MemoryStatement::execute() {
    // Only the cursor is reset; the sets stay, so executing again replays them from the start.
    m_bExecuted = true;
    m_nSet = 0;
    m_nRow = 0;
}

bool MemoryStatement::hasResultSet() const {
    return !m_vecSets.empty();
}

long MemoryStatement::rowsAffected() const {
    return m_bExecuted ? m_lRowsAffected : -1;
}

const MemoryStatement::ResultSet* MemoryStatement::currentSet() const {
    // Null only when there are no sets, since nextResultSet() does not move past the last one.
    return m_nSet < m_vecSets.size() ? &m_vecSets[m_nSet] : nullptr;
}

int MemoryStatement::columnCount() const {
    const ResultSet* set = currentSet();
    return set != nullptr ? static_cast<int>(set->m_vecColumns.size()) : 0;
}

std::string MemoryStatement::columnName(int column) const {
    // Needs no current row, so the names can be read before the first next(), and for a set
    // without rows.
    const ResultSet* set = currentSet();
    if (set == nullptr || column < 0 || column >= static_cast<int>(set->m_vecColumns.size()))
        misuse("column index out of range");
    return set->m_vecColumns[column];
}

bool MemoryStatement::next() {
    const ResultSet* set = currentSet();
    if (!m_bExecuted || set == nullptr)
        return false;
    // m_nRow is 0 before the first row, counts rows from 1 and stops one past the last. With two
    // rows it goes 1, 2, 3 and next() answers true, true, false; further calls leave it at 3,
    // where cell() finds no current row.
    if (m_nRow <= set->m_vecRows.size())
        ++m_nRow;
    return m_nRow <= set->m_vecRows.size();
}

bool MemoryStatement::nextResultSet() {
    // On the last set this changes nothing, so the current row can still be read after a false.
    if (!m_bExecuted || m_nSet + 1 >= m_vecSets.size())
        return false;
    ++m_nSet;
    m_nRow = 0;
    return true;
}

const MemoryValue& MemoryStatement::cell(int column) const {
    const ResultSet* set = currentSet();
    if (!m_bExecuted || set == nullptr || m_nRow == 0 || m_nRow > set->m_vecRows.size())
        misuse("the statement has no current row");
    // m_nRow counts from 1, hence the - 1; the check above has ruled out 0.
    const std::vector<MemoryValue>& row = set->m_vecRows[m_nRow - 1];
    if (column < 0 || column >= static_cast<int>(row.size()))
        misuse("column index out of range");
    return row[column];
}

SADataType_t MemoryStatement::columnType(int column) const {
    return cell(column).type();
}
bool MemoryStatement::isNull(int column) const {
    return cell(column).isNull();
}
long long MemoryStatement::integerValue(int column) const {
    return cell(column).integer();
}
double MemoryStatement::realValue(int column) const {
    return cell(column).real();
}
std::string_view MemoryStatement::textValue(int column) const {
    return cell(column).text();
}

}  // namespace sqlapi::driver
