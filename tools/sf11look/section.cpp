#include "section.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// How far a reading of the headers in one byte order got.
enum class Fit {
    Short,  // not even the 3600 bytes of headers
    None,   // no sample format or sample count that a SEG-Y file can have
    Header, // a plausible binary header, but the trace data does not fit it
    Whole,  // the headers fit the file
};

// Reads the binary header of `file` as `order` and checks it against the file's size.
Fit tryLayout(segy_file* file, ByteOrder order, SegyLayout& layout, std::string& why) {
    // segyio keeps the byte order with the sample format; the format is set properly once it is known.
    const int orderFlag = order == ByteOrder::Little ? SEGY_LSB : SEGY_MSB;
    char binary[SEGY_BINARY_HEADER_SIZE];
    if (segy_set_format(file, SEGY_IBM_FLOAT_4_BYTE | orderFlag) != SEGY_OK ||
        segy_binheader(file, binary) != SEGY_OK) {
        why = "shorter than the 3600 bytes of SEG-Y headers";
        return Fit::Short;
    }
    const int format = segy_format(binary);
    const int samples = segy_samples(binary);
    const long trace0 = segy_trace0(binary);
    const bool knownFormat = format == SEGY_IBM_FLOAT_4_BYTE || format == SEGY_SIGNED_INTEGER_4_BYTE ||
                             format == SEGY_SIGNED_SHORT_2_BYTE || format == SEGY_IEEE_FLOAT_4_BYTE ||
                             format == SEGY_SIGNED_CHAR_1_BYTE;
    if (!knownFormat || samples <= 0 || trace0 < SEGY_TEXT_HEADER_SIZE + SEGY_BINARY_HEADER_SIZE) {
        why = std::string("read as ") + (order == ByteOrder::Big ? "big" : "little") +
              "-endian, its binary header gives no valid sample format and sample count";
        return Fit::None;
    }
    const int traceBytes = segy_trsize(format, samples);
    int traces = 0;
    if (traceBytes <= 0 || segy_traces(file, &traces, trace0, traceBytes) != SEGY_OK) {
        why = "the bytes after its headers are not a whole number of traces of " + std::to_string(samples) +
              " samples";
        return Fit::Header;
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
    layout = {order, format, samples, trace0, traceBytes, traces, static_cast<int>(interval)};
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

} // namespace

std::optional<SegyLayout> openSegy(const std::string& path, std::optional<ByteOrder> order, SegyHandle& file,
                                   std::string& error) {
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
        fit = tryLayout(file.get(), candidate, layout, why);
        if (fit == Fit::Whole) break;
        // Of the two byte orders, tell what the one that got further found.
        if (fit > best || bestWhy.empty()) {
            best = fit;
            bestWhy = why;
        }
    }
    if (fit != Fit::Whole) {
        if (best == Fit::None && !order)
            bestWhy = "its binary header gives no valid sample format and sample count in either byte order";
        error = "not a SEG-Y file: " + bestWhy;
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

bool readSection(segy_file* file, const SegyLayout& layout, const LookOptions& options, Section& section,
                 std::string& error) {
    const int traces = layout.traces;
    const double sampleMs = layout.intervalUs / 1000.0;

    // First pass, headers only: each trace's delay, and from them the time span of the image.
    std::vector<int> delayMs(static_cast<std::size_t>(traces));
    char header[SEGY_TRACE_HEADER_SIZE];
    for (int i = 0; i < traces; ++i) {
        std::int32_t delay = 0;
        if (segy_traceheader(file, i, header, layout.trace0, layout.traceBytes) != SEGY_OK) {
            error = "cannot read the header of trace " + std::to_string(i + 1);
            return false;
        }
        segy_get_field(header, SEGY_TR_DELAY_REC_TIME, &delay);
        delayMs[static_cast<std::size_t>(i)] = delay;
    }
    const int firstMs = *std::min_element(delayMs.begin(), delayMs.end());
    // The sample where each trace starts on the common time axis.
    const auto startSample = [&](int i) {
        return static_cast<long>(std::lround((delayMs[static_cast<std::size_t>(i)] - firstMs) / sampleMs));
    };
    long spanSamples = 0;
    for (int i = 0; i < traces; ++i)
        spanSamples = std::max(spanSamples, startSample(i) + layout.samples);
    const long samplesPerRow = (spanSamples + kMaxRows - 1) / kMaxRows;

    section.traces = traces;
    section.columns = std::min(traces, std::max(1, options.maxColumns));
    section.rows = static_cast<int>((spanSamples + samplesPerRow - 1) / samplesPerRow);
    section.firstMs = firstMs;
    section.rowMs = sampleMs * static_cast<double>(samplesPerRow);
    const std::size_t cells =
        static_cast<std::size_t>(section.columns) * static_cast<std::size_t>(section.rows);
    // The sums become the cells' values in the end; float is ample for a mean of a few thousand samples.
    std::vector<float>& sum = section.values;
    sum.assign(cells, 0.0f);
    std::vector<std::uint32_t> count(cells, 0);

    // Second pass: the samples, one trace in memory at a time.
    const int agcWindow =
        options.agcMs > 0 ? std::max(1, static_cast<int>(std::lround(options.agcMs / sampleMs))) : 0;
    std::vector<float> trace(static_cast<std::size_t>(layout.samples));
    for (int i = 0; i < traces; ++i) {
        if (segy_readtrace(file, i, trace.data(), layout.trace0, layout.traceBytes) != SEGY_OK ||
            segy_to_native(layout.format, layout.samples, trace.data()) != SEGY_OK) {
            error = "cannot read the samples of trace " + std::to_string(i + 1);
            return false;
        }
        for (float& value : trace)
            if (!std::isfinite(value)) value = 0.0f;
        if (agcWindow > 0) applyAgc(trace, agcWindow);

        const long column = static_cast<long>(static_cast<long long>(i) * section.columns / traces);
        const std::size_t base = static_cast<std::size_t>(column) * static_cast<std::size_t>(section.rows);
        const long start = startSample(i);
        for (int s = 0; s < layout.samples; ++s) {
            const std::size_t cell = base + static_cast<std::size_t>((start + s) / samplesPerRow);
            sum[cell] += trace[static_cast<std::size_t>(s)];
            ++count[cell];
        }
    }

    for (std::size_t cell = 0; cell < cells; ++cell)
        sum[cell] = count[cell] > 0 ? sum[cell] / static_cast<float>(count[cell])
                                    : std::numeric_limits<float>::quiet_NaN();
    return true;
}
