// The printf-style formatting of trace texts (private to libfmhost).
#pragma once

#include <cstdarg>
#include <string>

namespace fmhost {

// Appends the text that vsnprintf would write for format and args to out.
//
// The conversions of trace lines (d, i, u, x, X, c, s and %%, with the flags -, +, space and 0, a
// width and a precision given as digits or *, and the lengths hh, h, l, ll, j, z and t) are
// formatted here. Everything else (floating point, o, p, n, m, the flags # and ', positional
// arguments, wide characters, a null text) sends the whole text through vsnprintf, so the result
// is always printf's. Keeping the common conversions out of the C library's printf engine spares
// a process that only traces the pages of that engine (it maps well over 100 KiB of code).
void appendFormatted(std::string& out, const char* format, va_list args);

// appendFormatted with the arguments given here.
void appendFormattedArgs(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace fmhost
