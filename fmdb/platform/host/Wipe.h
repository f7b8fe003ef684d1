// Wiping of texts that held a secret, in a way the compiler cannot drop (private to libfmhost).
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace fmhost {

// Overwrites the characters of text and empties it.
inline void wipe(std::string& text) {
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

}  // namespace fmhost
