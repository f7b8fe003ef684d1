// The host's cipher: the process's CipherModule, loaded on the first secret sealed or opened.
#include "fmdb/platform/host/OrvoCipher.h"

#include "fmdb/platform/host/CipherModule.h"

std::string OrvoAESCipher::encryptEx(const std::string& plain) {
    return fmhost::CipherModule::process().seal(plain);
}

int OrvoAESCipher_i::decryptEx(const std::string& encrypted, std::string& plain) {
    return fmhost::CipherModule::process().open(encrypted, plain);
}
