// Decimal whole numbers read from setting texts as strtol reads them in the "C" locale (internal
// to every layer).
#pragma once

#include <climits>

namespace sqlapi {

// Reads text as strtol(text, &end, 10) does in the "C" locale: blanks (space, \t, \n, \v, \f,
// \r), an optional sign, then digits. Returns the end of the digits, or text itself when there
// are none (value 0). A number beyond long sets overflow and gives LONG_MAX or LONG_MIN. Settings
// are read at every pool's opening, and this spares a process that reads no other number the
// C library's locale-aware number scanner, which it would map only for this.
inline const char* scanDecimal(const char* text, long& value, bool& overflow) {
    const char* at = text;
    while (*at == ' ' || (*at >= '\t' && *at <= '\r'))
        ++at;
    const bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    value = 0;
    overflow = false;
    if (*at < '0' || *at > '9')
        return text;
    const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN)
                                         : static_cast<unsigned long>(LONG_MAX);
    unsigned long magnitude = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const unsigned long digit = static_cast<unsigned long>(*at - '0');
        if (magnitude > (limit - digit) / 10)
            overflow = true;
        else if (!overflow)
            magnitude = magnitude * 10 + digit;
    }
    if (overflow)
        value = negative ? LONG_MIN : LONG_MAX;
    else
        value = negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
    return at;
}

// The whole of text as one such number: false when anything but the number is there (trailing
// blanks too, as strtol's end would show) or it is beyond long.
inline bool wholeDecimal(const char* text, long& value) {
    bool overflow = false;
    const char* end = scanDecimal(text, value, overflow);
    return end != text && *end == '\0' && !overflow;
}

}  // namespace sqlapi
