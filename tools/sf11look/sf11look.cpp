// sf11look: a quick-look PNG image of a SEG-Y file, read through segyio as any reader sees it. Traces run
// left to right, time downwards on one axis for all traces, each trace starting at its own delay.

#include "font.h"
#include "image.h"
#include "section.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    R"(Usage: sf11look FILE.sgy [-o FILE.png] [--endian little|big] [--clip PERCENT] [--agc MS]
                [--width N]
Draws a quick-look image of a SEG-Y file: traces left to right, two-way time downwards from each trace's
delay, positive amplitudes black, negative white; the time axis in milliseconds on the left, trace numbers
along the top, the file name as the title.

  -o FILE.png         the image (default: FILE with its extension replaced by .png)
  --endian ORDER      byte order of the file, little or big (default: detected from the binary header)
  --clip PERCENT      percentile of |amplitude| drawn as full black or white (default 98)
  --agc MS            automatic gain control over a window of MS milliseconds (default: none)
  --width N           at most N trace columns; more traces are averaged in runs (default 1200)
  --help, -h          print this help

Exit status: 0 image written; 1 the file could not be read to its end or the image not written;
2 bad usage, or the file is not a SEG-Y file of IBM or IEEE samples.
)";

// Margins around the plot, in pixels: the time axis on the left, the title and trace numbers on top.
constexpr int kLeft = 48, kTop = 36, kRight = 8, kBottom = 8;
constexpr std::uint8_t kBlack = 0, kWhite = 255;

struct Options {
    std::string input, output;
    std::optional<ByteOrder> order;
    LookOptions look;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "sf11look: %s (see --help)\n", message.c_str());
    return 2;
}

template <class T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Returns the exit status when the run ends here (help or bad usage).
std::optional<int> parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg.empty() || arg[0] != '-') {
            if (!options.input.empty()) return usageError("more than one SEG-Y file given");
            options.input = arg;
            continue;
        }
        if (i + 1 == argc) return usageError(std::string(arg) + " needs a value");
        const std::string_view value = argv[++i];
        if (arg == "-o") {
            options.output = value;
        } else if (arg == "--endian") {
            if (value != "little" && value != "big") return usageError("--endian takes little or big");
            options.order = value == "little" ? ByteOrder::Little : ByteOrder::Big;
        } else if (arg == "--clip") {
            double& clip = options.look.clipPercent;
            if (!parseNumber(value, clip) || !(clip > 0 && clip <= 100))
                return usageError("--clip takes a percentage above 0, at most 100");
        } else if (arg == "--agc") {
            double& agc = options.look.agcMs;
            if (!parseNumber(value, agc) || !(agc > 0 && agc < 1e6))
                return usageError("--agc takes a window in milliseconds above 0");
        } else if (arg == "--width") {
            int& width = options.look.maxColumns;
            if (!parseNumber(value, width) || width < 1 || width > 100000)
                return usageError("--width takes a number of columns from 1 to 100000");
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.input.empty()) return usageError("no SEG-Y file given");
    if (options.output.empty()) options.output = fs::path(options.input).replace_extension(".png").string();
    return std::nullopt;
}

// The amplitude drawn as full black (and its negative as full white): the given percentile of |amplitude|
// over the image, or the largest when that percentile is 0.
float clipLevel(const Section& section, double percent) {
    std::vector<float> magnitudes;
    magnitudes.reserve(section.values.size());
    for (const float value : section.values)
        if (!std::isnan(value)) magnitudes.push_back(std::fabs(value));
    if (magnitudes.empty()) return 1.0f;
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(magnitudes.size())) - 1;
    const auto nth = magnitudes.begin() + std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(rank), 0,
                                                                     std::ssize(magnitudes) - 1);
    std::nth_element(magnitudes.begin(), nth, magnitudes.end());
    float level = *nth;
    if (!(level > 0)) level = *std::max_element(magnitudes.begin(), magnitudes.end());
    return level > 0 ? level : 1.0f;
}

// The smallest step of 1, 2 or 5 times a power of ten, in axis units, that is at least `minPixels` apart at
// `pixelsPerUnit`.
double niceStep(double pixelsPerUnit, double minPixels, double smallest) {
    for (double decade = smallest;; decade *= 10)
        for (const double factor : {1.0, 2.0, 5.0})
            if (factor * decade * pixelsPerUnit >= minPixels) return factor * decade;
}

std::string numberText(double value, double step) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", step >= 1 ? 0 : 1, value);
    return text;
}

