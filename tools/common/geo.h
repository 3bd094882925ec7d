// Positions shared by the tools: great-circle distances and bearings on the mean Earth radius, and SEG-Y
// coordinates (sx/sy with their scalar scalco and unit counit) as degrees.
#pragma once

#include <cstdint>
#include <optional>

// The mean radius of the WGS 84 ellipsoid, in km.
inline constexpr double kEarthRadiusKm = 6371.0088;

struct LonLat {
    double lon = 0; // degrees east
    double lat = 0; // degrees north
};

// Great-circle distance in km between two positions in degrees (haversine).
double haversineKm(LonLat a, LonLat b);

// The initial compass bearing of the great circle from `a` to `b`, in degrees from 0 (north) up to 360.
double bearingDegrees(LonLat a, LonLat b);

// The eight points of the compass, "N" to "NW", of a bearing in degrees.
const char* compassPoint(double bearing);

// What scalco does to sx and sy: a positive scalar multiplies, a negative one divides, 0 counts as 1.
double coordinateScale(std::int32_t scalco);

// sx and sy as longitude and latitude in degrees when counit says they are angles (2 seconds of arc,
// 3 decimal degrees) and the scaled values lie within -180..180, -90..90; nullopt otherwise (lengths,
// degrees-minutes-seconds, an unknown unit).
std::optional<LonLat> segyDegrees(std::int32_t sx, std::int32_t sy, std::int32_t scalco, std::int32_t counit);
