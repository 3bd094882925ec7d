// The navigation log: one line per trace, position in degrees, date and time, and the trace's three numbers.
#include "convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

SmfSbpTrame frameAt(std::int32_t longitude, std::int32_t latitude) {
    SmfSbpTrame f{};
    f.year = 2007;
    f.month = 3;
    f.day = 15;
    f.timeMs = 30605123;
    f.trameNumber = 1234;
    f.longitude = longitude;
    f.latitude = latitude;
    return f;
}

// The text that writeLogLine appends to a log stream.
std::string logLine(const SmfSbpTrame& frame, std::int32_t trameCounter, std::int32_t tracl) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&data, &size);
    EXPECT_NE(log, nullptr);
    const int written = writeLogLine(log, frame, trameCounter, tracl);
    std::fclose(log);
    std::string text(data, size);
    std::free(data);
    EXPECT_EQ(written, static_cast<int>(text.size()));
    return text;
}

TEST(NavigationLog, Lines) {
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
        SmfSbpTrame frame = frameAt(-4123456, 48654321);
        c.change(frame);
        EXPECT_EQ(logLine(frame, c.trameCounter, c.tracl), c.line);
    }
}

TEST(NavigationLog, LinesFollowOneAnother) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* log = open_memstream(&data, &size);
    ASSERT_NE(log, nullptr);
    SmfSbpTrame frame = frameAt(-4123456, 48654321);
    writeLogLine(log, frame, 1, 1);
    frame.trameNumber = 1235;
    frame.timeMs += 1000;
    writeLogLine(log, frame, 2, 2);
    std::fclose(log);
    EXPECT_EQ(std::string(data, size), "-4.123456 48.654320 20070315T083005 1234 1 1\n"
                                       "-4.123456 48.654320 20070315T083006 1235 2 2\n");
    std::free(data);
}

} // namespace
