#include "plot.h"

#include "font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Every label is drawn at twice the font's size: 14 pixels high, 12 pixels a character.
constexpr int kScale = 2;
constexpr int kLabelHeight = kGlyphHeight * kScale;
// The label rows above the plot: their tops, and the three-pixel ticks under their labels.
constexpr int kTitleTop = 4, kTraceRow = 24, kTimeRow = 42, kDistanceRow = 60, kTickBelow = 15,
              kTickLength = 3;
// Labels along the top start no further left than this (the row names stand left of it).
constexpr int kRowLabelsFrom = kLeft - 16;
constexpr int kBarGap = 12, kBarWidth = 14, kBarMaxHeight = 256;
// Where a column has no sample.
constexpr Rgb kBlankGrey = kWhite, kBlankSeismic{210, 210, 210};

int labelWidth(const std::string& text) {
    return textWidth(text, kScale);
}

void label(Image& image, int x, int y, const std::string& text) {
    drawText(image, x, y, text, kScale, kBlack);
}

// A black frame just outside the box of `width` by `height` pixels whose top left pixel is (x, y).
void drawFrame(Image& image, int x, int y, int width, int height) {
    for (int i = x - 1; i <= x + width; ++i) {
        image.set(i, y - 1, kBlack);
        image.set(i, y + height, kBlack);
    }
    for (int j = y - 1; j <= y + height; ++j) {
        image.set(x - 1, j, kBlack);
        image.set(x + width, j, kBlack);
    }
}

// The matplotlib "seismic" scale from x = -1 to 1: dark blue, blue, white, red, dark red.
Rgb seismic(double x) {
    constexpr std::array<Rgb, 5> stops{Rgb{0, 0, 77}, Rgb{0, 0, 255}, kWhite, Rgb{255, 0, 0}, Rgb{128, 0, 0}};
    const double at = (std::clamp(x, -1.0, 1.0) + 1) * 2; // 0 to 4
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(at), 3);
    const double f = at - static_cast<double>(i);
    const auto mix = [f](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
            mix(stops[i].b, stops[i + 1].b)};
}

// The colour of an amplitude. Signed data spans the scale from -clip to clip; an envelope the grey scale
// from 0 (white) to the clip (black), or the upper half of the seismic scale.
Rgb colourOf(const PlotStyle& style, bool envelope, float value) {
    double x = std::clamp(static_cast<double>(value) / style.clip, envelope ? 0.0 : -1.0, 1.0);
    if (style.colours == ColourMap::Seismic) return seismic(x);
    if (envelope) x = 2 * x - 1;
    return grey(static_cast<std::uint8_t>(std::lround(127.5 * (1 - x))));
}

// The smallest step of 1, 2 or 5 times a power of ten, from `smallest` on, that is at least `minPixels` apart
// at `pixelsPerUnit`.
double decimalStep(double pixelsPerUnit, double minPixels, double smallest) {
    for (double decade = smallest;; decade *= 10)
        for (const double factor : {1.0, 2.0, 5.0})
            if (factor * decade * pixelsPerUnit >= minPixels) return factor * decade;
}

