// SAValue and SAParam: a value bound to a statement parameter. The setters return a reference
// to the stored value and set its type: param.setAsLong() = 5; param.setAsString() = "abc".
#pragma once

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

class SQLAPI_EXPORT SAValue {
public:
    SAValue() = default;

    long& setAsLong() {
        m_eType = SA_dtLong;
        return m_lValue;
    }
    double& setAsDouble() {
        m_eType = SA_dtDouble;
        return m_dValue;
    }
    SAString& setAsString() {
        m_eType = SA_dtString;
        return m_strValue;
    }
    void setAsNull() { m_eType = SA_dtNull; }

    SADataType_t DataType() const { return m_eType; }
    bool isNull() const { return m_eType == SA_dtNull || m_eType == SA_dtUnknown; }
    long asLong() const { return m_lValue; }
    double asDouble() const { return m_dValue; }
    const SAString& asString() const { return m_strValue; }

protected:
    SADataType_t m_eType = SA_dtUnknown;  // unknown until a setter runs; bound as NULL
    long m_lValue = 0;
    double m_dValue = 0;
    SAString m_strValue;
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
