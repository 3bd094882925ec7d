// Conversions of computed values to the integer fields of a trace. Every input gives a defined result: NaN
// gives 0 and values beyond the field's range saturate to it; in-range values truncate toward zero.
#pragma once

#include <cmath>
#include <limits>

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
