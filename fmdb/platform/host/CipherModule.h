// CipherModule: the cipher behind OrvoAESCipher, in a module of its own (cipher/CipherEntry.h)
// that is loaded the first time a non-empty text is sealed or a sealed text is opened, so that
// a process holding no secret never maps the crypto library.
//
// A sealed text is base64 of nonce | ciphertext | tag. The empty text needs no key: it seals to
// kEmptySealed, which lies outside the base64 alphabet and so is never the output of a real seal,
// and which opens to the empty text without the module.
#pragma once

#include <mutex>
#include <string>

#include "fmdb/platform/host/HostExport.h"
#include "fmdb/platform/host/cipher/CipherEntry.h"

namespace fmhost {

class FMHOST_EXPORT CipherModule {
public:
    static constexpr const char* kEmptySealed = "-";

    // The process's cipher: the installed module, looked for beside libfmhost, then on the
    // loader's search path. Never destroyed.
    static CipherModule& process();

    // The cipher of the module file; nothing is loaded before the first seal or open that needs it.
    explicit CipherModule(std::string file);

    // The sealed text, or "" when the module cannot be loaded or the cipher fails.
    std::string seal(const std::string& plain);
    // 0 and the plain text; else a cipher::kOpen* code and plain empty. What plain held before
    // is wiped.
    int open(const std::string& sealed, std::string& plain);

    CipherModule(const CipherModule&) = delete;
    CipherModule& operator=(const CipherModule&) = delete;

private:
    // The module's functions, loading it on the first call; null when it cannot be loaded, and
    // then a trace line under the caller's label names the file and the loader's reason.
    const FmhostCipherFunctions* functions(const char* label);

    const std::string m_strFile;
    std::once_flag m_loadOnce;
    const FmhostCipherFunctions* m_pFunctions = nullptr;  // written once under m_loadOnce
    std::string m_strLoadError;                           // likewise
};

}  // namespace fmhost
