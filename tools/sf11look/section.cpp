#include "section.h"

#include "geo.h"

#include <algorithm>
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
Fit tryLayout(segy_file* file, std::uintmax_t fileSize, ByteOrder order, SegyLayout& layout,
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
    if (first > fileSize || (fileSize - first) % record != 0) {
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
        order, format, samples, trace0, traceBytes, static_cast<int>(traces), static_cast<int>(interval)};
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

} // namespace

std::optional<SegyLayout> openSegy(const std::string& path, std::optional<ByteOrder> order, SegyHandle& file,
                                   std::string& error) {
    std::error_code code;
    const std::uintmax_t fileSize = std::filesystem::file_size(path, code);
    if (code) {
        error = code.message();
        return std::nullopt;
    }
    file.reset(segy_open(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open";
        return std::nullopt;
    }
    SegyLayout layout;
    std::string why, bestWhy;
    Fit fit = Fit::Short, best = Fit::Short;
    for (const ByteOrder candidate : {ByteOrder::Big, ByteOrder::Little}) {
        if (order && *order != candidate) continue;
        fit = tryLayout(file.get(), fileSize, candidate, layout, why);
        if (fit == Fit::Whole) break;
        // Of the two byte orders, tell what the one that got further found.
        if (fit > best || bestWhy.empty()) {
            best = fit;
            bestWhy = why;
        }
        if (fit == Fit::Beyond) break;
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
    const int traces = layout.traces;
    const int columns = std::min(traces, std::max(1, options.maxColumns));
    const double sampleMs = layout.intervalUs / 1000.0;
    const auto columnOf = [&](int i) {
        return static_cast<int>(static_cast<long long>(i) * columns / traces);
    };
    const auto firstTraceOf = [&](int c) {
        return static_cast<int>((static_cast<long long>(c) * traces + columns - 1) / columns);
    };
    const bool pick = options.window == Window::Auto && !options.tmaxMs;

    // First pass: each trace's delay and the header values of the axes; with the automatic window also the
    // samples, for the seafloor picks.
    std::vector<int> delayMs(static_cast<std::size_t>(traces));
    std::vector<double> tracl(static_cast<std::size_t>(columns) + 1), seconds(tracl.size());
    bool anyTracl = false, anyTime = false;
    std::int32_t previousSecond = 0;
    double dayOffset = 0;
    Track track;
    std::vector<float> trace(static_cast<std::size_t>(layout.samples)), magnitudes;
    std::optional<std::pair<int, int>> deepest; // delay and sample index of the deepest pick
    char header[SEGY_TRACE_HEADER_SIZE];
    for (int i = 0; i < traces; ++i) {
        if (segy_traceheader(file, i, header, layout.trace0, layout.traceBytes) != SEGY_OK) {
            error = "cannot read the header of trace " + std::to_string(i + 1);
            return 1;
        }
        const int delay = field(header, SEGY_TR_DELAY_REC_TIME);
        delayMs[static_cast<std::size_t>(i)] = delay;
        const std::int32_t number = field(header, SEGY_TR_SEQ_LINE);
        const std::int32_t year = field(header, SEGY_TR_YEAR_DATA_REC),
                           day = field(header, SEGY_TR_DAY_OF_YEAR);
        const std::int32_t second = field(header, SEGY_TR_HOUR_OF_DAY) * 3600 +
                                    field(header, SEGY_TR_MIN_OF_HOUR) * 60 +
                                    field(header, SEGY_TR_SEC_OF_MIN);
        anyTracl = anyTracl || number != 0;
        anyTime = anyTime || year != 0 || day != 0 || second != 0;
        // A time of day more than half a day before the previous one is on the next day.
        if (i > 0 && second + 43200 < previousSecond) dayOffset += 86400;
        previousSecond = second;
        const auto setEdge = [&](int edge) {
            tracl[static_cast<std::size_t>(edge)] = number;
            seconds[static_cast<std::size_t>(edge)] = second + dayOffset;
        };
        if (const int column = columnOf(i); firstTraceOf(column) == i) setEdge(column);
        if (i == traces - 1) setEdge(columns);
        track.add(i, field(header, SEGY_TR_COORD_UNITS), field(header, SEGY_TR_SOURCE_GROUP_SCALAR),
                  field(header, SEGY_TR_SOURCE_X), field(header, SEGY_TR_SOURCE_Y));

        if (!pick) continue;
        if (!readSamples(file, layout, i, trace)) {
            error = "cannot read the samples of trace " + std::to_string(i + 1);
            return 1;
        }
        if (const auto at = seafloorPick(trace, magnitudes)) {
            const double ms = delay + *at * sampleMs;
            if (!deepest || ms > deepest->first + deepest->second * sampleMs) deepest = {{delay, *at}};
        }
    }
    track.finish();

    // The window on the common time axis, in samples from the earliest delay.
    const int firstMs = *std::min_element(delayMs.begin(), delayMs.end());
    const auto startOf = [&](int delay) { return std::lround((delay - firstMs) / sampleMs); };
    long span = 0;
    for (const int delay : delayMs)
        span = std::max(span, startOf(delay) + layout.samples);
    const long top =
        options.tminMs ? std::lround(std::floor((*options.tminMs - firstMs) / sampleMs + 1e-9)) : 0;
    long end = span;
    if (options.tmaxMs)
        end = std::lround(std::ceil((*options.tmaxMs - firstMs) / sampleMs - 1e-9));
    else if (deepest)
        end = std::min(span, startOf(deepest->first) + deepest->second + 1 +
                                 std::lround(kBelowSeafloorMs / sampleMs));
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

    section.columns = columns;
    section.rows = static_cast<int>(rows);
    section.firstMs = firstMs + static_cast<double>(top) * sampleMs;
    section.rowMs = static_cast<double>(windowSamples) * sampleMs / static_cast<double>(rows);
    if (!anyTracl)
        for (int c = 0; c <= columns; ++c)
            tracl[static_cast<std::size_t>(c)] = c == columns ? traces : firstTraceOf(c) + 1;
    section.traceNumbers = std::move(tracl);
    if (anyTime) section.secondsOfDay = std::move(seconds);
    if (track.totalKm() > 0)
        for (int c = 0; c <= columns; ++c)
            section.distanceKm.push_back(track.kmAt(c == columns ? traces - 1 : firstTraceOf(c)));

    std::vector<float>& cells = section.values;
    cells.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows),
                 std::numeric_limits<float>::quiet_NaN());

    // Second pass: the samples, one trace in memory at a time.
    const int agcWindow =
        options.agcMs > 0 ? std::max(1, static_cast<int>(std::lround(options.agcMs / sampleMs))) : 0;
    for (int i = 0; i < traces; ++i) {
        if (!readSamples(file, layout, i, trace)) {
            error = "cannot read the samples of trace " + std::to_string(i + 1);
            return 1;
        }
        if (agcWindow > 0) applyAgc(trace, agcWindow);
        float* column = cells.data() + static_cast<std::size_t>(columnOf(i)) * static_cast<std::size_t>(rows);
        const long start = startOf(delayMs[static_cast<std::size_t>(i)]);
        const long from = std::max(0L, top - start), to = std::min<long>(layout.samples, end - start);
        for (long s = from; s < to; ++s) {
            const float value = trace[static_cast<std::size_t>(s)];
            section.hasNegative = section.hasNegative || value < 0;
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
    return 0;
}
