#include "section.h"

#include "geo.h"
#include "paths.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

namespace {

// How far a reading of the headers in one byte order got.
enum class Fit {
    Short,  // not even the 3600 bytes of headers
    None,   // no sample format or sample count that a SEG-Y file can have
    Header, // a plausible binary header, but the trace data does not fit it
    Beyond, // the headers fit the file, but it holds more traces than segyio can count
    Whole,  // the headers fit the file
};

// Bytes of one sample of a format code, 0 for a code that SEG-Y does not have.
int sampleBytes(int format) {
    switch (format) {
    case SEGY_IBM_FLOAT_4_BYTE:
    case SEGY_SIGNED_INTEGER_4_BYTE:
    case SEGY_IEEE_FLOAT_4_BYTE:
        return 4;
    case SEGY_SIGNED_SHORT_2_BYTE:
        return 2;
    case SEGY_SIGNED_CHAR_1_BYTE:
        return 1;
    default:
        return 0;
    }
}

// Reads the binary header of `file` as `order` and checks it against the file's size. The sample count and
// the trace count are worked out here: segyio reads the count as a signed 16-bit number and counts traces
// in an int.
// Whether the file's first trace header states `samples` samples: what tells a file whose last trace is cut
// short from a file read in the wrong byte order.
bool firstTraceHolds(segy_file* file, long trace0, int traceBytes, int samples) {
    char header[SEGY_TRACE_HEADER_SIZE];
    std::int32_t count = 0;
    return segy_traceheader(file, 0, header, trace0, traceBytes) == SEGY_OK &&
           segy_get_field(header, SEGY_TR_SAMPLE_COUNT, &count) == SEGY_OK && (count & 0xFFFF) == samples;
}

Fit tryLayout(segy_file* file, std::uintmax_t fileSize, ByteOrder order, bool allowCut, SegyLayout& layout,
              std::string& why) {
    // segyio keeps the byte order with the sample format; the format is set properly once it is known.
    const int orderFlag = order == ByteOrder::Little ? SEGY_LSB : SEGY_MSB;
    char binary[SEGY_BINARY_HEADER_SIZE];
    if (fileSize < SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE ||
        segy_set_format(file, SEGY_IBM_FLOAT_4_BYTE | orderFlag) != SEGY_OK ||
        segy_binheader(file, binary) != SEGY_OK) {
        why = "shorter than the 3600 bytes of SEG-Y headers";
        return Fit::Short;
    }
    const int format = segy_format(binary);
    std::int32_t count = 0;
    segy_get_bfield(binary, SEGY_BIN_SAMPLES, &count);
    const int samples = count & 0xFFFF;
    const long trace0 = segy_trace0(binary);
    const int bytes = sampleBytes(format);
    if (bytes == 0 || samples == 0 || trace0 < SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE) {
        why = std::string("read as ") + (order == ByteOrder::Big ? "big" : "little") +
              "-endian, its binary header gives no valid sample format and sample count";
        return Fit::None;
    }
    const int traceBytes = samples * bytes;
    const std::uintmax_t record = SEGY_TRACE_HEADER_SIZE + static_cast<std::uintmax_t>(traceBytes);
    const auto first = static_cast<std::uintmax_t>(trace0);
    const std::uintmax_t cut = first > fileSize ? 0 : (fileSize - first) % record;
    if (first > fileSize || (cut != 0 && !(allowCut && firstTraceHolds(file, trace0, traceBytes, samples)))) {
        why = "the bytes after its headers are not a whole number of traces of " + std::to_string(samples) +
              " samples";
        return Fit::Header;
    }
    const std::uintmax_t traces = (fileSize - first) / record;
    if (traces > static_cast<std::uintmax_t>(INT_MAX)) {
        why = "its size gives " + std::to_string(traces) + " traces of " + std::to_string(samples) +
              " samples, more than the " + std::to_string(INT_MAX) + " that segyio can read";
        return Fit::Beyond;
    }

    // The sample interval is an unsigned 16-bit field; segyio reads it signed.
    std::int32_t interval = 0;
    segy_get_bfield(binary, SEGY_BIN_INTERVAL, &interval);
    interval &= 0xFFFF;
    if (interval == 0 && traces > 0) {
        char header[SEGY_TRACE_HEADER_SIZE];
        if (segy_traceheader(file, 0, header, trace0, traceBytes) == SEGY_OK)
            segy_get_field(header, SEGY_TR_SAMPLE_INTER, &interval);
        interval &= 0xFFFF;
    }
    layout = {
        order, format, samples, trace0, traceBytes, static_cast<int>(traces), static_cast<int>(interval),
        cut};
    return Fit::Whole;
}

// Divides each sample by the mean absolute amplitude of the window of `window` samples around it.
void applyAgc(std::vector<float>& trace, int window) {
    const std::size_t n = trace.size(), half = static_cast<std::size_t>(window / 2);
    std::vector<double> sum(n + 1, 0.0); // running sums of |amplitude|
    for (std::size_t i = 0; i < n; ++i)
        sum[i + 1] = sum[i] + std::fabs(trace[i]);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = i > half ? i - half : 0, to = std::min(n, i + half + 1);
        const double mean = (sum[to] - sum[from]) / static_cast<double>(to - from);
        trace[i] = mean > 0 ? static_cast<float>(trace[i] / mean) : 0.0f;
    }
}

