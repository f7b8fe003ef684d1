// The printf-style formatting of trace texts: the common conversions here, the rest by vsnprintf.
#include "fmdb/platform/host/TraceFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace fmhost {
namespace {

// A width or precision above this goes to vsnprintf (which also knows when one is too large).
constexpr int kMaxField = 1 << 20;

// The length modifier of a conversion, which decides the type va_arg reads; Int stands for no
// modifier. Other modifiers such as L have no entry: they are later taken for the conversion
// letter and so sent to vsnprintf.
enum class Length { Int, Char, Short, Long, LongLong, Max, Size, Diff };

// One parsed conversion; the defaults describe a bare "%d". formatHere makes a new one for each
// '%', so no flag carries over to the next.
struct Conversion {
    bool m_bLeft = false;
    bool m_bPlus = false;
    bool m_bSpace = false;
    bool m_bZero = false;
    int m_iWidth = 0;
    int m_iPrecision = -1;  // -1: none given
    Length m_eLength = Length::Int;
};

// Reads the digits of a width or precision; false when the number is too large to take here.
bool readCount(const char*& at, int& count) {
    long value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        // Checked after every digit, so value is at most kMaxField before the next multiplication
        // and cannot overflow. With no digits the count is 0, which is what printf means by the
        // precision in "%.d".
        if (value > kMaxField)
            return false;
    }
    count = static_cast<int>(value);
    return true;
}

// Reads the flags, width, precision and length of a conversion from at (just after the '%'),
// taking * arguments from args; false when the conversion is one for vsnprintf.
bool readConversion(const char*& at, va_list& args, Conversion& conv) {
    // Flags may repeat and come in any order. '#' and the quote flag end the loop, match nothing
    // below and reach formatHere as an unknown conversion letter.
    for (;; ++at) {
        if (*at == '-')
            conv.m_bLeft = true;
        else if (*at == '+')
            conv.m_bPlus = true;
        else if (*at == ' ')
            conv.m_bSpace = true;
        else if (*at == '0')
            conv.m_bZero = true;
        else
            break;
    }
    if (*at == '*') {
        ++at;
        const int width = va_arg(args, int);
        // The range test comes before the negation below, since negating the lowest int would
        // overflow.
        if (width < -kMaxField || width > kMaxField)
            return false;
        // A negative * width is the '-' flag plus its absolute value: -8 gives left alignment in 8
        // columns.
        if (width < 0)
            conv.m_bLeft = true;
        conv.m_iWidth = width < 0 ? -width : width;
    } else if (!readCount(at, conv.m_iWidth)) {
        return false;
    }
    // In "%2$s" the 2 was read as a width and the '$' shows up here. A digit can only remain after
    // a '*', as in "%*1$d"; the int already taken for that '*' does no harm, because args is a
    // copy that the fallback does not use.
    if (*at == '$' || (*at >= '0' && *at <= '9'))
        return false;  // a positional argument
    if (*at == '.') {
        ++at;
        if (*at == '*') {
            ++at;
            const int precision = va_arg(args, int);
            if (precision > kMaxField)
                return false;
            // A negative * precision counts as none given, unlike 0, which prints no digits for a
            // zero and no characters of a text.
            conv.m_iPrecision = precision < 0 ? -1 : precision;
        } else if (!readCount(at, conv.m_iPrecision)) {
            return false;
        }
        if (*at == '$' || (*at >= '0' && *at <= '9'))
            return false;
    }
    switch (*at) {
        case 'h':
            conv.m_eLength = at[1] == 'h' ? Length::Char : Length::Short;
            at += at[1] == 'h' ? 2 : 1;
            break;
        case 'l':
            conv.m_eLength = at[1] == 'l' ? Length::LongLong : Length::Long;
            at += at[1] == 'l' ? 2 : 1;
            break;
        case 'j':
            conv.m_eLength = Length::Max;
            ++at;
            break;
        case 'z':
            conv.m_eLength = Length::Size;
            ++at;
            break;
        case 't':
            conv.m_eLength = Length::Diff;
            ++at;
            break;
        default:
            break;
    }
    // The conversion letter is left unread at at. It may be the terminator, when the format ends
    // inside a conversion; formatHere then refuses it before reading further.
    return true;
}

