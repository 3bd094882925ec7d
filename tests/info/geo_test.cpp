// The positions that sf11info and sf11look share: distances, bearings and SEG-Y coordinates in degrees.
#include "geo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace {

// One minute of arc of a great circle on the mean Earth radius: a nautical mile of that sphere.
const double kMinuteKm = kEarthRadiusKm * std::numbers::pi / 180 / 60;

// LonLat takes the longitude first, so {0, 1.0 / 60} lies one minute north of {0, 0}. The pair at
// 179.99 and -179.99 differs by 359.98 in raw longitude but by 0.02 degrees, 1.2 minutes of arc,
// on the sphere.
TEST(Geo, DistancesAlongMeridiansAndTheEquator) {
    EXPECT_NEAR(haversineKm({0, 0}, {0, 1.0 / 60}), kMinuteKm, 1e-9);
    EXPECT_NEAR(haversineKm({-4.5, 48}, {-4.5, 48 - 1.0 / 60}), kMinuteKm, 1e-9);
    EXPECT_NEAR(haversineKm({179.99, 0}, {-179.99, 0}), 0.02 * 60 * kMinuteKm, 1e-6); // across 180°
    // Equal positions must give exactly 0.0, with no rounding residue. The last pair is antipodal,
    // half the circumference apart.
    EXPECT_EQ(haversineKm({10, 20}, {10, 20}), 0.0);
    EXPECT_NEAR(haversineKm({0, 0}, {180, 0}), kEarthRadiusKm * std::numbers::pi, 1e-6);
}

// The expected bearing in degrees clockwise from north, and the name of the compass point it falls
// in.
struct Heading {
    LonLat from, to;
    double bearing;
    const char* point;
};

TEST(Geo, BearingsAndTheirCompassPoints) {
    const Heading cases[] = {
        {{0, 0}, {0, 1}, 0, "N"},           {{0, 0}, {1, 0}, 90, "E"},
        {{0, 0}, {0, -1}, 180, "S"},        {{0, 0}, {-1, 0}, 270, "W"},
        {{0, 0}, {0.01, 0.01}, 45, "NE"},   {{-4.6, 48.3}, {-4.6 - 1e-3, 48.3 - 1e-9}, 270, "W"},
        {{0, 0}, {-0.01, 0.01}, 315, "NW"}, {{179.9, 0}, {-179.9, 0}, 90, "E"}, // across 180°
    };
    for (const Heading& h : cases) {
        // The tolerance leaves room for a great circle's first bearing, which differs a little
        // from the flat angle: about 3e-4 degrees in the case at 48.3 north.
        EXPECT_NEAR(bearingDegrees(h.from, h.to), h.bearing, 1e-3) << h.point;
        EXPECT_STREQ(compassPoint(bearingDegrees(h.from, h.to)), h.point);
    }
    // North's sector ends at 22.5, half of 45 degrees, and it continues on the other side of 360.
    EXPECT_STREQ(compassPoint(22.4), "N");
    EXPECT_STREQ(compassPoint(22.6), "NE");
    EXPECT_STREQ(compassPoint(359.9), "N");
}

// Raw integers as a SEG-Y trace header holds them; nullopt marks a case that must not be turned
// into degrees.
struct Coordinates {
    const char* name;
    std::int32_t sx, sy, scalco, counit;
    std::optional<LonLat> degrees;
};

// A positive scalco multiplies, a negative one divides and 0 counts as 1. With seconds of arc,
// -16560 / 3600 = -4.6 and 173880 / 3600 = 48.3; with decimal degrees, -460 / 100 = -4.6.
TEST(Geo, SegyCoordinatesAsDegrees) {
    const Coordinates cases[] = {
        {"seconds", -16560, 173880, 1, 2, LonLat{-4.6, 48.3}},
        {"scalco_0_is_1", -16560, 173880, 0, 2, LonLat{-4.6, 48.3}},
        {"thousandths_of_seconds", -16559999, 173880001, -1000, 2, LonLat{-4.599999722, 48.300000278}},
        {"tenths_multiplied", -1656, 17388, 10, 2, LonLat{-4.6, 48.3}},
        {"decimal_degrees_hundredths", -460, 4830, -100, 3, LonLat{-4.6, 48.3}},
        {"metres", 500000, 5300000, 1, 1, std::nullopt},
        {"dms", 43600, 481800, 1, 4, std::nullopt},
        {"unknown_unit", -16560, 173880, 1, 0, std::nullopt},
        {"latitude_beyond_90", 0, 3600 * 91, 1, 2, std::nullopt},
        {"longitude_beyond_180", 3600 * 181, 0, 1, 2, std::nullopt},
    };
    for (const Coordinates& c : cases) {
        const std::optional<LonLat> got = segyDegrees(c.sx, c.sy, c.scalco, c.counit);
        // Stops the test on a mismatch, so that below both sides hold a value or the case is
        // skipped.
        ASSERT_EQ(got.has_value(), c.degrees.has_value()) << c.name;
        if (!got) continue;
        EXPECT_NEAR(got->lon, c.degrees->lon, 1e-9) << c.name;
        EXPECT_NEAR(got->lat, c.degrees->lat, 1e-9) << c.name;
    }
    EXPECT_EQ(coordinateScale(-1000), 0.001);
    EXPECT_EQ(coordinateScale(100), 100);
    EXPECT_EQ(coordinateScale(0), 1);
}

} // namespace