// The seafloor pick of a trace: its first sample whose magnitude passes kPickFactor times the median
// magnitude. The runs of zeros at either end (the padding of aligned traces) are left out of the median.
// nullopt when no sample passes.
std::optional<int> seafloorPick(const std::vector<float>& trace, std::vector<float>& magnitudes) {
    const auto nonZero = [](float v) { return v != 0.0f; };
    const auto first = std::find_if(trace.begin(), trace.end(), nonZero);
    if (first == trace.end()) return std::nullopt;
    const auto last = std::find_if(trace.rbegin(), trace.rend(), nonZero).base();
    magnitudes.clear();
    for (auto it = first; it != last; ++it)
        magnitudes.push_back(std::fabs(*it));
    const auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    const float threshold = kPickFactor * *middle;
    for (auto it = first; it != last; ++it)
        if (std::fabs(*it) > threshold) return static_cast<int>(it - trace.begin());
    return std::nullopt;
}

// The distance run along the track. Positions come in the unit of the first trace that has one; a point
// becomes an anchor once it lies kAnchorKm or more from the previous anchor, and the distance of every trace
// is interpolated between anchors. So the steps of coordinates rounded to whole seconds of arc (about 31 m)
// do not add up as a zigzag.
class Track {
  public:
    void add(int trace, int counit, int scalco, std::int32_t sx, std::int32_t sy) {
        if ((sx == 0 && sy == 0) || counit < 1 || counit > 3 || (unit_ != 0 && counit != unit_)) return;
        // Seconds of arc (2) and degrees (3) become degrees; lengths (1) are taken as metres.
        std::pair<double, double> point{sx * coordinateScale(scalco), sy * coordinateScale(scalco)};
        if (counit != 1) {
            const std::optional<LonLat> degrees = segyDegrees(sx, sy, scalco, counit);
            if (!degrees) return;
            point = {degrees->lon, degrees->lat};
        }
        if (unit_ == 0) {
            unit_ = counit;
            anchors_.push_back({trace, 0.0});
            anchor_ = point;
        } else if (const double km = kmBetween(anchor_, point); km >= kAnchorKm) {
            anchors_.push_back({trace, anchors_.back().second + km});
            anchor_ = point;
        }
        lastTrace_ = trace;
        last_ = point;
    }

    // Ends the run at the last trace with a position.
    void finish() {
        if (!anchors_.empty() && lastTrace_ > anchors_.back().first)
            anchors_.push_back({lastTrace_, anchors_.back().second + kmBetween(anchor_, last_)});
    }

    double totalKm() const { return anchors_.empty() ? 0.0 : anchors_.back().second; }

    double kmAt(int trace) const {
        const auto after =
            std::upper_bound(anchors_.begin(), anchors_.end(), trace,
                             [](int t, const std::pair<int, double>& a) { return t < a.first; });
        if (after == anchors_.begin()) return 0.0;
        const auto before = after - 1;
        if (after == anchors_.end()) return before->second;
        const double share = static_cast<double>(trace - before->first) / (after->first - before->first);
        return before->second + share * (after->second - before->second);
    }

  private:
    static constexpr double kAnchorKm = 0.25;

    double kmBetween(std::pair<double, double> a, std::pair<double, double> b) const {
        if (unit_ == 1) return std::hypot(b.first - a.first, b.second - a.second) / 1000.0;
        return haversineKm({a.first, a.second}, {b.first, b.second}); // x the longitude, y the latitude
    }

    int unit_ = 0;
    std::vector<std::pair<int, double>> anchors_; // trace, km from the first position
    std::pair<double, double> anchor_{}, last_{};
    int lastTrace_ = -1;
};