// Reads one signed argument and widens it. Variadic calls promote char and short to int, so those
// are read as int and then narrowed: "%hhd" with 300 gives 44.
long long signedArg(Length length, va_list& args) {
    switch (length) {
        case Length::Char:
            return static_cast<signed char>(va_arg(args, int));
        case Length::Short:
            return static_cast<short>(va_arg(args, int));
        case Length::Long:
            return va_arg(args, long);
        case Length::LongLong:
            return va_arg(args, long long);
        case Length::Max:
            return va_arg(args, std::intmax_t);
        case Length::Size:
            return va_arg(args, std::make_signed_t<std::size_t>);
        case Length::Diff:
            return va_arg(args, std::ptrdiff_t);
        case Length::Int:
            break;
    }
    return va_arg(args, int);
}

// The unsigned counterpart, narrowing after promotion in the same way: "%hhx" with -1 gives ff,
// not ffffffff.
unsigned long long unsignedArg(Length length, va_list& args) {
    switch (length) {
        case Length::Char:
            return static_cast<unsigned char>(va_arg(args, unsigned int));
        case Length::Short:
            return static_cast<unsigned short>(va_arg(args, unsigned int));
        case Length::Long:
            return va_arg(args, unsigned long);
        case Length::LongLong:
            return va_arg(args, unsigned long long);
        case Length::Max:
            return va_arg(args, std::uintmax_t);
        case Length::Size:
            return va_arg(args, std::size_t);
        case Length::Diff:
            return va_arg(args, std::make_unsigned_t<std::ptrdiff_t>);
        case Length::Int:
            break;
    }
    return va_arg(args, unsigned int);
}

// The text of length bytes padded to the width: spaces before it, or after it with '-'.
void appendPadded(std::string& out, const Conversion& conv, const char* text, std::size_t length) {
    const std::size_t width = static_cast<std::size_t>(conv.m_iWidth);
    // Compared before subtracting because both are unsigned: a text longer than the width would
    // otherwise wrap to a huge fill. Such a text is written whole.
    const std::size_t fill = width > length ? width - length : 0;
    if (!conv.m_bLeft)
        out.append(fill, ' ');
    out.append(text, length);
    if (conv.m_bLeft)
        out.append(fill, ' ');
}