void drawTimeAxis(GreyImage& image, const Section& section) {
    const double step = niceStep(1.0 / section.rowMs, 40, 0.1);
    const double lastMs = section.firstMs + section.rows * section.rowMs;
    for (double t = std::ceil(section.firstMs / step) * step; t <= lastMs; t += step) {
        const int y = kTop + static_cast<int>(std::lround((t - section.firstMs) / section.rowMs));
        for (int x = kLeft - 5; x < kLeft - 1; ++x)
            image.set(x, y, kBlack);
        const std::string label = numberText(t, step);
        drawText(image, kLeft - 7 - textWidth(label, 1), y - kGlyphHeight / 2, label, 1, kBlack);
    }
    drawText(image, kLeft - 7 - textWidth("ms", 1), kTop - 12, "ms", 1, kBlack);
}

void drawTraceAxis(GreyImage& image, const Section& section) {
    const double columnsPerTrace = static_cast<double>(section.columns) / section.traces;
    const int labelWidth = textWidth(std::to_string(section.traces), 1);
    const auto step = static_cast<long>(niceStep(columnsPerTrace, labelWidth + 10, 1));
    int lastRight = -1;
    for (long trace = 1; trace <= section.traces; trace = trace == 1 && step > 1 ? step : trace + step) {
        const int x = kLeft + static_cast<int>((trace - 1) * section.columns / section.traces);
        for (int y = kTop - 4; y < kTop - 1; ++y)
            image.set(x, y, kBlack);
        const std::string label = std::to_string(trace);
        const int left = x - textWidth(label, 1) / 2;
        if (left <= lastRight + 3 || left + textWidth(label, 1) > image.width) continue;
        drawText(image, left, kTop - 12, label, 1, kBlack);
        lastRight = left + textWidth(label, 1);
    }
}

GreyImage render(const Section& section, float clip, const std::string& title) {
    GreyImage image(kLeft + section.columns + kRight, kTop + section.rows + kBottom, kWhite);
    for (int column = 0; column < section.columns; ++column)
        for (int row = 0; row < section.rows; ++row) {
            const float value = section.at(column, row);
            if (std::isnan(value)) continue; // outside every trace of the column: left blank
            const double x = std::clamp(static_cast<double>(value) / clip, -1.0, 1.0);
            image.set(kLeft + column, kTop + row, static_cast<std::uint8_t>(std::lround(127.5 * (1 - x))));
        }
    // A frame just outside the plot.
    for (int x = kLeft - 1; x <= kLeft + section.columns; ++x) {
        image.set(x, kTop - 1, kBlack);
        image.set(x, kTop + section.rows, kBlack);
    }
    for (int y = kTop - 1; y <= kTop + section.rows; ++y) {
        image.set(kLeft - 1, y, kBlack);
        image.set(kLeft + section.columns, y, kBlack);
    }
    drawTimeAxis(image, section);
    drawTraceAxis(image, section);
    const int scale = textWidth(title, 2) <= image.width - kLeft - 2 ? 2 : 1;
    drawText(image, kLeft, scale == 2 ? 4 : 10, title, scale, kBlack);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto status = parse(argc, argv, options)) return *status;
    const auto fail = [](const std::string& path, const std::string& error, int status) {
        std::fprintf(stderr, "sf11look: %s: %s\n", path.c_str(), error.c_str());
        return status;
    };

    std::error_code code;
    const fs::file_status status = fs::status(options.input, code);
    if (code) return fail(options.input, code.message(), 2);
    if (!fs::is_regular_file(status)) return fail(options.input, "not a regular file", 2);
    if (fs::equivalent(options.input, options.output, code))
        return fail(options.output, "the image would replace the SEG-Y file", 2);

    SegyHandle file;
    std::string error;
    const auto layout = openSegy(options.input, options.order, file, error);
    if (!layout) return fail(options.input, error, 2);

    Section section;
    if (!readSection(file.get(), *layout, options.look, section, error)) return fail(options.input, error, 1);
    file.reset();

    const float clip = clipLevel(section, options.look.clipPercent);
    const GreyImage image = render(section, clip, fs::path(options.input).filename().string());
    if (!writePng(image, options.output, error)) return fail(options.output, error, 1);

    std::printf(
        "%s: %d traces, %s %s, %d samples at %d us; %d x %d pixels, clip %g%% = %g\n", options.output.c_str(),
        layout->traces, layout->format == SEGY_IBM_FLOAT_4_BYTE ? "IBM" : "IEEE",
        layout->order == ByteOrder::Big ? "big-endian" : "little-endian", layout->samples, layout->intervalUs,
        image.width, image.height, options.look.clipPercent, static_cast<double>(clip));
    return 0;
}
