// SAString: the SQL access library's 8-bit text type, a thin value wrapper over std::string.
#pragma once

#include <cstddef>
#include <string>

#include "fmdb/platform/sqlapi/SAExport.h"

class SQLAPI_EXPORT SAString {
public:
    SAString() = default;
    SAString(const char* text);  // null reads as the empty text
    SAString(const char* text, std::size_t length);
    SAString(const std::string& text) : m_str(text) {}
    SAString(std::string&& text) noexcept : m_str(std::move(text)) {}

    SAString& operator=(const char* text);
    SAString& operator=(const std::string& text);

    // Replaces the text by the printf-style formatting of the arguments.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The zero-terminated text; valid until the string is next changed.
    const char* GetMultiByteChars() const { return m_str.c_str(); }
    operator const char*() const { return m_str.c_str(); }
    const std::string& str() const { return m_str; }
    std::string& str() { return m_str; }

    std::size_t GetLength() const { return m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    SAString& MakeUpper();
    SAString& MakeLower();

    SAString& operator+=(const SAString& other) {
        m_str += other.m_str;
        return *this;
    }
    SAString& operator+=(const char* text);
    friend SAString operator+(const SAString& a, const SAString& b) {
        return SAString(a.m_str + b.m_str);
    }
    friend bool operator==(const SAString& a, const SAString& b) { return a.m_str == b.m_str; }
    friend bool operator!=(const SAString& a, const SAString& b) { return a.m_str != b.m_str; }
    friend bool operator<(const SAString& a, const SAString& b) { return a.m_str < b.m_str; }

private:
    std::string m_str;
};
