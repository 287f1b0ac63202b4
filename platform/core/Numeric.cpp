/*
 * Multiplies two 32-bit integers, divides by a third through a 64-bit intermediate and rounds to
 * the nearest integer; a zero divisor or a result outside the int32 range gives -1.
 */
#include "platform/core/Numeric.h"

#include <limits>

namespace num {

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    // Widened before multiplying, so the product of any two int32 values fits without overflow.
    const int64_t product = static_cast<int64_t>(a) * b;
    int64_t quotient = product / c;
    const int64_t remainder = product % c;
    // Example: 7 * 1 / -2 gives quotient -3 and remainder 1; twice 1 reaches the divisor's size 2
    // and the signs differ, so the result is -4.
    const int64_t absRemainder = remainder < 0 ? -remainder : remainder;
    const int64_t absDivisor = c < 0 ? -static_cast<int64_t>(c) : c;
    // Halves round away from zero.
    if (2 * absRemainder >= absDivisor) quotient += ((product < 0) != (c < 0)) ? -1 : 1;
    if (quotient > std::numeric_limits<int32_t>::max() || quotient < std::numeric_limits<int32_t>::min())
        return -1;
    return static_cast<int32_t>(quotient);
}

}  // namespace num
