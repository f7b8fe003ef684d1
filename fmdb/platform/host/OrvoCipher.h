// The cipher for secrets held in memory: AES-256-GCM under a random key made once per process.
// encryptEx gives base64 of nonce, ciphertext and tag; decryptEx checks and reverses it. No key
// is compiled in or configured, so a text encrypted in one process decrypts only there. The
// cipher is a module loaded on the first non-empty text sealed or sealed text opened
// (CipherModule.h); the empty text seals to a form of its own without it.
#pragma once

#include <string>

#include "fmdb/platform/host/HostExport.h"

class FMHOST_EXPORT OrvoAESCipher {
public:
    // The sealed text; "" when the cipher or its module fails (decryptEx refuses "").
    static std::string encryptEx(const std::string& plain);
};

class FMHOST_EXPORT OrvoAESCipher_i {
public:
    // 0 and the plain text on success; non-zero for malformed or tampered input (plain is
    // then empty).
    static int decryptEx(const std::string& encrypted, std::string& plain);
};
