#include "plot.h"

#include "font.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Every label is drawn at twice the font's size: 14 pixels high, 12 pixels a character.
constexpr int kScale = 2;
constexpr int kLabelHeight = kGlyphHeight * kScale;
constexpr int kTickLength = 3;
// The names of the rows along the top stand from x = 4; their labels start no further left than this.
constexpr int kRowNames = 4, kRowLabelsFrom = kLeft - 16;
constexpr int kBarWidth = 14, kBarMaxHeight = 256;
// The ticks of the time and depth axes, the depth labels right of their ticks; the colour bar beyond.
constexpr int kAxisTick = 5, kDepthLabelGap = 8, kBarGap = 16;
constexpr Rgb kNoDataGrey{204, 229, 255}, kNoDataSeismic{210, 210, 210};

int labelWidth(const std::string& text) {
    return textWidth(text, kScale);
}

std::string printed(const char* pattern, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string fixed(double value, int decimals) {
    return printed("%.*f", decimals, value + 0.0); // + 0.0: no "-0"
}

// Labels and ticks go onto the image only where they overlap nothing drawn before.
class Canvas {
  public:
    Canvas(Image& image, std::vector<DrawnBox>* report) : image_(image), report_(report) {}

    Image& image() { return image_; }

    bool free(const DrawnBox& box) const {
        return std::none_of(boxes_.begin(), boxes_.end(), [&](const DrawnBox& b) {
            return box.x < b.x + b.width && b.x < box.x + box.width && box.y < b.y + b.height &&
                   b.y < box.y + box.height;
        });
    }

    // Draws `text` with its top left corner at (x, y) when its box is free; `force` draws it in any case.
    bool label(int x, int y, const std::string& text, bool force = false) {
        const DrawnBox box{x, y, labelWidth(text), kLabelHeight, text};
        if (text.empty() || (!force && !free(box))) return false;
        drawText(image_, x, y, text, kScale, kBlack);
        keep(box);
        return true;
    }

    // A tick of `width` by `height` pixels from (x, y).
    void tick(int x, int y, int width, int height) {
        for (int j = y; j < y + height; ++j)
            for (int i = x; i < x + width; ++i)
                image_.set(i, j, kBlack);
        keep({x, y, width, height, ""});
    }

  private:
    void keep(const DrawnBox& box) {
        boxes_.push_back(box);
        if (report_) report_->push_back(box);
    }

    Image& image_;
    std::vector<DrawnBox>* report_;
    std::vector<DrawnBox> boxes_;
};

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
Rgb colourOf(ColourMap colours, float clip, bool envelope, float value) {
    double x = std::clamp(static_cast<double>(value) / clip, envelope ? 0.0 : -1.0, 1.0);
    if (colours == ColourMap::Seismic) return seismic(x);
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

// The same for times of day, in seconds: steps that fall on whole minutes and hours, and so on midnight.
double timeStep(double pixelsPerSecond, double minPixels) {
    for (const double step :
         {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200})
        if (step * pixelsPerSecond >= minPixels) return step;
    return 86400 * decimalStep(86400 * pixelsPerSecond, minPixels, 1);
}

std::string clockText(double seconds) {
    const long s = ((std::lround(seconds) % 86400) + 86400) % 86400;
    return printed("%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

std::string dateText(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    return printed("%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()));
}

// The date `seconds` after the start of the section's first day.
std::chrono::sys_days dayAt(const Section& section, double seconds) {
    return *section.firstDay + std::chrono::days(static_cast<long>(std::floor(seconds / 86400)));
}

// One row of labels above the plot, each over a tick at its column. `edges` holds the value at each column's
// first trace (and at the last trace). The first column is labelled with its value, always; then the
// multiples of `step` that a column reaches (edges[c - 1] < multiple <= edges[c]): first those that `first`
// picks, then the others, each where it overlaps nothing and ends before `rightEnd`.
void drawTopRow(Canvas& canvas, const Section& section, const std::vector<double>& edges, double step,
                int top, int rightEnd, const std::function<std::string(double)>& text,
                const std::function<bool(double)>& first = nullptr) {
    const auto place = [&](int column, double value, bool force) {
        const std::string t = text(value);
        const int x = kLeft + column, w = labelWidth(t);
        const int left = std::max(x - w / 2, kRowLabelsFrom);
        if (!force && (left + w > rightEnd || !canvas.free({x, top + kTickBelow, 1, kTickLength, ""})))
            return;
        if (!canvas.label(left, top, t, force)) return;
        canvas.tick(x, top + kTickBelow, 1, kTickLength);
    };
    place(0, edges[0], true);
    std::vector<std::pair<int, double>> multiples;
    for (int c = 1; c < section.columns; ++c) {
        const double a = edges[static_cast<std::size_t>(c) - 1], b = edges[static_cast<std::size_t>(c)];
        const double multiple = std::floor(std::max(a, b) / step + 1e-9) * step;
        if (multiple > std::min(a, b) + 1e-9 * step) multiples.emplace_back(c, multiple);
    }
    for (const bool pass : {true, false})
        for (const auto& [column, value] : multiples)
            if ((first && first(value)) == pass) place(column, value, false);
}

// Pixels per unit of an axis along the top; 0 when its values do not change.
double pixelsPerUnit(const Section& section, const std::vector<double>& edges) {
    const double range = std::fabs(edges.back() - edges.front());
    return range > 0 ? section.columns / range : 0;
}

bool isMidnight(double seconds) {
    return seconds > 0 && std::fmod(seconds, 86400) == 0;
}

void drawAxesOnTop(Canvas& canvas, const Section& section, int rightEnd) {
    const double gap = 2 * kCellWidth * kScale;
    {
        const std::vector<double>& e = section.traceNumbers;
        const auto text = [](double v) { return fixed(v, 0); };
        const double width = std::max(labelWidth(text(e.front())), labelWidth(text(e.back()))) + gap;
        const double perUnit = pixelsPerUnit(section, e);
        canvas.label(kRowNames, kTraceRow, "trace", true);
        drawTopRow(canvas, section, e, perUnit > 0 ? decimalStep(perUnit, width, 1) : 1, kTraceRow, rightEnd,
                   text);
    }
    if (const std::vector<double>& e = section.secondsOfDay; !e.empty()) {
        const double perUnit = pixelsPerUnit(section, e);
        // Midnight is labelled with the date that begins, before any other time.
        const auto text = [&section](double v) {
            return isMidnight(v) && section.firstDay ? dateText(dayAt(section, v)) : clockText(v);
        };
        canvas.label(kRowNames, kTimeRow, "UTC", true);
        drawTopRow(canvas, section, e, perUnit > 0 ? timeStep(perUnit, labelWidth("0000-00-00") + gap) : 1,
                   kTimeRow, rightEnd, text, isMidnight);
    }
    if (const std::vector<double>& e = section.distanceKm; !e.empty()) {
        const double perUnit = pixelsPerUnit(section, e);
        const double step = decimalStep(perUnit, labelWidth(fixed(e.back(), 2)) + gap, 0.001);
        const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
        canvas.label(kRowNames, kDistanceRow, "km", true);
        drawTopRow(canvas, section, e, step, kDistanceRow, rightEnd,
                   [decimals](double v) { return fixed(v, decimals); });
    }
}

// A label of a vertical axis: the row of its tick and its value.
struct AxisLabel {
    int y;
    std::string text;
};

// The labels down a vertical axis whose unit is `unitPerMs` x the two-way time in ms: a round step of that
// unit, at least three label heights apart.
std::vector<AxisLabel> axisLabels(const Section& section, double unitPerMs) {
    const double step = decimalStep(1.0 / (section.rowMs * unitPerMs), 3 * kLabelHeight, 0.01);
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    const double first = section.firstMs * unitPerMs,
                 last = (section.firstMs + section.rows * section.rowMs) * unitPerMs;
    std::vector<AxisLabel> labels;
    // Ticks at the multiples of the step, counted in doubles: a count of steps could round a tick to another
    // row or label than the images drawn so far have.
    // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter)
    for (double v = std::ceil(first / step - 1e-9) * step; v <= last; v += step) {
        const int y = kTop + static_cast<int>(std::lround((v / unitPerMs - section.firstMs) / section.rowMs));
        if (y >= kTop + section.rows) break;
        labels.push_back({y, fixed(v, decimals)});
    }
    return labels;
}

void drawTimeAxis(Canvas& canvas, const Section& section) {
    for (const AxisLabel& l : axisLabels(section, 1)) {
        canvas.tick(kLeft - 6, l.y, kAxisTick, 1);
        canvas.label(kLeft - 8 - labelWidth(l.text), l.y - kLabelHeight / 2, l.text);
    }
    canvas.label(kLeft - 8 - labelWidth("ms"), kTop + section.rows + 8, "ms", true);
}

// The depth axis right of the plot; returns the width it takes from the plot's right edge.
int depthAxisWidth(const Section& section) {
    int widest = labelWidth("m");
    for (const AxisLabel& l : axisLabels(section, kMetresPerMs))
        widest = std::max(widest, labelWidth(l.text));
    return 1 + kDepthLabelGap + widest;
}

void drawDepthAxis(Canvas& canvas, const Section& section) {
    const int x = kLeft + section.columns + 1;
    for (const AxisLabel& l : axisLabels(section, kMetresPerMs)) {
        canvas.tick(x, l.y, kAxisTick, 1);
        canvas.label(x + kDepthLabelGap, l.y - kLabelHeight / 2, l.text);
    }
    canvas.label(x + kDepthLabelGap, kTop + section.rows + 8, "m", true);
}

std::string amplitudeText(double value) {
    return printed("%.3g", value);
}

std::string clipCaption(const PlotStyle& style) {
    return printed("clip %g%%", style.clipPercent);
}

int colourBarWidth(const Section& section, const PlotStyle& style) {
    const int labels =
        std::max(labelWidth(amplitudeText(section.clip)), labelWidth(amplitudeText(-section.clip)));
    return std::max(kBarWidth + 6 + labels, labelWidth(clipCaption(style)));
}

void drawColourBar(Canvas& canvas, int x0, const Section& section, const PlotStyle& style, bool envelope) {
    const int height = std::min(section.rows, kBarMaxHeight);
    canvas.label(x0, kDistanceRow, clipCaption(style), true);
    if (height < 2) return;
    for (int j = 0; j < height; ++j) {
        const double share = 1.0 - static_cast<double>(j) / (height - 1); // 1 at the top, 0 at the bottom
        const double x = envelope ? share : 2 * share - 1;
        const Rgb colour =
            colourOf(style.colours, section.clip, envelope, static_cast<float>(x * section.clip));
        for (int i = 0; i < kBarWidth; ++i)
            canvas.image().set(x0 + i, kTop + j, colour);
    }
    drawFrame(canvas.image(), x0, kTop, kBarWidth, height);
    const int textX = x0 + kBarWidth + 6;
    canvas.label(textX, kTop, amplitudeText(section.clip));
    canvas.label(textX, kTop + height - kLabelHeight, envelope ? "0" : amplitudeText(-section.clip));
    if (!envelope) canvas.label(textX, kTop + height / 2 - kLabelHeight / 2, "0");
}

// "48.30000N 4.60000W"
std::string positionText(const LonLat& p) {
    return printed("%.5f%c %.5f%c", std::fabs(p.lat), p.lat < 0 ? 'S' : 'N', std::fabs(p.lon),
                   p.lon < 0 ? 'W' : 'E');
}

// The title's two lines: the file's name and its first and last times; its first and last positions and the
// line's direction from the one to the other.
std::array<std::string, 2> titleLines(const Section& section, const PlotStyle& style) {
    std::string when;
    if (const std::vector<double>& e = section.secondsOfDay; !e.empty()) {
        const auto at = [&](double s) {
            return (section.firstDay ? dateText(dayAt(section, s)) + " " : "") + clockText(s);
        };
        const bool oneDay = !section.firstDay || dayAt(section, e.front()) == dayAt(section, e.back());
        when = "  " + at(e.front()) + " to " + (oneDay ? clockText(e.back()) : at(e.back())) + " UTC";
    }
    std::string where;
    if (section.firstPosition) {
        const LonLat a = *section.firstPosition, b = *section.lastPosition;
        where = positionText(a) + " to " + positionText(b);
        if (a.lon != b.lon || a.lat != b.lat) {
            const double bearing = bearingDegrees(a, b);
            where += printed(", heading %03.0f (%s)", std::fmod(std::round(bearing), 360.0),
                             compassPoint(bearing));
        }
    }
    return {style.name + when, where};
}

// Under the plot: the speed the depth axis takes, and the vertical exaggeration at that speed.
std::string exaggerationText(const Section& section) {
    std::string text = printed("depth in m at %.0f m/s", kSoundSpeed);
    if (!section.distanceKm.empty() && section.columns > 0) {
        const double across =
            std::fabs(section.distanceKm.back() - section.distanceKm.front()) * 1000 / section.columns;
        const double down = section.rowMs * kMetresPerMs;
        if (across > 0 && down > 0) text += printed(", vertical exaggeration %.3gx", across / down);
    }
    return text;
}

} // namespace

Rgb noDataColour(ColourMap colours) {
    return colours == ColourMap::Seismic ? kNoDataSeismic : kNoDataGrey;
}

std::string colourText(Rgb colour) {
    return printed("#%02X%02X%02X", colour.r, colour.g, colour.b);
}

Image render(const Section& section, const PlotStyle& style, std::vector<DrawnBox>* boxes) {
    const std::array<std::string, 2> title = titleLines(section, style);
    const std::string below = exaggerationText(section);
    const int barX = kLeft + section.columns + depthAxisWidth(section) + kBarGap;
    const int natural = barX + colourBarWidth(section, style) + 8;
    const int width = std::max({natural, kRowNames + labelWidth(title[0]) + 8,
                                kRowNames + labelWidth(title[1]) + 8, kLeft + labelWidth(below) + 8});
    Image image(width, kTop + section.rows + kBottom, kWhite);
    Canvas canvas(image, boxes);

    const bool envelope = !section.hasNegative;
    const Rgb blank = noDataColour(style.colours);
    for (int column = 0; column < section.columns; ++column)
        for (int row = 0; row < section.rows; ++row) {
            const float value = section.at(column, row);
            image.set(kLeft + column, kTop + row,
                      std::isnan(value) ? blank : colourOf(style.colours, section.clip, envelope, value));
        }
    drawFrame(image, kLeft, kTop, section.columns, section.rows);
    canvas.label(kRowNames, kTitleTop, title[0], true);
    canvas.label(kRowNames, kTitleSecond, title[1], true);
    drawColourBar(canvas, barX, section, style, envelope);
    drawAxesOnTop(canvas, section, barX - 4);
    drawTimeAxis(canvas, section);
    drawDepthAxis(canvas, section);
    canvas.label(kLeft, kTop + section.rows + 26, below, true);
    return image;
}

std::vector<std::pair<std::string, std::string>> imageFacts(const Section& section, const PlotStyle& style) {
    const double bottom = section.firstMs + section.rows * section.rowMs;
    return {
        {"Source", style.name},
        {"Window", printed("%g-%g ms", section.firstMs, bottom)},
        {"Clip", printed("%g at %g%%", static_cast<double>(section.clip), style.clipPercent)},
        {"Colour scale", style.colours == ColourMap::Seismic
                             ? "seismic: negative blue, zero white, positive red"
                             : "grey: negative white, zero grey, positive black"},
        {"No data", colourText(noDataColour(style.colours))},
    };
}
