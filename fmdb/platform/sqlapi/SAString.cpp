// SAString: construction, printf-style formatting and case changes.
#include "fmdb/platform/sqlapi/SAString.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

// Lets C text be null where std::string would not: construction and assignment read null as empty
// text, while += leaves the string as it is. Format measures its output in a stack buffer and
// moves to a heap string only when that is too small.
SAString::SAString(const char* text) {
    if (text != nullptr)
        m_str.assign(text);
}

// Exactly length bytes are taken, zero bytes included, so GetLength can exceed the length C
// functions see.
SAString::SAString(const char* text, std::size_t length) {
    if (text != nullptr)
        m_str.assign(text, length);
}

SAString& SAString::operator=(const char* text) {
    if (text != nullptr) {
        m_str.assign(text);
    } else {
        m_str.clear();
    }
    return *this;
}

SAString& SAString::operator=(const std::string& text) {
    m_str = text;
    return *this;
}

SAString& SAString::operator+=(const char* text) {
    if (text != nullptr)
        m_str.append(text);
    return *this;
}

void SAString::Format(const char* format, ...) {
    if (format == nullptr) {
        m_str.clear();
        return;
    }
    // Formats into a buffer of its own first, so an argument may be this string's own text.
    char small[512];
    va_list args;
    va_start(args, format);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        m_str.clear();
        return;
    }
    // needed leaves out the terminator, so 511 characters still fit and 512 take the longer path.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        m_str.assign(small, static_cast<std::size_t>(needed));
        return;
    }
    std::string large(static_cast<std::size_t>(needed), '\0');
    // The first pass used up args, so the list is started again.
    va_start(args, format);
    std::vsnprintf(large.data(), large.size() + 1, format, args);
    va_end(args);
    m_str = std::move(large);
}

SAString& SAString::MakeUpper() {
    // The cast to unsigned char matters: std::toupper is undefined for negative values other than
    // EOF, which bytes above 127 become where char is signed.
    for (char& c : m_str)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

SAString& SAString::MakeLower() {
    for (char& c : m_str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return *this;
}