std::int32_t field(const char* header, int which) {
    std::int32_t value = 0;
    segy_get_field(header, which, &value);
    return value;
}

bool readSamples(segy_file* file, const SegyLayout& layout, int i, std::vector<float>& trace) {
    if (segy_readtrace(file, i, trace.data(), layout.trace0, layout.traceBytes) != SEGY_OK ||
        segy_to_native(layout.format, layout.samples, trace.data()) != SEGY_OK)
        return false;
    for (float& value : trace)
        if (!std::isfinite(value)) value = 0.0f;
    return true;
}

// The last sample of a trace whose energy stands out of the noise: |amplitude| smoothed over `smooth`
// samples passes kEnergyFactor times its median over the deepest kNoiseShare of the trace. The runs of zeros
// at either end of the trace (the padding of aligned traces) are left out. nullopt when no sample passes.
std::optional<long> lastAboveNoise(const std::vector<float>& trace, int smooth, std::vector<double>& work) {
    const auto nonZero = [](float v) { return v != 0.0f; };
    const auto firstIt = std::find_if(trace.begin(), trace.end(), nonZero);
    if (firstIt == trace.end()) return std::nullopt;
    const long first = firstIt - trace.begin();
    const long n = std::find_if(trace.rbegin(), trace.rend(), nonZero).base() - firstIt;
    work.assign(1, 0.0); // running sums of |amplitude|, then the smoothed envelope
    for (long k = 0; k < n; ++k)
        work.push_back(work.back() + std::fabs(trace[static_cast<std::size_t>(first + k)]));
    std::vector<double> envelope(static_cast<std::size_t>(n));
    const long half = smooth / 2;
    for (long k = 0; k < n; ++k) {
        const long from = std::max(0L, k - half), to = std::min(n, k + half + 1);
        envelope[static_cast<std::size_t>(k)] =
            (work[static_cast<std::size_t>(to)] - work[static_cast<std::size_t>(from)]) /
            static_cast<double>(to - from);
    }
    const long deep = std::max(1L, std::lround(kNoiseShare * static_cast<double>(n)));
    work.assign(envelope.end() - deep, envelope.end());
    const auto middle = work.begin() + static_cast<std::ptrdiff_t>(work.size() / 2);
    std::nth_element(work.begin(), middle, work.end());
    const double threshold = kEnergyFactor * *middle;
    for (long k = n - 1; k >= 0; --k)
        if (envelope[static_cast<std::size_t>(k)] > threshold) return first + k;
    return std::nullopt;
}

// Magnitudes of the window's samples, binned by the upper bits of their floating-point representation (which
// orders non-negative floats as their values): a percentile to within 1/2048 of its value, in the same few
// MiB whatever the size of the file.
class MagnitudeHistogram {
  public:
    void add(float value) {
        const float magnitude = std::fabs(value);
        const std::size_t bin = std::bit_cast<std::uint32_t>(magnitude) >> kShift;
        ++counts_[bin];
        largest_[bin] = std::max(largest_[bin], magnitude);
        ++total_;
    }

    // The largest magnitude of the bin that holds the given percentile; the largest magnitude of all when
    // that is 0, and 1 when there is none.
    float percentile(double percent) const {
        if (total_ == 0) return 1.0f;
        const double wanted = std::ceil(percent / 100.0 * static_cast<double>(total_)) - 1;
        const auto rank =
            static_cast<std::uint64_t>(std::clamp(wanted, 0.0, static_cast<double>(total_ - 1)));
        std::uint64_t seen = 0;
        float level = 0, largest = 0;
        for (std::size_t bin = 0; bin < counts_.size(); ++bin) {
            if (counts_[bin] == 0) continue;
            if (seen <= rank && rank < seen + counts_[bin]) level = largest_[bin];
            seen += counts_[bin];
            largest = largest_[bin];
        }
        if (!(level > 0)) level = largest;
        return level > 0 ? level : 1.0f;
    }

  private:
    static constexpr int kShift = 12; // of the 31 bits of a finite magnitude, 19 make the bin
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(std::size_t{1} << (31 - kShift));
    std::vector<float> largest_ = std::vector<float>(counts_.size());
    std::uint64_t total_ = 0;
};

