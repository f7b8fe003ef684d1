// Decimal setting texts: read as strtol reads them in the "C" locale, edges and malformed texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fmdb/platform/sqlapi/DecimalText.h"

namespace {

// Runs scanDecimal and wholeDecimal over one list of texts and takes the expected value, end and
// overflow from strtol in base 10, so the expectations follow the width of long on the platform.
TEST(DecimalTextTest, ReadsEachTextAsStrtolDoes) {
    const char* const texts[] = {
        "0",
        "42",
        "-42",
        "+42",
        "007",
        "-0",
        "  12",
        "\t\n\v\f\r 5",
        "12abc",
        "12 ",
        "1 2",
        "abc",
        "",
        " ",
        "+",
        "-",
        "+-5",
        "-+5",
        "- 5",
        "++5",
        "0x1f",
        "3.5",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999999999",
        "-99999999999999999999999999x",
        "2147483647",
        "2147483648",
        "-2147483649",
        "4294967297",
        "00000000000000000000000000000000009223372036854775807",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        // strtol sets errno on overflow but never clears it, so ERANGE from one text would
        // otherwise carry over to the next.
        errno = 0;
        char* expectedEnd = nullptr;
        const long expected = std::strtol(text, &expectedEnd, 10);
        const bool expectedOverflow = errno == ERANGE;
        // Both start at values a text like "abc" must change: strtol gives 0 and no overflow
        // there.
        long value = -1;
        bool overflow = true;
        const char* end = sqlapi::scanDecimal(text, value, overflow);
        EXPECT_EQ(value, expected);
        EXPECT_EQ(end - text, expectedEnd - text);
        EXPECT_EQ(overflow, expectedOverflow);

        long whole = -1;
        const bool isWhole = sqlapi::wholeDecimal(text, whole);
        // The end must have moved, since "" also stops at a terminator; "12 " fails because a
        // blank is left.
        EXPECT_EQ(isWhole, expectedEnd != text && *expectedEnd == '\0' && !expectedOverflow);
        if (isWhole) {
            EXPECT_EQ(whole, expected);
        }
    }
}

}  // namespace
