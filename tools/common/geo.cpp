/*
 * Computes distances, bearings and compass names from positions in degrees, and positions from
 * scaled SEG-Y coordinates. The functions keep no state. Angles become radians only inside the
 * trigonometry, and segyDegrees relies on coordinateScale before it checks the range.
 */
#include "geo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kRadian = std::numbers::pi / 180;

} // namespace

double haversineKm(LonLat a, LonLat b) {
    const double sinLat = std::sin((b.lat - a.lat) * kRadian / 2),
                 sinLon = std::sin((b.lon - a.lon) * kRadian / 2);
    const double h =
        sinLat * sinLat + std::cos(a.lat * kRadian) * std::cos(b.lat * kRadian) * sinLon * sinLon;
    // Rounding can lift the root just above 1 for opposite points, where asin would give NaN.
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

double bearingDegrees(LonLat a, LonLat b) {
    const double lat1 = a.lat * kRadian, lat2 = b.lat * kRadian, dLon = (b.lon - a.lon) * kRadian;
    const double y = std::sin(dLon) * std::cos(lat2);
    const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dLon);
    const double degrees = std::atan2(y, x) / kRadian;
    return degrees < 0 ? degrees + 360 : degrees;
}

const char* compassPoint(double bearing) {
    static constexpr const char* kPoints[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    // Sectors are centred on their points: 350 / 45 rounds to 8, which wraps to 0, "N"; -45 gives
    // -1, then 7, "NW".
    const long sector = std::lround(bearing / 45) % 8;
    return kPoints[sector < 0 ? sector + 8 : sector];
}

double coordinateScale(std::int32_t scalco) {
    if (scalco > 0) return scalco;
    if (scalco < 0) return -1.0 / scalco;
    return 1;
}

std::optional<LonLat> segyDegrees(std::int32_t sx, std::int32_t sy, std::int32_t scalco,
                                  std::int32_t counit) {
    if (counit != 2 && counit != 3) return std::nullopt;
    // With scalco -10 and counit 2, sx 36000 becomes 3600 seconds, 1 degree.
    const double scale = coordinateScale(scalco) / (counit == 2 ? 3600.0 : 1.0);
    const LonLat p{sx * scale, sy * scale};
    if (!(p.lon >= -180 && p.lon <= 180 && p.lat >= -90 && p.lat <= 90)) return std::nullopt;
    return p;
}
