// Conversions of computed values to the fields of a trace. Every input gives a defined result.
#pragma once

#include <cmath>
#include <limits>

// To an integer field: NaN gives 0 and values beyond the field's range saturate to it; in-range values
// truncate toward zero.
template <class T>
T saturatingTruncate(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// Rounds half-way cases away from zero, as C99 round does, then saturates.
template <class T>
T saturatingRound(double value) {
    return saturatingTruncate<T>(std::round(value));
}

// To a float field: finite values beyond the largest float saturate to the largest finite float of their
// sign; an infinity or a NaN stays as computed (a frame whose sampling frequency is 0 has an infinite sample
// interval, which no finite number would tell); in-range values round to the nearest float.
inline float saturatingNarrow(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (std::isinf(value) || std::isnan(value)) return static_cast<float>(value);
    if (value >= largest) return std::numeric_limits<float>::max();
    if (value <= -largest) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}
