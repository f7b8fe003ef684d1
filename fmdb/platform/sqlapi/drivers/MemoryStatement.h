// MemoryStatement: a driver::Statement over result sets held in memory, for statements whose
// answer is computed rather than read from an engine (sp_help, select @@version) and for tests
// that script an engine's answer.
//
// Building: addResultSet(columns) opens a new set, addRow(values) appends a row to the set opened
// last (values past the set's column count are dropped, missing ones read as NULL);
// setRowsAffected(n) sets what rowsAffected() reports. A statement with no set is a statement
// that yields no rows.
//
// Reading: execute() rewinds to the first set before its first row; next() walks the rows of the
// current set, nextResultSet() moves to the following set (false and no move when there is none).
// Before execute() the columns of the first set are visible, as after a prepare. There are no
// parameters: bind() and parameterName() throw SAException (SA_Library_Error).
// A value read with no current row, or a column out of range, throws SAException
// (SA_Library_Error). Texts from textValue() stay valid as long as the statement is unchanged.
//
// A MemoryStatement is a plain value: copy it to hand the same script out again. One thread at a
// time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/drivers/driver.h"

namespace sqlapi::driver {

// One value of a scripted row: NULL, an integer, a real or a text. Converts implicitly, so a row
// can be written as {1, "text", nullptr, 2.5}.
class SQLAPI_EXPORT MemoryValue {
public:
    MemoryValue() = default;  // NULL
    MemoryValue(std::nullptr_t) {}
    MemoryValue(int value) : m_eType(SA_dtLong), m_llInteger(value) {}
    MemoryValue(long value) : m_eType(SA_dtLong), m_llInteger(value) {}
    MemoryValue(long long value) : m_eType(SA_dtLong), m_llInteger(value) {}
    MemoryValue(double value) : m_eType(SA_dtDouble), m_dReal(value) {}
    MemoryValue(const char* text);  // null reads as NULL
    MemoryValue(std::string text) : m_eType(SA_dtString), m_strText(std::move(text)) {}

    SADataType_t type() const { return m_eType; }  // SA_dtNull, SA_dtLong, SA_dtDouble, SA_dtString
    bool isNull() const { return m_eType == SA_dtNull; }
    // The value converted as SQLite converts: a text reads as its leading number, a real as its
    // integer part, a NULL as 0 and "".
    long long integer() const;
    double real() const;
    const std::string& text() const { return m_strText; }

private:
    friend class MemoryStatement;
    void fillText();  // gives numbers their text form

    SADataType_t m_eType = SA_dtNull;
    long long m_llInteger = 0;
    double m_dReal = 0;
    std::string m_strText;
};

class SQLAPI_EXPORT MemoryStatement : public Statement {
public:
    MemoryStatement() = default;
    ~MemoryStatement() override;
    MemoryStatement(const MemoryStatement&) = default;
    MemoryStatement& operator=(const MemoryStatement&) = default;

    // Opens a new result set with these column names; returns *this for chaining.
    MemoryStatement& addResultSet(std::vector<std::string> columns);
    // Appends a row to the last opened set (opens a set without columns if there is none).
    MemoryStatement& addRow(std::vector<MemoryValue> values);
    // What rowsAffected() reports after execute(); -1 by default.
    MemoryStatement& setRowsAffected(long count);

    int resultSetCount() const { return static_cast<int>(m_vecSets.size()); }

    int parameterCount() const override { return 0; }
    std::string parameterName(int index) const override;
    void bind(int index, const BoundValue& value) override;

    void execute() override;
    bool hasResultSet() const override;
    long rowsAffected() const override;

    int columnCount() const override;
    std::string columnName(int column) const override;
    bool next() override;
    bool nextResultSet() override;

    SADataType_t columnType(int column) const override;
    bool isNull(int column) const override;
    long long integerValue(int column) const override;
    double realValue(int column) const override;
    std::string_view textValue(int column) const override;

private:
    struct ResultSet {
        std::vector<std::string> m_vecColumns;
        std::vector<std::vector<MemoryValue>> m_vecRows;
    };
    const ResultSet* currentSet() const;
    const MemoryValue& cell(int column) const;  // throws without a row or for a bad column

    std::vector<ResultSet> m_vecSets;
    long m_lRowsAffected = -1;
    bool m_bExecuted = false;
    std::size_t m_nSet = 0;  // index of the current set
    std::size_t m_nRow = 0;  // 1 + index of the current row; 0 before the first
};

}  // namespace sqlapi::driver
