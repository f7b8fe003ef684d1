// The cipher for secrets held in memory: AES-256-GCM through OpenSSL's EVP interface.
//
// The key is 32 random bytes made once per process (std::call_once). Each encryption takes a
// fresh random 12-byte nonce; the text is base64 (standard alphabet, with padding, no line
// breaks) of nonce | ciphertext | 16-byte tag. encryptEx returns the empty text when the
// random source or the cipher fails (decryptEx refuses the empty text). decryptEx refuses
// anything that is not exactly such a text: bad base64, too short, or a tag that does not
// match (a changed byte, a truncated text, a text of another process). Buffers that held plain
// text are wiped with OPENSSL_cleanse.
#include "fmdb/platform/host/OrvoCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Decrypt results.
constexpr int kDecryptOk = 0;
constexpr int kDecryptBadBase64 = 1;
constexpr int kDecryptTooShort = 2;
constexpr int kDecryptNoKey = 3;
constexpr int kDecryptCipherError = 4;
constexpr int kDecryptTampered = 5;

struct ProcessKey {
    std::array<unsigned char, kKeyBytes> m_arrBytes{};
    bool m_bReady = false;
};

const ProcessKey& processKey() {
    static ProcessKey key;
    static std::once_flag once;
    std::call_once(once, [] { key.m_bReady = RAND_bytes(key.m_arrBytes.data(), kKeyBytes) == 1; });
    return key;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const unsigned char* data, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i + 1 == length) {
        const unsigned v = data[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == length) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict decoding: length a multiple of 4, padding only at the end, no other characters, and
// the unused bits of the last group zero (so that each byte string has exactly one text).
bool fromBase64(const std::string& text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    if (text[text.size() - 1] == '=')
        ++padding;
    if (text[text.size() - 2] == '=')
        ++padding;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad = last ? padding : 0;
        int v[4] = {0, 0, 0, 0};
        for (std::size_t j = 0; j < 4 - pad; ++j) {
            v[j] = sextet(text[i + j]);
            if (v[j] < 0)
                return false;
        }
        const unsigned group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (pad < 2)
            out.push_back(static_cast<unsigned char>(group >> 8));
        if (pad < 1)
            out.push_back(static_cast<unsigned char>(group));
        if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0))
            return false;
    }
    return true;
}

}  // namespace

std::string OrvoAESCipher::encryptEx(const std::string& plain) {
    const ProcessKey& key = processKey();
    // The cipher takes lengths as int: a longer text fails rather than being sealed in part.
    if (!key.m_bReady || plain.size() > static_cast<std::size_t>(INT_MAX))
        return std::string();
    std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    unsigned char* tag = body + plain.size();
    if (RAND_bytes(nonce, kNonceBytes) != 1)
        return std::string();

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.m_arrBytes.data(), nonce) != 1) {
        return std::string();
    }
    if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), body, &length,
                                            reinterpret_cast<const unsigned char*>(plain.data()),
                                            static_cast<int>(plain.size())) != 1) {
        return std::string();
    }
    if (EVP_EncryptFinal_ex(ctx.get(), body + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) {
        return std::string();
    }
    return toBase64(sealed.data(), sealed.size());
}

int OrvoAESCipher_i::decryptEx(const std::string& encrypted, std::string& plain) {
    if (!plain.empty())
        OPENSSL_cleanse(&plain[0], plain.size());
    plain.clear();
    std::vector<unsigned char> sealed;
    if (!fromBase64(encrypted, sealed))
        return kDecryptBadBase64;
    if (sealed.size() < kNonceBytes + kTagBytes)
        return kDecryptTooShort;
    const ProcessKey& key = processKey();
    if (!key.m_bReady)
        return kDecryptNoKey;

    const std::size_t bodyLength = sealed.size() - kNonceBytes - kTagBytes;
    if (bodyLength > static_cast<std::size_t>(INT_MAX))
        return kDecryptCipherError;
    unsigned char* nonce = sealed.data();
    unsigned char* body = nonce + kNonceBytes;
    unsigned char* tag = body + bodyLength;
    std::vector<unsigned char> opened(bodyLength + 1);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int rc = kDecryptOk;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.m_arrBytes.data(), nonce) != 1 ||
        (bodyLength > 0 && EVP_DecryptUpdate(ctx.get(), opened.data(), &length, body,
                                             static_cast<int>(bodyLength)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag) != 1) {
        rc = kDecryptCipherError;
    } else {
        int tail = 0;
        if (EVP_DecryptFinal_ex(ctx.get(), opened.data() + length, &tail) != 1) {
            rc = kDecryptTampered;
        } else {
            plain.assign(reinterpret_cast<const char*>(opened.data()),
                         static_cast<std::size_t>(length + tail));
        }
    }
    OPENSSL_cleanse(opened.data(), opened.size());
    return rc;
}
