// SAValue and SAParam: a value bound to a statement parameter. The setters return a reference
// to the stored value and set its type: param.setAsLong() = 5; param.setAsString() = "abc".
// setAsStringRef(text, length) takes a text without copying it (see there).
#pragma once

#include <cstddef>
#include <string_view>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

class SQLAPI_EXPORT SAValue {
public:
    SAValue() = default;

    long& setAsLong() {
        m_eType = SA_dtLong;
        m_pRefText = nullptr;
        return m_lValue;
    }
    double& setAsDouble() {
        m_eType = SA_dtDouble;
        m_pRefText = nullptr;
        return m_dValue;
    }
    SAString& setAsString() {
        m_eType = SA_dtString;
        m_pRefText = nullptr;
        return m_strValue;
    }
    // A text that stays the caller's: no copy is made. The bytes must stay valid and unchanged
    // until the command has handed them on: until Execute() returns, and in batch mode until
    // Execute(rows) returns (a batch sends its rows in chunks up to then). A null text with
    // length 0 is the empty text. asString() gives a copy made when it is asked for.
    void setAsStringRef(const char* text, std::size_t length) {
        m_eType = SA_dtString;
        m_pRefText = text != nullptr ? text : "";
        m_nRefLength = length;
    }
    void setAsNull() {
        m_eType = SA_dtNull;
        m_pRefText = nullptr;
    }

    SADataType_t DataType() const { return m_eType; }
    // Whether the value is a text given by setAsStringRef.
    bool isStringRef() const { return m_pRefText != nullptr; }
    bool isNull() const { return m_eType == SA_dtNull || m_eType == SA_dtUnknown; }
    long asLong() const { return m_lValue; }
    double asDouble() const { return m_dValue; }
    const SAString& asString() const {
        if (m_pRefText != nullptr)
            m_strValue.str().assign(m_pRefText, m_nRefLength);
        return m_strValue;
    }
    // The text of a string value without a copy: the caller's bytes of setAsStringRef, else
    // the stored text.
    std::string_view asStringView() const {
        if (m_pRefText != nullptr)
            return std::string_view(m_pRefText, m_nRefLength);
        return std::string_view(m_strValue.str());
    }

protected:
    SADataType_t m_eType = SA_dtUnknown;  // unknown until a setter runs; bound as NULL
    long m_lValue = 0;
    double m_dValue = 0;
    mutable SAString m_strValue;       // asString()'s copy of a text given by reference
    const char* m_pRefText = nullptr;  // setAsStringRef's text, else null
    std::size_t m_nRefLength = 0;
};

class SQLAPI_EXPORT SAParam : public SAValue {
public:
    SAParam() = default;
    explicit SAParam(const SAString& name) : m_strName(name) {}

    // The placeholder's name without its colon; empty for a "?" placeholder.
    const SAString& Name() const { return m_strName; }
    // A size hint for engines that need one for text parameters; SQLite does not.
    void setParamSize(int size) { m_iParamSize = size; }
    int ParamSize() const { return m_iParamSize; }

private:
    SAString m_strName;
    int m_iParamSize = 0;
};
