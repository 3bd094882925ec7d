#include "convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// `exact`, a count of millionths held exactly with its fraction, rounded to the nearest integer, ties to
// even, as printf rounds in the default rounding mode. Worked out on the double itself: nearbyint saves and
// restores the floating-point environment at every call, a tenth of the converting thread's time.
std::uint64_t roundedToEven(double exact) {
    const auto whole = static_cast<std::uint64_t>(exact);
    const double fraction = exact - static_cast<double>(whole);
    const bool up = fraction > 0.5 || (fraction == 0.5 && whole % 2 == 1);
    return whole + (up ? 1 : 0);
}

// Appends `value` as "%f" prints it: a minus sign when its sign bit is set, the integer part, a point and six
// decimals, rounded to the nearest with ties to even. A float has 24 significant bits and 10^6 is 15625 x
// 2^6, so value x 10^6 is exact in a double and one rounding to an integer gives printf's digits. `value` is
// a position in degrees: finite, below 2^31.
void appendFixed6(char*& p, float value) {
    const std::uint64_t micro = roundedToEven(std::fabs(double{value}) * 1e6);
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, p + 20, micro / 1000000).ptr;
    *p++ = '.';
    auto fraction = static_cast<std::uint32_t>(micro % 1000000);
    for (int i = 5; i >= 0; --i, fraction /= 10)
        p[i] = static_cast<char>('0' + fraction % 10);
    p += 6;
}

// Appends an unsigned value with at least `width` digits, zero-filled, as "%0<width>d" prints it.
void appendPadded(char*& p, unsigned value, int width) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto n = end - digits; n < width; ++n)
        *p++ = '0';
    p = std::copy(static_cast<const char*>(digits), end, p);
}

// The longest line: two positions of 12 characters, the date and time block of 18 (a 5-digit year, 3-digit
// month and day), three numbers of 11 characters, the spaces between and the longest line end.
constexpr std::size_t LONGEST_LINE = 12 + 1 + 12 + 1 + 18 + 3 * (1 + 11) + 2;
static_assert(LONGEST_LINE <= LOG_LINE_MAX_BYTES);

} // namespace

// The navigation line of one frame, "%f %f %04d%02d%02dT%02d%02d%02d %d %d %d" and the host's line end. It
// is put together here rather than by printf, whose "%f" costs more than the rest of a frame's work; it holds
// the same characters.
std::size_t formatLogLine(const SmfSbpView& frame, std::int32_t trameCounter, std::int32_t tracl,
                          std::span<char, LOG_LINE_MAX_BYTES> out) {
    // Degrees go through a 32-bit float, as the trace's own values do.
    const auto longitude = static_cast<float>(frame.longitude / 1e6);
    const auto latitude = static_cast<float>(frame.latitude / 1e6);
    char* p = out.data();
    appendFixed6(p, longitude);
    *p++ = ' ';
    appendFixed6(p, latitude);
    *p++ = ' ';
    appendPadded(p, frame.year, 4);
    appendPadded(p, frame.month, 2);
    appendPadded(p, frame.day, 2);
    *p++ = 'T';
    const SmfClock clock = smfClockOf(frame.timeMs);
    appendPadded(p, clock.hour, 2);
    appendPadded(p, clock.minute, 2);
    appendPadded(p, clock.second, 2);
    for (const std::int32_t number : {frame.trameNumber, trameCounter, tracl}) {
        *p++ = ' ';
        p = std::to_chars(p, p + 11, number).ptr;
    }
    p = std::copy(PLAT_TEXT_LINE_END.begin(), PLAT_TEXT_LINE_END.end(), p);
    return static_cast<std::size_t>(p - out.data());
}
