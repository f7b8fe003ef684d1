// The word size a test runs at, and the long values at the edge of what this target's long holds.
//
// The library's interface hands numbers around as long: 64 bits on the usual 64-bit targets, 32
// on i386 (and on the 32-bit Windows the interface comes from). A test that checks a value at full
// width takes it from here, so it checks the 64-bit values where long holds them and LONG_MAX and
// LONG_MIN where long has 32 bits, and names the width it ran at in its failure messages.
#pragma once

#include <climits>
#include <string>

namespace fmdbtest {

constexpr int kLongBits = static_cast<int>(sizeof(long) * CHAR_BIT);
constexpr int kPointerBits = static_cast<int>(sizeof(void*) * CHAR_BIT);
constexpr bool kLongHas64Bits = kLongBits >= 64;

// A value beyond 32 bits where long has 64; the largest long where it has 32.
constexpr long kWideLong = kLongHas64Bits ? static_cast<long>(5000000000LL) : LONG_MAX;
// A value below the 32-bit range where long has 64; the smallest long where it has 32.
constexpr long kWideNegativeLong = kLongHas64Bits ? static_cast<long>(-5000000000LL) : LONG_MIN;

// "long 64 bits, pointer 64 bits": for SCOPED_TRACE in tests whose values depend on the width.
inline std::string wordSizeLabel() {
    return "long " + std::to_string(kLongBits) + " bits, pointer " + std::to_string(kPointerBits) +
           " bits";
}

}  // namespace fmdbtest
