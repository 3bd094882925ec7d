#include "convert.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Appends `value` as "%f" prints it: a minus sign when its sign bit is set, the integer part, a point and six
// decimals, rounded to the nearest with ties to even (printf's rounding in the default rounding mode). A
// float has 24 significant bits and 10^6 is 15625 x 2^6, so value x 10^6 is exact in a double and one
// rounding to an integer gives printf's digits. False for what this does not cover (not finite, or too
// large).
bool appendFixed6(char*& p, float value) {
    if (!std::isfinite(value)) return false;
    const double scaled = std::nearbyint(std::fabs(double{value}) * 1e6);
    if (scaled >= 1e18) return false;
    const auto micro = static_cast<std::uint64_t>(scaled);
    if (std::signbit(value)) *p++ = '-';
    p = std::to_chars(p, p + 20, micro / 1000000).ptr;
    *p++ = '.';
    char digits[6];
    std::uint64_t fraction = micro % 1000000;
    for (int i = 5; i >= 0; --i, fraction /= 10)
        digits[i] = static_cast<char>('0' + fraction % 10);
    std::memcpy(p, digits, sizeof digits);
    p += sizeof digits;
    return true;
}

// Appends a value of 0 to 99 with two digits ("%02d" of a value below 100).
void append2(char*& p, unsigned value) {
    *p++ = static_cast<char>('0' + value / 10);
    *p++ = static_cast<char>('0' + value % 10);
}

} // namespace

int writeLogLine(std::FILE* log, const SmfSbpTrame& frame, std::int32_t trameCounter, std::int32_t tracl) {
    // Degrees go through a 32-bit float, as the trace's own values do.
    const auto longitude = static_cast<float>(frame.longitude / 1e6);
    const auto latitude = static_cast<float>(frame.latitude / 1e6);
    const auto hour = static_cast<unsigned>((frame.timeMs / 3600000) % 24);
    const auto minute = static_cast<unsigned>((frame.timeMs / 60000) % 60);
    const auto second = static_cast<unsigned>((frame.timeMs / 1000) % 60);

    // The line is put together here rather than by fprintf, whose "%f" costs more than the rest of a frame's
    // work; it holds the same characters.
    char line[128];
    char* p = line;
    bool plain = appendFixed6(p, longitude);
    *p++ = ' ';
    plain = plain && appendFixed6(p, latitude);
    if (plain && frame.year <= 9999 && frame.month <= 99 && frame.day <= 99) {
        *p++ = ' ';
        const unsigned year = frame.year;
        append2(p, year / 100);
        append2(p, year % 100);
        append2(p, frame.month);
        append2(p, frame.day);
        *p++ = 'T';
        append2(p, hour);
        append2(p, minute);
        append2(p, second);
        for (const std::int32_t number : {frame.trameNumber, trameCounter, tracl}) {
            *p++ = ' ';
            p = std::to_chars(p, line + sizeof line, number).ptr;
        }
        *p++ = '\n';
        const auto length = static_cast<std::size_t>(p - line);
        return std::fwrite(line, 1, length, log) == length ? static_cast<int>(length) : -1;
    }
    return std::fprintf(log, "%f %f %04d%02d%02dT%02d%02d%02d %d %d %d\n", double{longitude},
                        double{latitude}, int{frame.year}, int{frame.month}, int{frame.day},
                        static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                        frame.trameNumber, trameCounter, tracl);
}
