// SAException: the one way the SQL access library reports a failure. It carries the error
// class, the engine's native code, the engine's message, the error position and any further
// errors the engine reported with it (sub-exceptions). Texts never hold parameter values.
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

class SQLAPI_EXPORT SAException : public std::exception {
public:
    // errPos is the offset in the statement text where the engine located the error, or -1.
    SAException(SAErrorClass_t errClass, int nativeCode, const SAString& text, int errPos = -1);
    SAException(const SAException& other);
    SAException& operator=(const SAException& other);
    ~SAException() override;

    SAErrorClass_t ErrClass() const { return m_eErrClass; }
    int ErrNativeCode() const { return m_iNativeCode; }
    const SAString& ErrText() const { return m_strText; }
    int ErrPos() const { return m_iErrPos; }
    // The error position as a pointer to the stored int (never null).
    const int* GetSerialPos() const { return &m_iErrPos; }

    // The attached errors: an array of GetSubExceptionCount() pointers, of which any may be
    // null, or null itself when none is attached. Owned by this exception.
    SAException* const* GetSubExceptionSet() const;
    int GetSubExceptionCount() const { return static_cast<int>(m_vecSubExceptions.size()); }
    // Attaches a further error (null is kept as a null element).
    void AddSubException(std::shared_ptr<SAException> sub);

    const char* what() const noexcept override { return m_strText.GetMultiByteChars(); }

    // Throws an SAException of class SA_UserGenerated_Error with the formatted text.
    [[noreturn]] static void throwUserException(int nativeCode, const char* format, ...)
        __attribute__((format(printf, 2, 3)));

private:
    void rebuildSubExceptionSet();

    SAErrorClass_t m_eErrClass;
    int m_iNativeCode;
    SAString m_strText;
    int m_iErrPos;
    std::vector<std::shared_ptr<SAException>> m_vecSubExceptions;
    std::vector<SAException*> m_vecSubExceptionSet;  // raw view of m_vecSubExceptions
};
