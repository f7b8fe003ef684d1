// CopyBuffer: the bytes of a COPY being built, with the big-endian integers of the binary format
// written in place, so that encoding a field costs a bounds check and a store rather than a call
// into the string library. Internal to the PostgreSQL driver.
//
// The room kept after clear() is reused by the next COPY; growing may throw std::bad_alloc and
// keeps the bytes written so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sqlapi::postgresql {

class CopyBuffer {
public:
    const char* data() const { return m_pBytes.get(); }
    std::size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    void clear() { m_nSize = 0; }

    // Room for bytes more bytes without a further allocation.
    void reserve(std::size_t bytes) {
        if (m_nCapacity - m_nSize < bytes)
            grow(bytes);
    }
    void append(const char* bytes, std::size_t length) {
        if (length == 0)
            return;
        reserve(length);
        std::memcpy(m_pBytes.get() + m_nSize, bytes, length);
        m_nSize += length;
    }
    void put(char byte) {
        reserve(1);
        m_pBytes[m_nSize++] = byte;
    }
    // value's low 2, 4 or 8 bytes, most significant first.
    void put16(std::uint16_t value) { store(__builtin_bswap16(value)); }
    void put32(std::uint32_t value) { store(__builtin_bswap32(value)); }
    void put64(std::uint64_t value) { store(__builtin_bswap64(value)); }

private:
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stores swap to big-endian");

    template <typename T>
    void store(T swapped) {
        reserve(sizeof swapped);
        std::memcpy(m_pBytes.get() + m_nSize, &swapped, sizeof swapped);
        m_nSize += sizeof swapped;
    }

    void grow(std::size_t bytes) {
        std::size_t capacity = m_nCapacity < kFirstRoom ? kFirstRoom : m_nCapacity * 2;
        if (capacity - m_nSize < bytes)
            capacity = m_nSize + bytes;
        std::unique_ptr<char[]> room(new char[capacity]);
        if (m_nSize > 0)
            std::memcpy(room.get(), m_pBytes.get(), m_nSize);
        m_pBytes = std::move(room);
        m_nCapacity = capacity;
    }

    // A COPY is sent in pieces of 256 KiB: the first room holds one and a row beyond it.
    static constexpr std::size_t kFirstRoom = 320 * 1024;

    std::unique_ptr<char[]> m_pBytes;
    std::size_t m_nSize = 0;
    std::size_t m_nCapacity = 0;
};

}  // namespace sqlapi::postgresql