// What the trace headers give: each trace's delay and the values of the axes along the top.
struct Headers {
    std::vector<int> delayMs;
    std::vector<double> tracr, seconds; // at the edges of the columns
    bool anyTracr = false, anyTime = false;
    std::optional<std::chrono::sys_days> firstDay;
    std::optional<LonLat> firstPosition, lastPosition;
    Track track;
};

// The date of a header's year and day of the year, when they make one.
std::optional<std::chrono::sys_days> dateOf(std::int32_t year, std::int32_t day) {
    using namespace std::chrono;
    if (year < 1 || year > 9999 || day < 1 || day > (std::chrono::year(year).is_leap() ? 366 : 365))
        return std::nullopt;
    return sys_days(std::chrono::year(year) / January / 1) + days(day - 1);
}

// The grid's columns over the traces: trace i goes into column i * columns / traces.
struct Columns {
    int traces = 0, columns = 0;
    int of(int trace) const { return static_cast<int>(static_cast<long long>(trace) * columns / traces); }
    int firstTrace(int column) const {
        return static_cast<int>((static_cast<long long>(column) * traces + columns - 1) / columns);
    }
};

bool readHeaders(segy_file* file, const SegyLayout& layout, const Columns& grid, Headers& h,
                 std::string& error) {
    const int traces = layout.traces;
    h.delayMs.resize(static_cast<std::size_t>(traces));
    h.tracr.resize(static_cast<std::size_t>(grid.columns) + 1);
    h.seconds.resize(h.tracr.size());
    std::int32_t previousSecond = 0;
    double dayOffset = 0;
    char header[SEGY_TRACE_HEADER_SIZE];
    for (int i = 0; i < traces; ++i) {
        if (segy_traceheader(file, i, header, layout.trace0, layout.traceBytes) != SEGY_OK) {
            error = "cannot read the header of trace " + std::to_string(i + 1);
            return false;
        }
        h.delayMs[static_cast<std::size_t>(i)] = field(header, SEGY_TR_DELAY_REC_TIME);
        const std::int32_t number = field(header, SEGY_TR_SEQ_FILE);
        const std::int32_t year = field(header, SEGY_TR_YEAR_DATA_REC),
                           day = field(header, SEGY_TR_DAY_OF_YEAR);
        const std::int32_t second = field(header, SEGY_TR_HOUR_OF_DAY) * 3600 +
                                    field(header, SEGY_TR_MIN_OF_HOUR) * 60 +
                                    field(header, SEGY_TR_SEC_OF_MIN);
        h.anyTracr = h.anyTracr || number != 0;
        h.anyTime = h.anyTime || year != 0 || day != 0 || second != 0;
        if (i == 0) h.firstDay = dateOf(year, day);
        // A time of day more than half a day before the previous one is on the next day.
        if (i > 0 && second + 43200 < previousSecond) dayOffset += 86400;
        previousSecond = second;
        const auto setEdge = [&](int edge) {
            h.tracr[static_cast<std::size_t>(edge)] = number;
            h.seconds[static_cast<std::size_t>(edge)] = second + dayOffset;
        };
        if (const int column = grid.of(i); grid.firstTrace(column) == i) setEdge(column);
        if (i == traces - 1) setEdge(grid.columns);
        const int counit = field(header, SEGY_TR_COORD_UNITS),
                  scalco = field(header, SEGY_TR_SOURCE_GROUP_SCALAR);
        const std::int32_t sx = field(header, SEGY_TR_SOURCE_X), sy = field(header, SEGY_TR_SOURCE_Y);
        h.track.add(i, counit, scalco, sx, sy);
        if (const auto p = segyDegrees(sx, sy, scalco, counit); p && (sx != 0 || sy != 0)) {
            if (!h.firstPosition) h.firstPosition = p;
            h.lastPosition = p;
        }
    }
    h.track.finish();
    return true;
}