// The same for times of day, in seconds: steps that fall on whole minutes and hours.
double timeStep(double pixelsPerSecond, double minPixels) {
    for (const double step :
         {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200})
        if (step * pixelsPerSecond >= minPixels) return step;
    return 86400 * decimalStep(86400 * pixelsPerSecond, minPixels, 1);
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string clockText(double seconds) {
    const long s = ((std::lround(seconds) % 86400) + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// One row of labels above the plot. `edges` holds the value at each column's first trace (and at the last
// trace); the first column is labelled with its value, then every column that a multiple of `step` reaches
// (edges[c - 1] < multiple <= edges[c]) with that multiple, where the label does not run into the previous
// one. Each label has a tick under it, at its column.
void drawTopRow(Image& image, const Section& section, const std::vector<double>& edges, double step, int top,
                const std::function<std::string(double)>& text) {
    int freeFrom = kRowLabelsFrom;
    const int rightEnd = kLeft + section.columns + kBarGap - 2;
    const auto place = [&](int column, double value) {
        const std::string t = text(value);
        const int x = kLeft + column, w = labelWidth(t);
        const int left = std::max(x - w / 2, kRowLabelsFrom);
        if (left < freeFrom || left + w > rightEnd) return;
        label(image, left, top, t);
        for (int y = top + kTickBelow; y < top + kTickBelow + kTickLength; ++y)
            image.set(x, y, kBlack);
        freeFrom = left + w + kCellWidth * kScale;
    };
    place(0, edges[0]);
    for (int c = 1; c < section.columns; ++c) {
        const double lo =
            std::min(edges[static_cast<std::size_t>(c) - 1], edges[static_cast<std::size_t>(c)]);
        const double hi =
            std::max(edges[static_cast<std::size_t>(c) - 1], edges[static_cast<std::size_t>(c)]);
        const double multiple = std::floor(hi / step + 1e-9) * step;
        if (multiple > lo + 1e-9 * step) place(c, multiple);
    }
}

// Pixels per unit of an axis along the top; 0 when its values do not change.
double pixelsPerUnit(const Section& section, const std::vector<double>& edges) {
    const double range = std::fabs(edges.back() - edges.front());
    return range > 0 ? section.columns / range : 0;
}

void drawAxesOnTop(Image& image, const Section& section) {
    const double gap = 2 * kCellWidth * kScale;
    {
        const std::vector<double>& e = section.traceNumbers;
        const auto text = [](double v) { return fixed(v, 0); };
        const double width = std::max(labelWidth(text(e.front())), labelWidth(text(e.back()))) + gap;
        const double perUnit = pixelsPerUnit(section, e);
        label(image, 4, kTraceRow, "trace");
        drawTopRow(image, section, e, perUnit > 0 ? decimalStep(perUnit, width, 1) : 1, kTraceRow, text);
    }
    if (const std::vector<double>& e = section.secondsOfDay; !e.empty()) {
        const double perUnit = pixelsPerUnit(section, e);
        label(image, 4, kTimeRow, "UTC");
        drawTopRow(image, section, e, perUnit > 0 ? timeStep(perUnit, labelWidth("00:00:00") + gap) : 1,
                   kTimeRow, clockText);
    }
    if (const std::vector<double>& e = section.distanceKm; !e.empty()) {
        const double perUnit = pixelsPerUnit(section, e);
        const double step = decimalStep(perUnit, labelWidth(fixed(e.back(), 2)) + gap, 0.001);
        const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
        label(image, 4, kDistanceRow, "km");
        drawTopRow(image, section, e, step, kDistanceRow,
                   [decimals](double v) { return fixed(v, decimals); });
    }
}

void drawTimeAxis(Image& image, const Section& section) {
    const double step = decimalStep(1.0 / section.rowMs, 3 * kLabelHeight, 0.01);
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    const double lastMs = section.firstMs + section.rows * section.rowMs;
    // Ticks at the multiples of the step, counted in doubles: a count of steps could round a tick to another
    // row or label than the images drawn so far have.
    // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter)
    for (double t = std::ceil(section.firstMs / step - 1e-9) * step; t <= lastMs; t += step) {
        const int y = kTop + static_cast<int>(std::lround((t - section.firstMs) / section.rowMs));
        if (y >= kTop + section.rows) break;
        for (int x = kLeft - 6; x < kLeft - 1; ++x)
            image.set(x, y, kBlack);
        const std::string text = fixed(t + 0.0, decimals); // no "-0"
        label(image, kLeft - 8 - labelWidth(text), y - kLabelHeight / 2, text);
    }
    label(image, kLeft - 8 - labelWidth("ms"), kTop + section.rows + 8, "ms");
}

std::string amplitudeText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

void drawColourBar(Image& image, const Section& section, const PlotStyle& style, bool envelope) {
    const int x0 = kLeft + section.columns + kBarGap, height = std::min(section.rows, kBarMaxHeight);
    char caption[48];
    std::snprintf(caption, sizeof caption, "clip %g%%", style.clipPercent);
    label(image, x0, kDistanceRow, caption);
    if (height < 2) return;
    for (int j = 0; j < height; ++j) {
        const double share = 1.0 - static_cast<double>(j) / (height - 1); // 1 at the top, 0 at the bottom
        const double x = envelope ? share : 2 * share - 1;
        const Rgb colour = colourOf(style, envelope, static_cast<float>(x * style.clip));
        for (int i = 0; i < kBarWidth; ++i)
            image.set(x0 + i, kTop + j, colour);
    }
    drawFrame(image, x0, kTop, kBarWidth, height);
    const int textX = x0 + kBarWidth + 6;
    label(image, textX, kTop, amplitudeText(style.clip));
    if (height >= 2 * kLabelHeight + 4)
        label(image, textX, kTop + height - kLabelHeight, envelope ? "0" : amplitudeText(-style.clip));
    if (!envelope && height >= 3 * kLabelHeight + 8)
        label(image, textX, kTop + height / 2 - kLabelHeight / 2, "0");
}

} // namespace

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

Image render(const Section& section, const PlotStyle& style) {
    Image image(kLeft + section.columns + kRight, kTop + section.rows + kBottom, kWhite);
    const bool envelope = !section.hasNegative;
    const Rgb blank = style.colours == ColourMap::Seismic ? kBlankSeismic : kBlankGrey;
    for (int column = 0; column < section.columns; ++column)
        for (int row = 0; row < section.rows; ++row) {
            const float value = section.at(column, row);
            image.set(kLeft + column, kTop + row,
                      std::isnan(value) ? blank : colourOf(style, envelope, value));
        }
    drawFrame(image, kLeft, kTop, section.columns, section.rows);
    drawTimeAxis(image, section);
    drawAxesOnTop(image, section);
    drawColourBar(image, section, style, envelope);
    label(image, 4, kTitleTop, style.title);
    return image;
}
