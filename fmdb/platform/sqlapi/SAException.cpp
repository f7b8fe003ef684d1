// SAException: construction, deep copies of the attached errors, and user-raised errors.
#include "fmdb/platform/sqlapi/SAException.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// Builds, copies and throws the library's error object. The attached errors sit in two parallel
// vectors: one of shared pointers that owns them, and one of raw pointers that GetSubExceptionSet
// hands out as an array. Whatever changes the owning vector then calls rebuildSubExceptionSet, so
// both keep the same length and order. Copies are deep, and assignment goes through the copy
// constructor.
SAException::SAException(SAErrorClass_t errClass, int nativeCode, const SAString& text, int errPos)
    : m_eErrClass(errClass), m_iNativeCode(nativeCode), m_strText(text), m_iErrPos(errPos) {}

SAException::SAException(const SAException& other)
    : std::exception(other),
      m_eErrClass(other.m_eErrClass),
      m_iNativeCode(other.m_iNativeCode),
      m_strText(other.m_strText),
      m_iErrPos(other.m_iErrPos) {
    // A copy owns copies of the attached errors, so it outlives the original safely.
    m_vecSubExceptions.reserve(other.m_vecSubExceptions.size());
    for (const auto& sub : other.m_vecSubExceptions)
        m_vecSubExceptions.push_back(sub ? std::make_shared<SAException>(*sub) : nullptr);
    // The raw pointers must name the clones made above; copying other's raw vector would leave
    // them pointing into other.
    rebuildSubExceptionSet();
}

SAException& SAException::operator=(const SAException& other) {
    if (this != &other) {
        // The temporary is complete before any member changes, so other may even be an error
        // attached to this object, which the vector move below can destroy.
        SAException copy(other);
        m_eErrClass = copy.m_eErrClass;
        m_iNativeCode = copy.m_iNativeCode;
        m_strText = std::move(copy.m_strText);
        m_iErrPos = copy.m_iErrPos;
        m_vecSubExceptions = std::move(copy.m_vecSubExceptions);
        rebuildSubExceptionSet();
    }
    return *this;
}

SAException::~SAException() = default;

// The array is valid until the next AddSubException or assignment, which refills it.
SAException* const* SAException::GetSubExceptionSet() const {
    return m_vecSubExceptionSet.empty() ? nullptr : m_vecSubExceptionSet.data();
}

void SAException::AddSubException(std::shared_ptr<SAException> sub) {
    m_vecSubExceptions.push_back(std::move(sub));
    rebuildSubExceptionSet();
}

void SAException::rebuildSubExceptionSet() {
    m_vecSubExceptionSet.clear();
    m_vecSubExceptionSet.reserve(m_vecSubExceptions.size());
    for (const auto& sub : m_vecSubExceptions)
        m_vecSubExceptionSet.push_back(sub.get());
}

void SAException::throwUserException(int nativeCode, const char* format, ...) {
    std::string text;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        va_list again;
        // The measuring pass uses up args, so the writing pass needs its own copy.
        va_copy(again, args);
        const int needed = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (needed > 0) {
            text.resize(static_cast<std::size_t>(needed));
            // The extra byte is the string's own terminator: "code %d" with 42 needs 7 characters
            // and passes a size of 8.
            std::vsnprintf(text.data(), text.size() + 1, format, again);
        }
        va_end(again);
    }
    throw SAException(SA_UserGenerated_Error, nativeCode, SAString(std::move(text)));
}
