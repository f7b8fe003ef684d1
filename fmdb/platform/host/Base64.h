// Base64 of the standard alphabet with padding and no line breaks, the text form of a sealed
// secret (private to libfmhost).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fmhost {

std::string toBase64(const unsigned char* data, std::size_t length);

// Strict decoding: length a multiple of 4, padding only at the end, no other characters, and the
// unused bits of the last group zero (so that each byte string has exactly one text). False for
// the empty text.
bool fromBase64(const std::string& text, std::vector<unsigned char>& out);

}  // namespace fmhost
