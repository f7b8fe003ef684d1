// The entry point of the cipher module (libfmhost_cipher.so): AES-256-GCM under a random key made
// once per process. libfmhost loads the module the first time a secret is sealed or opened, so a
// process that holds no secret never maps the crypto library. A plain C interface, so that the
// module and libfmhost agree on nothing but these declarations.
#pragma once

#include <cstddef>

#define FMHOST_CIPHER_ENTRY_NAME "fmhostCipherFunctions"

namespace fmhost::cipher {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// A sealed text is nonce | ciphertext | tag, the ciphertext as long as the plain text.
constexpr std::size_t kSealOverhead = kNonceBytes + kTagBytes;

// Results of opening (0 is success); those below 3 are found before the module is asked.
constexpr int kOpenOk = 0;
constexpr int kOpenBadBase64 = 1;
constexpr int kOpenTooShort = 2;
constexpr int kOpenNoKey = 3;
constexpr int kOpenCipherError = 4;
constexpr int kOpenTampered = 5;
constexpr int kOpenNoModule = 6;

}  // namespace fmhost::cipher

extern "C" {

struct FmhostCipherFunctions {
    // Seals length bytes of plain into out (length + kSealOverhead bytes) under a fresh nonce.
    // 0 on success; non-zero when the random source or the cipher fails or length is too large.
    int (*m_pSeal)(const unsigned char* plain, std::size_t length, unsigned char* out);
    // Opens length bytes of sealed (at least kSealOverhead) into out (length - kSealOverhead
    // bytes). kOpenOk when the tag matches; else a kOpen* code, and out is wiped.
    int (*m_pOpen)(const unsigned char* sealed, std::size_t length, unsigned char* out);
};

// The module's functions; they live as long as the process.
typedef const FmhostCipherFunctions* (*FmhostCipherEntryFn)();
}
