// Wiping of memory that held a secret, in a way the compiler cannot drop (internal to every layer).
#pragma once

#include <cstddef>
#include <string>

namespace sqlapi {

// Overwrites size bytes at data with zeros through a volatile pointer, which the compiler cannot
// drop as a dead store.
inline void wipeBytes(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Overwrites the characters of text and empties it.
inline void wipeSecret(std::string& text) {
    if (!text.empty())
        wipeBytes(&text[0], text.size());
    text.clear();
}

// Wipes the string it names when the scope ends, on every way out.
class SecretWiper {
public:
    explicit SecretWiper(std::string& secret) : m_strSecret(secret) {}
    ~SecretWiper() { wipeSecret(m_strSecret); }
    SecretWiper(const SecretWiper&) = delete;
    SecretWiper& operator=(const SecretWiper&) = delete;

private:
    std::string& m_strSecret;
};

}  // namespace sqlapi
