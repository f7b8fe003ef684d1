// Wiping plain secrets out of strings: a '*' overwrite, then a cleanse the compiler cannot drop.
// Internal to libfmdb.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

namespace Orvofmdb {

inline void wipeSecret(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '*');
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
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

}  // namespace Orvofmdb
