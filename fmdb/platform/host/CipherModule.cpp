// The cipher module loaded on demand, and the text form of what it seals.
#include "fmdb/platform/host/CipherModule.h"

#include <vector>

#include "fmdb/platform/host/Base64.h"
#include "fmdb/platform/host/HostTrace.h"
#include "fmdb/platform/sqlapi/ModuleLoader.h"
#include "fmdb/platform/sqlapi/SecretWipe.h"

namespace fmhost {

using namespace cipher;

CipherModule& CipherModule::process() {
    static CipherModule* const cipher = new CipherModule(FMHOST_CIPHER_MODULE_FILE);
    return *cipher;
}

CipherModule::CipherModule(std::string file) : m_strFile(std::move(file)) {}

const FmhostCipherFunctions* CipherModule::functions(const char* label) {
    std::call_once(m_loadOnce, [this] {
        std::string reason;
        void* handle = sqlapi::openModule(
            m_strFile, reinterpret_cast<const void*>(&CipherModule::process), reason);
        void* entry =
            handle ? sqlapi::moduleEntry(handle, FMHOST_CIPHER_ENTRY_NAME, reason) : nullptr;
        if (entry)
            m_pFunctions = reinterpret_cast<FmhostCipherEntryFn>(entry)();
        else if (handle)
            m_strLoadError = "the cipher module has no entry point: " + reason;
        else
            m_strLoadError = "the cipher module could not be loaded: " + reason;
    });
    if (!m_pFunctions)
        hostTrace(Orvocommon::TRACE_ERROR, "%s: %s", label, m_strLoadError.c_str());
    return m_pFunctions;
}

std::string CipherModule::seal(const std::string& plain) {
    if (plain.empty())
        return kEmptySealed;
    const FmhostCipherFunctions* cipher = functions("OrvoAESCipher::encryptEx");
    if (!cipher)
        return std::string();
    std::vector<unsigned char> sealed(plain.size() + kSealOverhead);
    if (cipher->m_pSeal(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        sealed.data()) != 0) {
        return std::string();
    }
    return toBase64(sealed.data(), sealed.size());
}

int CipherModule::open(const std::string& sealed, std::string& plain) {
    sqlapi::wipeSecret(plain);
    if (sealed == kEmptySealed)
        return kOpenOk;
    std::vector<unsigned char> bytes;
    if (!fromBase64(sealed, bytes))
        return kOpenBadBase64;
    if (bytes.size() < kSealOverhead)
        return kOpenTooShort;
    const FmhostCipherFunctions* cipher = functions("OrvoAESCipher_i::decryptEx");
    if (!cipher)
        return kOpenNoModule;
    // One byte more than the plain text, so that an empty body still has a buffer to point at.
    std::vector<unsigned char> opened(bytes.size() - kSealOverhead + 1);
    const int rc = cipher->m_pOpen(bytes.data(), bytes.size(), opened.data());
    if (rc == kOpenOk)
        plain.assign(reinterpret_cast<const char*>(opened.data()), opened.size() - 1);
    sqlapi::wipeBytes(opened.data(), opened.size());
    return rc;
}

}  // namespace fmhost
