// The conversions of one sample word, step by step as the SEG-Y and IBM definitions give them: the reference
// against which every variant of the writer's kernels is checked.
#pragma once

#include <cstdint>

namespace reference {

// IEEE-754 single precision to IBM System/360 single precision, truncating, the result a number.
inline std::uint32_t ibmOf(std::uint32_t w) {
    if (w == 0) return 0;
    std::uint32_t fraction = (w & 0x007FFFFFu) | 0x00800000u; // the leading 1 made explicit, whatever e is
    int exponent = static_cast<int>((w & 0x7F800000u) >> 23) - 126;
    while ((exponent & 3) != 0) { // up to the next power of 16, dropping the bits shifted out
        ++exponent;
        fraction >>= 1;
    }
    return (w & 0x80000000u) | (static_cast<std::uint32_t>(exponent / 4 + 64) << 24) | fraction;
}

inline std::uint32_t reversed(std::uint32_t w) {
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}

} // namespace reference