// The bottom of the automatic window, in samples from the earliest delay: below the deepest echo that stands
// out of the noise, and at least kBelowSeafloorMs below the deepest seafloor pick; nullopt without a pick.
// Reads every trace's samples; false with `error` set when one cannot be read.
bool automaticEnd(segy_file* file, const SegyLayout& layout, const std::vector<long>& starts, long span,
                  std::optional<long>& end, std::string& error) {
    const double sampleMs = layout.intervalUs / 1000.0;
    std::vector<float> trace(static_cast<std::size_t>(layout.samples)), magnitudes;
    std::vector<double> work;
    std::vector<long> lasts; // of the traces that have energy above their noise, on the common axis
    const int smooth = std::max(kSmoothSamples, static_cast<int>(std::lround(kSmoothMs / sampleMs)));
    std::optional<long> deepest; // sample of the deepest pick
    for (int i = 0; i < layout.traces; ++i) {
        if (!readSamples(file, layout, i, trace)) {
            error = "cannot read the samples of trace " + std::to_string(i + 1);
            return false;
        }
        const long start = starts[static_cast<std::size_t>(i)];
        if (const auto at = seafloorPick(trace, magnitudes))
            deepest = std::max(deepest.value_or(0), start + *at);
        if (const auto last = lastAboveNoise(trace, smooth, work)) lasts.push_back(start + *last);
    }
    if (!deepest) return true;
    long bottom = *deepest + 1 + std::lround(kBelowSeafloorMs / sampleMs);
    if (!lasts.empty()) {
        const auto at = lasts.begin() + static_cast<std::ptrdiff_t>(std::lround(
                                            kEnergyPercentile / 100 * static_cast<double>(lasts.size() - 1)));
        std::nth_element(lasts.begin(), at, lasts.end());
        bottom = std::max(bottom, *at + 1 + std::lround(kEnergyMarginMs / sampleMs));
    }
    end = std::min(span, bottom);
    return true;
}

// Writes the samples of the window [top, end) into the cells, and their magnitudes into the histogram.
bool fillCells(segy_file* file, const SegyLayout& layout, const LookOptions& options, const Columns& grid,
               const std::vector<long>& starts, long top, long end, Section& section,
               MagnitudeHistogram& levels, std::string& error) {
    const double sampleMs = layout.intervalUs / 1000.0;
    const long rows = section.rows, windowSamples = end - top;
    std::vector<float> trace(static_cast<std::size_t>(layout.samples));
    const int agcWindow =
        options.agcMs > 0 ? std::max(1, static_cast<int>(std::lround(options.agcMs / sampleMs))) : 0;
    for (int i = 0; i < layout.traces; ++i) {
        if (!readSamples(file, layout, i, trace)) {
            error = "cannot read the samples of trace " + std::to_string(i + 1);
            return false;
        }
        if (agcWindow > 0) applyAgc(trace, agcWindow);
        float* column =
            section.values.data() + static_cast<std::size_t>(grid.of(i)) * static_cast<std::size_t>(rows);
        const long start = starts[static_cast<std::size_t>(i)];
        const long from = std::max(0L, top - start), to = std::min<long>(layout.samples, end - start);
        for (long s = from; s < to; ++s) {
            const float value = trace[static_cast<std::size_t>(s)];
            section.hasNegative = section.hasNegative || value < 0;
            levels.add(value);
            // Sample k of the window covers rows k * rows / windowSamples up to the next sample's first row.
            const long long k = start + s - top;
            const long long firstRow = k * rows / windowSamples;
            const long long lastRow = std::max(firstRow, (k + 1) * rows / windowSamples - 1);
            for (long long r = firstRow; r <= lastRow; ++r) {
                float& cell = column[r];
                if (!(std::fabs(cell) >= std::fabs(value))) cell = value; // NaN: no sample yet
            }
        }
    }
    return true;
}

// The header values of the axes along the top, at the column edges.
void setAxes(Headers& h, const Columns& grid, Section& section) {
    if (!h.anyTracr)
        for (int c = 0; c <= grid.columns; ++c)
            h.tracr[static_cast<std::size_t>(c)] = c == grid.columns ? grid.traces : grid.firstTrace(c) + 1;
    section.traceNumbers = std::move(h.tracr);
    if (h.anyTime) {
        section.secondsOfDay = std::move(h.seconds);
        section.firstDay = h.firstDay;
    }
    if (h.track.totalKm() > 0)
        for (int c = 0; c <= grid.columns; ++c)
            section.distanceKm.push_back(
                h.track.kmAt(c == grid.columns ? grid.traces - 1 : grid.firstTrace(c)));
    section.firstPosition = h.firstPosition;
    section.lastPosition = h.lastPosition;
}

} // namespace

