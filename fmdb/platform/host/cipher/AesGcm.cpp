// The cipher module: AES-256-GCM through OpenSSL's EVP interface (CipherEntry.h).
//
// The key is 32 random bytes made on the first seal or open of the process. Each seal takes a
// fresh random 12-byte nonce. Opening checks the tag: a changed byte, a truncated text or a text
// of another process is refused. Buffers that held plain text are wiped with OPENSSL_cleanse.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>

#include "fmdb/platform/host/cipher/CipherEntry.h"

namespace {

using namespace fmhost::cipher;

constexpr std::size_t kKeyBytes = 32;

struct ProcessKey {
    std::array<unsigned char, kKeyBytes> m_arrBytes{};
    bool m_bReady = false;
};

const ProcessKey& processKey() {
    static const ProcessKey key = [] {
        ProcessKey made;
        made.m_bReady = RAND_bytes(made.m_arrBytes.data(), kKeyBytes) == 1;
        return made;
    }();
    return key;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// A context for AES-256-GCM with the process key and nonce, or null.
CipherCtx startCipher(bool encrypt, const unsigned char* nonce) {
    const ProcessKey& key = processKey();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!key.m_bReady || !ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.m_arrBytes.data(), nonce, encrypt) !=
            1) {
        return nullptr;
    }
    return ctx;
}

int sealBytes(const unsigned char* plain, std::size_t length, unsigned char* out) {
    // The cipher takes lengths as int: a longer text fails rather than being sealed in part.
    if (length > static_cast<std::size_t>(INT_MAX))
        return 1;
    unsigned char* nonce = out;
    unsigned char* body = nonce + kNonceBytes;
    unsigned char* tag = body + length;
    if (RAND_bytes(nonce, kNonceBytes) != 1)
        return 1;
    CipherCtx ctx = startCipher(true, nonce);
    int written = 0;
    if (!ctx ||
        (length > 0 &&
         EVP_EncryptUpdate(ctx.get(), body, &written, plain, static_cast<int>(length)) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), body + written, &written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
        return 1;
    }
    return 0;
}

int openBytes(const unsigned char* sealed, std::size_t length, unsigned char* out) {
    if (length < kSealOverhead)
        return kOpenTooShort;
    const std::size_t bodyLength = length - kSealOverhead;
    if (bodyLength > static_cast<std::size_t>(INT_MAX))
        return kOpenCipherError;
    if (!processKey().m_bReady)
        return kOpenNoKey;
    const unsigned char* nonce = sealed;
    const unsigned char* body = nonce + kNonceBytes;
    // The tag control takes a writable pointer but only reads the tag.
    unsigned char* tag = const_cast<unsigned char*>(body + bodyLength);
    CipherCtx ctx = startCipher(false, nonce);
    int written = 0;
    int tail = 0;
    int rc = kOpenOk;
    if (!ctx ||
        (bodyLength > 0 &&
         EVP_DecryptUpdate(ctx.get(), out, &written, body, static_cast<int>(bodyLength)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1) {
        rc = kOpenCipherError;
    } else if (EVP_DecryptFinal_ex(ctx.get(), out + written, &tail) != 1) {
        rc = kOpenTampered;
    }
    if (rc != kOpenOk)
        OPENSSL_cleanse(out, bodyLength);
    return rc;
}

constexpr FmhostCipherFunctions kFunctions = {&sealBytes, &openBytes};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FmhostCipherFunctions*
fmhostCipherFunctions() {
    return &kFunctions;
}
