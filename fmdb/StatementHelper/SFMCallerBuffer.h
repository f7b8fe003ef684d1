// SFMCallerBuffer: one column buffer that a caller hands to a bulk helper — a vector of texts or
// of numbers, kept by pointer; the vector stays the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SFMCallerBuffer {
    enum EBufferKind { BUFFER_INT = 0, BUFFER_TEXT = 1 };

    int m_iKind;                         // EBufferKind
    std::vector<std::string>* m_pTexts;  // BUFFER_TEXT, may be null
    std::vector<int>* m_pNumbers;        // BUFFER_INT, may be null

    static SFMCallerBuffer texts(std::vector<std::string>* buffer) {
        return SFMCallerBuffer{BUFFER_TEXT, buffer, nullptr};
    }
    static SFMCallerBuffer numbers(std::vector<int>* buffer) {
        return SFMCallerBuffer{BUFFER_INT, nullptr, buffer};
    }

    // The elements the buffer holds; a null buffer holds none.
    std::size_t size() const {
        if (m_iKind == BUFFER_TEXT)
            return m_pTexts != nullptr ? m_pTexts->size() : 0;
        return m_pNumbers != nullptr ? m_pNumbers->size() : 0;
    }
};