std::optional<SegyLayout> openSegy(const std::string& path, std::optional<ByteOrder> order, SegyHandle& file,
                                   std::string& error) {
    std::error_code code;
    const std::uintmax_t fileSize = std::filesystem::file_size(pathOf(path), code);
    if (code) {
        error = code.message();
        return std::nullopt;
    }
    // segyio opens with the C library's fopen: on Windows its narrow path is read in the ANSI code page,
    // UTF-8 where the program's manifest can make it so (Windows 10 1903 and later).
    file.reset(segy_open(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open";
        return std::nullopt;
    }
    SegyLayout layout;
    std::string why, bestWhy;
    Fit fit = Fit::Short, best = Fit::Short;
    // Whole traces first; only then a last trace cut short, in the byte order whose first trace header
    // agrees with its binary header.
    for (const bool allowCut : {false, true}) {
        for (const ByteOrder candidate : {ByteOrder::Big, ByteOrder::Little}) {
            if (order && *order != candidate) continue;
            fit = tryLayout(file.get(), fileSize, candidate, allowCut, layout, why);
            if (fit == Fit::Whole) break;
            // Of the two byte orders, tell what the one that got further found.
            if (fit > best || bestWhy.empty()) {
                best = fit;
                bestWhy = why;
            }
            if (fit == Fit::Beyond) break;
        }
        if (fit == Fit::Whole || fit == Fit::Beyond) break;
    }
    if (fit != Fit::Whole) {
        if (best == Fit::None && !order)
            bestWhy = "its binary header gives no valid sample format and sample count in either byte order";
        error = (best == Fit::Beyond ? "cannot be drawn: " : "not a SEG-Y file: ") + bestWhy;
        return std::nullopt;
    }
    if (layout.format != SEGY_IBM_FLOAT_4_BYTE && layout.format != SEGY_IEEE_FLOAT_4_BYTE) {
        error = "sample format code " + std::to_string(layout.format) +
                " is not drawn: only IBM (1) and IEEE (5) floating point are";
        return std::nullopt;
    }
    if (layout.traces == 0) {
        error = "holds no traces";
        return std::nullopt;
    }
    if (layout.intervalUs == 0) {
        error = "no sample interval in the binary header nor in the first trace header";
        return std::nullopt;
    }
    const int orderFlag = layout.order == ByteOrder::Little ? SEGY_LSB : SEGY_MSB;
    if (segy_set_format(file.get(), layout.format | orderFlag) != SEGY_OK) {
        error = "cannot set the sample format";
        return std::nullopt;
    }
    return layout;
}

int readSection(segy_file* file, const SegyLayout& layout, const LookOptions& options, Section& section,
                std::string& error) {
    const Columns grid{layout.traces, std::min(layout.traces, std::max(1, options.maxColumns))};
    const double sampleMs = layout.intervalUs / 1000.0;
    Headers headers;
    if (!readHeaders(file, layout, grid, headers, error)) return 1;

    // The window on the common time axis, in samples from the earliest delay.
    const int firstMs = *std::min_element(headers.delayMs.begin(), headers.delayMs.end());
    std::vector<long> starts;
    long span = 0;
    for (const int delay : headers.delayMs) {
        starts.push_back(std::lround((delay - firstMs) / sampleMs));
        span = std::max(span, starts.back() + layout.samples);
    }
    const long top =
        options.tminMs ? std::lround(std::floor((*options.tminMs - firstMs) / sampleMs + 1e-9)) : 0;
    long end = span;
    if (options.tmaxMs) {
        end = std::lround(std::ceil((*options.tmaxMs - firstMs) / sampleMs - 1e-9));
    } else if (options.window == Window::Auto) {
        std::optional<long> automatic;
        if (!automaticEnd(file, layout, starts, span, automatic, error)) return 1;
        end = automatic.value_or(span);
    }
    if (end <= top) {
        char text[96];
        std::snprintf(text, sizeof text, "the time window from %g to %g ms holds no sample",
                      firstMs + static_cast<double>(top) * sampleMs,
                      firstMs + static_cast<double>(end) * sampleMs);
        error = text;
        return 2;
    }
    const long windowSamples = end - top;
    long rows = options.rows;
    if (rows <= 0) {
        const long perRow = (windowSamples + kMaxRows - 1) / kMaxRows;
        rows = (windowSamples + perRow - 1) / perRow;
    }

    section.columns = grid.columns;
    section.rows = static_cast<int>(rows);
    section.firstMs = firstMs + static_cast<double>(top) * sampleMs;
    section.rowMs = static_cast<double>(windowSamples) * sampleMs / static_cast<double>(rows);
    setAxes(headers, grid, section);
    section.values.assign(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(rows),
                          std::numeric_limits<float>::quiet_NaN());
    MagnitudeHistogram levels;
    if (!fillCells(file, layout, options, grid, starts, top, end, section, levels, error)) return 1;
    section.clip = levels.percentile(options.clipPercent);
    return 0;
}
