// The navigation log: one line per trace, position in degrees, date and time, and the trace's three numbers.
#include "convert.h"
#include "records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The navigation line of one trace, as formatLogLine writes it, with the host's line end replaced by "\n".
std::string logLine(const SmfSbpTrame& frame, std::int32_t trameCounter, std::int32_t tracl) {
    std::array<char, LOG_LINE_MAX_BYTES> buffer;
    // The filler makes a wrong length visible: if formatLogLine returned more than it wrote, the
    // surplus '#' bytes would end up in the line and break the comparison.
    buffer.fill('#');
    const std::size_t length = formatLogLine(smfViewOf(frame), trameCounter, tracl, buffer);
    EXPECT_LE(length, buffer.size());
    // EXPECT_LE does not stop the function when it fails, so the length is clamped here to keep
    // the string from reading past the buffer.
    std::string line(buffer.data(), std::min(length, buffer.size()));
    EXPECT_TRUE(line.ends_with(PLAT_TEXT_LINE_END)) << line;
    // Tested again because EXPECT_TRUE lets the function go on: on a line shorter than the line
    // end, the subtraction would wrap round and replace would throw.
    if (line.ends_with(PLAT_TEXT_LINE_END))
        line.replace(line.size() - PLAT_TEXT_LINE_END.size(), std::string::npos, "\n");
    return line;
}

TEST(NavigationLog, Lines) {
    // A position is stored in millionths of a degree and loses its last digits in a 32-bit float,
    // so 48654321 prints as 48.654320. Hours are taken modulo 24: 90061001 ms is 25 h 1 min 1.001
    // s and prints as 010101.
    const struct {
        const char* name;
        void (*change)(SmfSbpTrame&);
        std::int32_t trameCounter, tracl;
        const char* line;
    } cases[] = {
        {"first trace of a run", [](SmfSbpTrame&) {}, 1, 1, "-4.123456 48.654320 20070315T083005 1234 1 1\n"},
        {"first trace of a second file", [](SmfSbpTrame&) {}, 1, 121,
         "-4.123456 48.654320 20070315T083005 1234 1 121\n"},
        {"degrees through a 32-bit float", [](SmfSbpTrame& f) { f.longitude = 55123456; }, 5, 9,
         "55.123455 48.654320 20070315T083005 1234 5 9\n"},
        {"past midnight keeps the frame's date", [](SmfSbpTrame& f) { f.timeMs = 90061001; }, 2, 2,
         "-4.123456 48.654320 20070315T010101 1234 2 2\n"},
        {"zero-filled date and time",
         [](SmfSbpTrame& f) {
             // Year, month and day are padded with zeros to 4, 2 and 2 digits, so year 7 becomes
             // 0007.
             f.year = 7;
             f.month = 1;
             f.day = 2;
             f.timeMs = 0;
         },
         1, 1, "-4.123456 48.654320 00070102T000000 1234 1 1\n"},
        {"extremes of the globe",
         [](SmfSbpTrame& f) {
             f.longitude = -180000000;
             f.latitude = -90000000;
         },
         1, 1, "-180.000000 -90.000000 20070315T083005 1234 1 1\n"},
        {"origin and a negative frame number",
         [](SmfSbpTrame& f) {
             f.longitude = 0;
             f.latitude = 0;
             f.trameNumber = -5;
         },
         300, 70000, "0.000000 0.000000 20070315T083005 -5 300 70000\n"},
        {"last second of the day", [](SmfSbpTrame& f) { f.timeMs = 86399999; }, 1, 1,
         "-4.123456 48.654320 20070315T235959 1234 1 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, so that one row's change cannot leak into the next.
        SmfSbpTrame frame = fixture::sbpRecord(); // at -4.123456, 48.654321 on 2007-03-15 at 08:30:05.123
        c.change(frame);
        EXPECT_EQ(logLine(frame, c.trameCounter, c.tracl), c.line);
    }
}

// Values beyond what the sounder writes (a damaged frame) are printed as printf prints them: widths are
// minimums, numbers take the room they need.
TEST(NavigationLog, ExtremeValuesAsPrintfPrintsThem) {
    // In the first row, UINT32_MAX ms is 1193 whole hours, 71582 whole minutes or 4294967 whole
    // seconds; modulo 24, 60 and 60 that gives 170247. In the second, 86400000 ms is exactly 24 h
    // and wraps to 000000, while year 10000 takes five digits.
    const struct {
        std::int32_t longitude, latitude;
        std::uint16_t year;
        std::uint8_t month, day;
        std::uint32_t timeMs;
        std::int32_t trameNumber, trameCounter, tracl;
    } cases[] = {
        {INT32_MIN, INT32_MAX, 65535, 255, 255, UINT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
        {INT32_MAX, INT32_MIN, 10000, 100, 0, 86400000, INT32_MAX, INT32_MIN, INT32_MAX},
        {-1, 1, 0, 0, 0, 0, 0, 0, 0},
        {-500000, 999999, 9999, 99, 99, 3599999, -1, 1, 10},
    };
    for (const auto& c : cases) {
        SmfSbpTrame frame{};
        frame.longitude = c.longitude;
        frame.latitude = c.latitude;
        frame.year = c.year;
        frame.month = c.month;
        frame.day = c.day;
        frame.timeMs = c.timeMs;
        frame.trameNumber = c.trameNumber;
        char expected[256];
        // The expected text repeats the narrowing to float before printing; formatting the double
        // quotient directly would give other last digits for large positions. Each time unit is
        // divided out before its modulo.
        std::snprintf(expected, sizeof expected, "%f %f %04d%02d%02dT%02d%02d%02d %d %d %d\n",
                      double{static_cast<float>(c.longitude / 1e6)},
                      double{static_cast<float>(c.latitude / 1e6)}, int{c.year}, int{c.month}, int{c.day},
                      static_cast<int>(c.timeMs / 3600000 % 24), static_cast<int>(c.timeMs / 60000 % 60),
                      static_cast<int>(c.timeMs / 1000 % 60), c.trameNumber, c.trameCounter, c.tracl);
        EXPECT_EQ(logLine(frame, c.trameCounter, c.tracl), expected);
    }
}

} // namespace

// The positions' six decimals against printf's over stretches of the whole range, near the widest values
// included: there a float holds 1/4096 degree steps, and some are exactly half a millionth from two
// neighbours, where printf rounds to the even one.
TEST(NavigationLog, PositionsRoundAsPrintfRounds) {
    int mismatches = 0;
    for (const std::int32_t start :
         {INT32_MIN, -2048000000, -1000000, 0, 1000000, 2048000000, INT32_MAX - 200000})
        for (std::int32_t step = 0; step < 200000 && mismatches < 5; ++step) {
            SmfSbpTrame frame{};
            frame.longitude = start + step;
            frame.latitude = ~frame.longitude;
            char expected[64];
            std::snprintf(expected, sizeof expected, "%f %f ",
                          double{static_cast<float>(frame.longitude / 1e6)},
                          double{static_cast<float>(frame.latitude / 1e6)});
            const std::string line = logLine(frame, 1, 1);
            if (!line.starts_with(expected)) {
                ADD_FAILURE() << line << " is not " << expected;
                ++mismatches;
            }
        }
}