// A whole number: its sign (0 for none), at least precision digits (none for zero at precision
// 0), padded to the width with spaces, or with zeros after the sign under '0' when no precision
// and no '-' are given.
void appendNumber(std::string& out, const Conversion& conv, unsigned long long magnitude, char sign,
                  unsigned base, bool upper) {
    const char* digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are written from the back. The longest case is the 20 decimal digits of a 64-bit
    // value; zeros asked for by the precision never enter the buffer, so a large precision cannot
    // overrun it.
    char buffer[24];
    char* const end = buffer + sizeof buffer;
    char* start = end;
    // The do loop writes one "0" for zero; only an explicit precision of 0 skips it.
    if (magnitude != 0 || conv.m_iPrecision != 0) {
        do {
            *--start = digitChars[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    const std::size_t digits = static_cast<std::size_t>(end - start);
    const std::size_t precision =
        conv.m_iPrecision > 0 ? static_cast<std::size_t>(conv.m_iPrecision) : 0;
    const std::size_t zeros = precision > digits ? precision - digits : 0;
    const std::size_t length = (sign != 0 ? 1 : 0) + zeros + digits;
    const std::size_t width = static_cast<std::size_t>(conv.m_iWidth);
    const std::size_t fill = width > length ? width - length : 0;
    const bool zeroFill = conv.m_bZero && !conv.m_bLeft && conv.m_iPrecision < 0;
    if (!conv.m_bLeft && !zeroFill)
        out.append(fill, ' ');
    if (sign != 0)
        out += sign;
    // For -5, "%08d" has length 2 and fill 6, giving "-0000005"; "%8.3d" has 2 precision zeros,
    // length 4 and 4 leading spaces, giving "    -005".
    out.append((zeroFill ? fill : 0) + zeros, '0');
    out.append(start, digits);
    if (conv.m_bLeft)
        out.append(fill, ' ');
}

// Formats format into out; false, with out part written, at the first conversion for vsnprintf.
bool formatHere(std::string& out, const char* format, va_list& args) {
    const char* at = format;
    while (*at != '\0') {
        const char* percent = std::strchr(at, '%');
        if (percent == nullptr) {
            out.append(at);
            return true;
        }
        out.append(at, static_cast<std::size_t>(percent - at));
        at = percent + 1;
        // Only a bare "%%" is taken here; one with a width or flag between the signs falls to the
        // default case.
        if (*at == '%') {
            out += '%';
            ++at;
            continue;
        }
        Conversion conv;
        if (!readConversion(at, args, conv))
            return false;
        const char conversion = *at++;
        switch (conversion) {
            case 'd':
            case 'i': {
                const long long value = signedArg(conv.m_eLength, args);
                // Negated as unsigned, so that the lowest long long, which has no positive
                // counterpart, still yields its magnitude 2^63.
                const unsigned long long magnitude =
                    value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                              : static_cast<unsigned long long>(value);
                // '+' wins over the space flag when both are given, as in printf.
                const char sign = value < 0 ? '-' : conv.m_bPlus ? '+' : conv.m_bSpace ? ' ' : 0;
                appendNumber(out, conv, magnitude, sign, 10, false);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
                appendNumber(out, conv, unsignedArg(conv.m_eLength, args), 0,
                             conversion == 'u' ? 10 : 16, conversion == 'X');
                break;
            case 'c': {
                // Refused before the argument is read: 'l' means a wide character, and '0' has no
                // defined effect on c or s, so the C library decides.
                if (conv.m_bZero || conv.m_eLength != Length::Int)
                    return false;
                const char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
                appendPadded(out, conv, &c, 1);
                break;
            }
            case 's': {
                if (conv.m_bZero || conv.m_eLength != Length::Int)
                    return false;
                const char* text = va_arg(args, const char*);
                if (text == nullptr)
                    return false;
                // With a precision, no more than that many bytes are read, so the text needs no
                // terminator within them: "%.3s" of "abcdef" gives "abc".
                const std::size_t length =
                    conv.m_iPrecision < 0
                        ? std::strlen(text)
                        : strnlen(text, static_cast<std::size_t>(conv.m_iPrecision));
                appendPadded(out, conv, text, length);
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

// Tries formatHere first and, if it gives up, starts again from the first character with
// vsnprintf. Text already in out is kept either way.
void appendFormatted(std::string& out, const char* format, va_list args) {
    const std::size_t start = out.size();
    va_list here;
    // Each pass consumes its own copy, so args still points at the first argument for the next
    // one. The caller's va_end remains the caller's duty.
    va_copy(here, args);
    const bool done = formatHere(out, format, here);
    va_end(here);
    if (done)
        return;
    // Drops what formatHere wrote before giving up, which would otherwise appear twice.
    out.resize(start);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return;  // nothing, or a format printf refuses: no text
    // One byte more than the text, because vsnprintf also writes a terminator; the last resize
    // removes it.
    out.resize(start + static_cast<std::size_t>(length) + 1);
    va_list write;
    va_copy(write, args);
    std::vsnprintf(&out[start], static_cast<std::size_t>(length) + 1, format, write);
    va_end(write);
    out.resize(start + static_cast<std::size_t>(length));
}

// TraceClient builds each line's time, level, module and thread prefix with this; those
// conversions are all handled by formatHere, so "%03ld" with 7 gives "007" without the fallback.
void appendFormattedArgs(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendFormatted(out, format, args);
    va_end(args);
}

}  // namespace fmhost
