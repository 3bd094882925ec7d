// sf11look on SEG-Y files converted by sf11segy from sf11synth recordings, in every output mode, and on files
// that segyio itself wrote. The images are read back with libpng; where the seafloor must appear follows
// from the times sf11synth was asked to write, and the labels are read back with sf11look's own font.
#include "font.h"
#include "sf11_version.h"
#include "support.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Colours in failure messages (found by argument-dependent lookup, beside Rgb).
void PrintTo(const Rgb& c, std::ostream* os) {
    *os << "rgb(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
}

namespace {

namespace fs = std::filesystem;

// The layout of the image, as sf11look's manual gives it: the plot's top left corner and the margin below
// it, the tops of the label rows above it, with a three-pixel tick 17 pixels below each label's top, and
// labels 14 pixels high. The plot's width and height are read from its frame.
constexpr int kLeft = 84, kTop = 108, kBottom = 44;
constexpr int kTraceRow = 42, kTimeRow = 64, kDistanceRow = 86, kTickBelow = 17;
// The row limit of the manual: longer spans put several samples into one row.
constexpr int kMaxRows = 4000;
// The manual's colour of cells without a sample in the grey scale.
constexpr Rgb kNoDataGrey{204, 229, 255};

struct Picture {
    int width = 0;
    int height = 0;
    bool greyFile = false; // stored as an 8-bit grey PNG
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::uint8_t* p =
            rgb.data() +
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return {p[0], p[1], p[2]};
    }
    // The plot's own pixels, counted from the plot's top left corner; grey level of the red channel.
    Rgb plotColour(int column, int row) const { return at(kLeft + column, kTop + row); }
    std::uint8_t plot(int column, int row) const { return plotColour(column, row).r; }
    int rows() const { return height - kTop - kBottom; }
    // The black line of the frame's top edge runs one pixel past the plot on either side.
    int columns() const {
        int x = kLeft - 1;
        while (x < width && at(x, kTop - 1) == kBlack)
            ++x;
        return x - kLeft - 1;
    }
    // The plot row of the darkest pixel of a column.
    int darkestRow(int column) const {
        int best = 0;
        for (int row = 1; row < rows(); ++row)
            if (plot(column, row) < plot(column, best)) best = row;
        return best;
    }
};

// Reads a PNG as 8-bit RGB; nullopt when it is none.
std::optional<Picture> readPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    Picture picture{
        static_cast<int>(image.width), static_cast<int>(image.height), image.format == PNG_FORMAT_GRAY, {}};
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

bool isPng(const std::string& bytes) {
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && bytes.size() > 100;
}

// Whether `text` stands with its top left corner at (left, top): black where sf11look's font draws it, and
// nowhere else in its box.
bool textAt(const Picture& picture, int left, int top, const std::string& text) {
    const int w = textWidth(text, 2);
    Image expected(picture.width, picture.height, kWhite);
    drawText(expected, left, top, text, 2, kBlack);
    for (int y = top; y < top + kGlyphHeight * 2; ++y)
        for (int x = left; x < left + w; ++x)
            if ((picture.at(x, y) == kBlack) !=
                (expected.pixels[(static_cast<std::size_t>(y) * expected.width + x) * 3] == 0))
                return false;
    return true;
}

// Whether `text` stands in the label row at `top` centred over plot column `column`, as sf11look draws it.
bool labelAt(const Picture& picture, int column, int top, const std::string& text) {
    return textAt(picture, std::max(kLeft + column - textWidth(text, 2) / 2, kLeft - 16), top, text);
}

// The plot columns that have a tick under the label row at `top`.
std::vector<int> ticks(const Picture& picture, int top) {
    std::vector<int> found;
    for (int c = 0; c < picture.columns(); ++c)
        if (picture.at(kLeft + c, top + kTickBelow + 1) == kBlack) found.push_back(c);
    return found;
}

fixture::Result run(const char* program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return fixture::run(args);
}

fixture::Result look(const std::vector<std::string>& args) {
    return run(SF11LOOK_EXE, args);
}

// Runs sf11look through the shell, after `setup` (ulimit, redirections).
fixture::Result lookInShell(const std::string& setup, const std::vector<std::string>& args) {
    std::string command = setup + "; exec '" SF11LOOK_EXE "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    return fixture::run({"/bin/sh", "-c", command});
}

// Writes a recording with sf11synth into `dir`/in and converts it with sf11segy into `dir`/out; returns the
// SEG-Y file.
fs::path convert(const fixture::TempDir& dir, const std::vector<std::string>& synthArgs,
                 const std::vector<std::string>& flags) {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    std::vector<std::string> args = synthArgs;
    args.push_back((dir / "in" / "line.sbp").string());
    const fixture::Result synth = run(SF11SYNTH_EXE, args);
    EXPECT_EQ(synth.status, 0) << synth.err;
    args = {"-di", (dir / "in").string(), "-do", (dir / "out").string()};
    args.insert(args.end(), flags.begin(), flags.end());
    const fixture::Result converted = run(SF11SEGY_EXE, args);
    EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
    return dir / "out" / "line_F3.sgy";
}

// Writes a SEG-Y file with segyio (make_segy.py and its options).
fs::path makeSegy(const fs::path& path, const std::vector<std::string>& options) {
    std::vector<std::string> args{MAKE_SEGY, path.string()};
    args.insert(args.end(), options.begin(), options.end());
    const fixture::Result made = run(SYSTEM_PYTHON, args);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

// Renders `sgy` into `png` with `options`, and reads the image back.
Picture render(const fs::path& sgy, const fs::path& png, std::vector<std::string> options,
               fixture::Result* result = nullptr) {
    options.insert(options.begin(), {sgy.string(), "-o", png.string()});
    const fixture::Result done = look(options);
    EXPECT_EQ(done.status, 0) << done.err;
    if (result) *result = done;
    const std::optional<Picture> picture = readPng(png);
    EXPECT_TRUE(picture.has_value()) << png;
    return picture.value_or(Picture{});
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Converted recordings
// -----------------------------------------------------------------------------------

// The recording: 40 pings alternating between two delays, over a flat seafloor.
constexpr int kFrames = 40;
constexpr double kFrequency = 2400, kDelays[] = {0.100, 0.150}, kSeafloor = 0.180;
const std::vector<std::string> kSynth{"--frames",   std::to_string(kFrames),
                                      "--delays",   "0.100,0.150",
                                      "--seafloor", "0.180",
                                      "--speed",    "0",
                                      "--seed",     "11"};

// What follows from it for the converted file: sf11segy's sample interval is 1/frequency in whole
// microseconds, each trace's delrt its delay in whole milliseconds, 2048 samples per trace; -pad starts every
// trace at the smallest delay and lengthens it by the delays' spread in samples.
const int kIntervalUs = static_cast<int>(std::lround(1e6 / kFrequency));
const int kPadPoints = static_cast<int>(std::lround((kDelays[1] - kDelays[0]) * kFrequency));
const int kLateStartRow =
    static_cast<int>(std::lround((kDelays[1] - kDelays[0]) * 1e6 / kIntervalUs)); // unaligned, delay 0.150
// Either way the seafloor lies at its time after the smallest delay.
const int kSeafloorRow = static_cast<int>(std::lround((kSeafloor - kDelays[0]) * kFrequency));

struct Mode {
    const char* name;
    std::vector<std::string> flags;
    bool pad;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

const Mode kModes[] = {
    {"ieee_little", {}, false},
    {"ibm_little", {"-ibm"}, false},
    {"ieee_big", {"-big"}, false},
    {"ibm_big", {"-ibm", "-big"}, false},
    {"ieee_little_pad", {"-pad"}, true},
    {"ibm_little_pad", {"-pad", "-ibm"}, true},
    {"ieee_big_pad", {"-pad", "-big"}, true},
    {"ibm_big_pad", {"-pad", "-ibm", "-big"}, true},
};

class Modes : public testing::TestWithParam<Mode> {};

TEST_P(Modes, SeafloorIsTheDarkestRowWhereItsTimeFalls) {
    const Mode& mode = GetParam();
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, kSynth, mode.flags);
    // Full black at the largest amplitude: the seafloor echo, whose first sample is its positive peak.
    const Picture picture = render(sgy, dir / "look.png", {"--clip", "100", "--window", "all"});

    EXPECT_EQ(picture.greyFile, mode.pad); // unaligned: the cells without a sample are pale blue
    EXPECT_EQ(picture.columns(), kFrames);
    ASSERT_EQ(picture.rows(), mode.pad ? 2048 + kPadPoints : kLateStartRow + 2048);
    for (int column = 0; column < kFrames; ++column)
        EXPECT_EQ(picture.darkestRow(column), kSeafloorRow) << "column " << column;

    // Above the start of a late trace: no data when unaligned, the zeros of the padding (mid grey) with -pad.
    // The early traces have noise there.
    const int above = kLateStartRow / 2;
    EXPECT_EQ(picture.plotColour(1, above), mode.pad ? grey(128) : kNoDataGrey);
    EXPECT_NE(picture.plotColour(0, above), kNoDataGrey);
}

INSTANTIATE_TEST_SUITE_P(Conversions, Modes, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// The time window, on a seafloor that deepens by 1 ms a ping from 150 ms: the deepest pick is that of the
// last ping, 189 ms. The window's ends are read from the summary line, in ms; its rows from the image.
struct WindowCase {
    const char* name;
    std::vector<std::string> options;
    double topMs, bottomMs;
};

void PrintTo(const WindowCase& w, std::ostream* os) {
    *os << w.name;
}

const double kDeepestMs = 189, kDtMs = kIntervalUs / 1000.0;
const WindowCase kWindows[] = {
    {"automatic", {}, 100, kDeepestMs + 100},
    {"all", {"--window", "all"}, 100, 150 + 2048 * kDtMs},
    {"by_hand", {"--tmin", "150", "--tmax", "250"}, 150, 250},
    {"bottom_by_hand", {"--tmax", "200"}, 100, 200},
    {"top_by_hand", {"--tmin", "120"}, 120, kDeepestMs + 100},
    {"beyond_the_data", {"--tmin", "50", "--tmax", "1500"}, 50, 1500},
};

class Windows : public testing::TestWithParam<WindowCase> {};

TEST_P(Windows, RowsRunFromTheTopToTheBottomOfTheWindow) {
    const WindowCase& w = GetParam();
    fixture::TempDir dir;
    std::vector<std::string> synth = kSynth;
    synth[5] = "0.150";
    synth.insert(synth.end(), {"--seafloor-slope", "0.001"});
    const fs::path sgy = convert(dir, synth, {});
    std::vector<std::string> options = w.options;
    options.insert(options.end(), {"--clip", "100"});
    fixture::Result result;
    const Picture picture = render(sgy, dir / "look.png", options, &result);

    double top = 0, bottom = 0;
    const std::size_t at = result.out.find("; ");
    ASSERT_NE(at, std::string::npos) << result.out;
    ASSERT_EQ(std::sscanf(result.out.c_str() + at, "; %lf to %lf ms", &top, &bottom), 2) << result.out;
    EXPECT_NEAR(top, w.topMs, kDtMs) << result.out;
    EXPECT_NEAR(bottom, w.bottomMs, 2 * kDtMs)
        << result.out; // the pick is one sample, and the sample below it
    EXPECT_NEAR(picture.rows(), (bottom - top) / kDtMs, 1);
    // The last ping's seafloor, where it falls into the window.
    if (kDeepestMs > top && kDeepestMs < bottom) {
        EXPECT_NEAR(picture.darkestRow(kFrames - 1), (kDeepestMs - top) / kDtMs, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Picks, Windows, testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

// The automatic window on lines of 60 traces from segyio: a seafloor at 100 ms, a layer 20 ms below it and
// a weak deepest reflector (five times the noise) at 50, 150 or 400 ms below the seafloor. The window ends
// 100 ms below the seafloor pick, or, where the deepest echo lies further down, 20 ms (and the smoothing's
// half width) below the end of its wavelet.
struct Reflector {
    const char* name;
    int belowMs;
    double bottomMs;
};

void PrintTo(const Reflector& r, std::ostream* os) {
    *os << r.name;
}

class AutomaticWindow : public testing::TestWithParam<Reflector> {};

TEST_P(AutomaticWindow, EndsBelowTheDeepestReflector) {
    const Reflector& r = GetParam();
    fixture::TempDir dir;
    const fs::path sgy =
        makeSegy(dir / "r.sgy", {"--traces", "60", "--samples", "2000", "--dt", "500", "--spike-ms", "100",
                                 "--wavelet", "0.5,1,-1,-0.5,0.2", "--reflectors",
                                 "20:0.3," + std::to_string(r.belowMs) + ":0.05", "--noise", "0.01"});
    fixture::Result result;
    const Picture picture = render(sgy, dir / "r.png", {}, &result);
    double top = 0, bottom = 0;
    const std::size_t at = result.out.find("; ");
    ASSERT_NE(at, std::string::npos) << result.out;
    ASSERT_EQ(std::sscanf(result.out.c_str() + at, "; %lf to %lf ms", &top, &bottom), 2) << result.out;
    EXPECT_EQ(top, 0);
    EXPECT_NEAR(bottom, r.bottomMs, 2) << result.out;
    EXPECT_EQ(picture.rows(), std::lround(bottom / 0.5));
}

INSTANTIATE_TEST_SUITE_P(Lines, AutomaticWindow,
                         testing::Values(Reflector{"reflector_50_ms_down", 50, 200.5},
                                         Reflector{"reflector_150_ms_down", 150, 252.5 + 1 + 20},
                                         Reflector{"reflector_400_ms_down", 400, 502.5 + 1 + 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Width, MoreTracesThanColumnsKeepTheSeafloor) {
    fixture::TempDir dir;
    std::vector<std::string> args = kSynth;
    args[1] = "250";
    const fs::path sgy = convert(dir, args, {});
    const Picture picture =
        render(sgy, dir / "look.png", {"--clip", "100", "--width", "100", "--window", "all"});
    EXPECT_EQ(picture.columns(), 100);
    ASSERT_EQ(picture.rows(), kLateStartRow + 2048);
    for (int column = 0; column < 100; ++column)
        EXPECT_EQ(picture.darkestRow(column), kSeafloorRow) << "column " << column;
}

// Three kilometres over the 300 columns: ticks labelled 0, 1 and 2 at columns 0, 100 and 200, give or take
// `columns`.
void expectKilometreTicks(const Picture& picture, int columns) {
    const std::vector<int> kmTicks = ticks(picture, kDistanceRow);
    ASSERT_EQ(kmTicks.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(kmTicks[static_cast<std::size_t>(k)], 100 * k, columns);
        EXPECT_TRUE(labelAt(picture, kmTicks[static_cast<std::size_t>(k)], kDistanceRow, std::to_string(k)));
    }
}

// The axes along the top, on a straight track along the equator at 10 m and half a second a ping: trace
// numbers, time of day and kilometres under every tick read back from the image.
TEST(Axes, TraceNumbersTimesAndDistanceStandAtTheirColumns) {
    fixture::TempDir dir;
    const fs::path sgy =
        convert(dir,
                {"--frames", "300", "--ping-ms", "500", "--time", "08:30:05.000", "--lat", "0", "--lon", "0",
                 "--heading", "90", "--speed", std::to_string(10 / 0.5 * 3600 / 1852), "--delays", "0.1"},
                {});
    const Picture picture = render(sgy, dir / "look.png", {});
    ASSERT_EQ(picture.columns(), 300);

    const std::vector<int> traceTicks = ticks(picture, kTraceRow);
    EXPECT_GE(traceTicks.size(), 3u);
    for (const int c : traceTicks)
        EXPECT_TRUE(labelAt(picture, c, kTraceRow, std::to_string(c + 1))) << "trace tick at column " << c;

    const std::vector<int> timeTicks = ticks(picture, kTimeRow);
    EXPECT_GE(timeTicks.size(), 2u);
    for (const int c : timeTicks) {
        const int s = 8 * 3600 + 30 * 60 + 5 + c / 2;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        EXPECT_TRUE(labelAt(picture, c, kTimeRow, clock)) << "time tick at column " << c << ", " << clock;
        if (c > 0) {
            EXPECT_EQ(s % 60, 0) << "column " << c; // on whole minutes
        }
    }

    // 3 km in 300 columns: a tick every kilometre, the whole numbers rounded as sf11synth moves the ship.
    expectKilometreTicks(picture, 2);
}

// The coordinates' unit and scalar: 10 m a trace in every case but the last, whose unit is not known.
struct Geometry {
    const char* name;
    std::vector<std::string> options;
    bool distance;
};

void PrintTo(const Geometry& g, std::ostream* os) {
    *os << g.name;
}

const double kArcsecAtEquatorM = 6371008.8 * 3.14159265358979323846 / 180 / 3600;
const Geometry kGeometries[] = {
    {"metres_divided", {"--counit", "1", "--scalco", "-10", "--sx", "5000,100"}, true},
    {"metres_multiplied", {"--counit", "1", "--scalco", "10", "--sy", "700,1"}, true},
    {"arcseconds_hundredths",
     {"--counit", "2", "--scalco", "-100", "--sx", "100000," + std::to_string(1000 / kArcsecAtEquatorM)},
     true},
    {"arcseconds_thousandths",
     {"--counit", "2", "--scalco", "-1000", "--sx", "1000000," + std::to_string(10000 / kArcsecAtEquatorM)},
     true},
    {"unknown_unit", {"--counit", "0", "--sx", "5000,100"}, false},
};

class Geometries : public testing::TestWithParam<Geometry> {};

TEST_P(Geometries, KilometreTicksFollowTheCoordinates) {
    const Geometry& g = GetParam();
    fixture::TempDir dir;
    std::vector<std::string> options{"--traces", "300", "--samples", "50", "--spike-ms", "10"};
    options.insert(options.end(), g.options.begin(), g.options.end());
    const Picture picture = render(makeSegy(dir / "g.sgy", options), dir / "g.png", {});
    EXPECT_EQ(textAt(picture, 4, kDistanceRow, "km"), g.distance);
    if (g.distance)
        expectKilometreTicks(picture, 1);
    else
        EXPECT_TRUE(ticks(picture, kDistanceRow).empty());
}

INSTANTIATE_TEST_SUITE_P(Units, Geometries, testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

// A reflector dipping one sample a trace, wavelet +1 then -0.5, four traces a column: the column keeps the
// peak of each of its traces, four full-black rows. A mean of the four would leave one row at a quarter of
// the peak and three at an eighth.
TEST(Decimation, ADippingReflectorKeepsItsPeakInEveryColumn) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "dip.sgy", {"--traces", "400", "--samples", "600", "--spike-ms",
                                                    "100", "--dip-ms", "1", "--wavelet", "1,-0.5"});
    const Picture all = render(sgy, dir / "all.png", {"--clip", "100", "--window", "all"});
    const Picture decimated =
        render(sgy, dir / "decimated.png", {"--clip", "100", "--window", "all", "--width", "100"});
    ASSERT_EQ(all.columns(), 400);
    ASSERT_EQ(decimated.columns(), 100);
    ASSERT_EQ(decimated.rows(), 600);
    for (int c = 0; c < 100; ++c) {
        int black = 0;
        for (int row = 0; row < decimated.rows(); ++row)
            black += decimated.plot(c, row) == 0;
        EXPECT_EQ(black, 4) << "column " << c;
        EXPECT_EQ(decimated.darkestRow(c), 100 + 4 * c) << "column " << c;
        EXPECT_EQ(all.darkestRow(4 * c + 3), 100 + 4 * c + 3) << "column " << 4 * c + 3;
    }
}

// The colour of a positive peak, of a trough (or, in an envelope, half the peak) and of zero.
struct Colours {
    const char* name;
    std::string wavelet;
    std::string cmap;
    Rgb peak, second, zero;
    bool greyFile;
};

void PrintTo(const Colours& c, std::ostream* os) {
    *os << c.name;
}

const Colours kColours[] = {
    {"grey_signed", "1,0,0,0,0,0,0,0,0,0,-1", "grey", kBlack, kWhite, grey(128), true},
    {"seismic_signed", "1,0,0,0,0,0,0,0,0,0,-1", "seismic", {128, 0, 0}, {0, 0, 77}, kWhite, false},
    {"grey_envelope", "1,0,0,0,0,0,0,0,0,0,0.5", "grey", kBlack, grey(128), kWhite, true},
    {"seismic_envelope", "1,0,0,0,0,0,0,0,0,0,0.5", "seismic", {128, 0, 0}, {255, 0, 0}, kWhite, false},
};

class ColourMaps : public testing::TestWithParam<Colours> {};

TEST_P(ColourMaps, PeakTroughAndZero) {
    const Colours& c = GetParam();
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "c.sgy", {"--spike-ms", "30", "--wavelet", c.wavelet});
    const Picture picture =
        render(sgy, dir / "c.png", {"--clip", "100", "--window", "all", "--cmap", c.cmap});
    EXPECT_EQ(picture.greyFile, c.greyFile);
    for (int column = 0; column < 10; ++column) {
        EXPECT_EQ(picture.plotColour(column, 30), c.peak) << column;
        EXPECT_EQ(picture.plotColour(column, 40), c.second) << column;
        EXPECT_EQ(picture.plotColour(column, 70), c.zero) << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, ColourMaps, testing::ValuesIn(kColours),
                         [](const auto& info) { return std::string(info.param.name); });

// The spread of grey over a band of rows of the plot.
double greySpread(const Picture& picture, int columns, int fromRow, int toRow) {
    double sum = 0, squares = 0, n = 0;
    for (int column = 0; column < columns; ++column)
        for (int row = fromRow; row < toRow; ++row) {
            const double level = picture.plot(column, row);
            sum += level;
            squares += level * level;
            ++n;
        }
    return std::sqrt(squares / n - (sum / n) * (sum / n));
}

// Far below the echoes the recording holds only weak noise: clipped at the seafloor's amplitude it is a flat
// grey, and an automatic gain control brings it up to a visible texture.
TEST(Agc, BringsUpTheWeakPartOfTheSection) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, kSynth, {"-pad"});
    const Picture plain = render(sgy, dir / "plain.png", {"--clip", "100", "--window", "all"});
    const Picture agc = render(sgy, dir / "agc.png", {"--clip", "100", "--agc", "20", "--window", "all"});
    ASSERT_EQ(agc.width, plain.width);
    ASSERT_EQ(agc.height, plain.height);
    // From 0.4 s on, well below the seafloor and its reflectors, to the end of the traces.
    const int from = static_cast<int>(std::lround((0.4 - kDelays[0]) * kFrequency)), to = 2048;
    EXPECT_LT(greySpread(plain, kFrames, from, to), 2.0);
    EXPECT_GT(greySpread(agc, kFrames, from, to), 4.0);
}

// With a clip at the P-th percentile of |amplitude|, about (100 - P) % of the plot is full black or white.
TEST(Clip, ThePercentileSetsTheShareOfSaturatedPixels) {
    fixture::TempDir dir;
    std::vector<std::string> args = kSynth;
    args[3] = "0.100"; // one delay: no blank part in the plot
    const fs::path sgy = convert(dir, args, {});
    for (const double percent : {90.0, 98.0}) {
        const Picture picture =
            render(sgy, dir / "clip.png", {"--clip", std::to_string(percent), "--window", "all"});
        double saturated = 0;
        for (int column = 0; column < kFrames; ++column)
            for (int row = 0; row < 2048; ++row)
                saturated += picture.plot(column, row) == 0 || picture.plot(column, row) == 255;
        const double share = 100 * saturated / (kFrames * 2048.0);
        EXPECT_GE(share, 100 - percent) << percent;
        EXPECT_LE(share, 100 - percent + 1) << percent;
    }
}

// The clip level comes from the window's samples, not from the cells of the image: the same at every size.
TEST(Clip, TheSameLevelAtEveryImageSize) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, kSynth, {});
    std::vector<std::string> levels;
    for (const std::vector<std::string>& size :
         {std::vector<std::string>{}, {"--height", "300"}, {"--width", "7"}, {"--height", "5000"}}) {
        fixture::Result result;
        render(sgy, dir / "clip.png", size, &result);
        const std::size_t at = result.out.find("clip 98% = ");
        ASSERT_NE(at, std::string::npos) << result.out;
        levels.push_back(result.out.substr(at));
    }
    for (const std::string& level : levels)
        EXPECT_EQ(level, levels[0]);
}

// `sf11segy -pad` lengthens the traces by the delays' spread: 2048 samples at 40 kHz, delays 0 and 0.9488 s
// give 40,000 samples, a count that a reader taking it for a signed 16-bit number refuses. (The binary header
// of sf11segy gives 417 us whatever the frequency; the rows count samples.)
TEST(Samples, FortyThousandSamplesATrace) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir,
                                 {"--frames", "4", "--frequency", "40000", "--delays", "0.000,0.9488",
                                  "--seafloor", "0.020", "--speed", "0"},
                                 {"-pad"});
    const fixture::Bytes bytes = fixture::readFile(sgy);
    ASSERT_GT(bytes.size(), 3600u);
    ASSERT_EQ(bytes[3220] | bytes[3221] << 8, 40000); // little-endian
    fixture::Result result;
    const Picture all = render(sgy, dir / "all.png", {"--window", "all", "--clip", "100"}, &result);
    EXPECT_NE(result.out.find(" 40000 samples at 417 us"), std::string::npos) << result.out;
    // 40,000 samples in 4000 rows of 10; the seafloor at sample 800 of the two traces that start at 0.
    ASSERT_EQ(all.rows(), 4000);
    EXPECT_EQ(all.darkestRow(0), 80);
    EXPECT_EQ(all.darkestRow(2), 80);
    // The automatic window: down past the deepest echo the traces hold, the reflector 25 ms below the
    // seafloor (1000 samples at 40 kHz, at sample 1800; the one 50 ms down lies beyond the 2048 samples), and
    // its margin of 20 ms (48 samples of 417 us): further than 100 ms (240 samples) below the seafloor.
    const Picture window = render(sgy, dir / "window.png", {"--clip", "100"});
    EXPECT_NEAR(window.rows(), 1800 + 48, 8);
    EXPECT_EQ(window.darkestRow(0), 800);
}

// The PNG text chunks as a catalogue reads them: each chunk's CRC checked, keyword and text.
std::map<std::string, std::string> pngTexts(const fs::path& png) {
    const std::string bytes = fixture::readText(png);
    std::map<std::string, std::string> texts;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
        };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (at + 12 + length > bytes.size()) break;
        const std::string type = bytes.substr(at + 4, 4), data = bytes.substr(at + 8, length);
        const std::size_t c = at + 8 + length;
        const std::uint32_t crc = byte(c) << 24 | byte(c + 1) << 16 | byte(c + 2) << 8 | byte(c + 3);
        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4)) << type;
        if (type == "tEXt") texts[data.substr(0, data.find('\0'))] = data.substr(data.find('\0') + 1);
        at = c + 4;
    }
    return texts;
}

// The image says in text what it shows: its SEG-Y file, its window and clip as the console line gives them,
// its colour scale, and the colour of the cells without a sample.
TEST(Text, ThePngCarriesWhatItShows) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "a.sgy", {"--delays", "0,20", "--samples", "100"});
    for (const std::string cmap : {"grey", "seismic"}) {
        fixture::Result result;
        render(sgy, dir / "a.png", {"--cmap", cmap, "--clip", "99"}, &result);
        const std::map<std::string, std::string> texts = pngTexts(dir / "a.png");
        EXPECT_EQ(texts.size(), 5u);
        EXPECT_EQ(texts.at("Source"), "a.sgy");
        EXPECT_EQ(texts.at("Window"), "0-120 ms");
        EXPECT_NE(result.out.find("; 0 to 120 ms;"), std::string::npos) << result.out;
        const std::string clip = texts.at("Clip");
        EXPECT_NE(result.out.find("clip 99% = " + clip.substr(0, clip.find(' ')) + "\n"), std::string::npos)
            << clip << " / " << result.out;
        EXPECT_EQ(clip.substr(clip.find(' ')), " at 99%");
        EXPECT_EQ(texts.at("Colour scale").rfind(cmap, 0), 0u) << texts.at("Colour scale");
        EXPECT_EQ(texts.at("No data"), cmap == "grey" ? "#CCE5FF" : "#D2D2D2");
    }
}

// Where a trace has no sample (above its delay in a file not aligned with -pad) the cells take a colour
// that no amplitude takes: not in the colour bar, nowhere else in the image.
TEST(NoData, IsAColourThatNoAmplitudeTakes) {
    fixture::TempDir dir;
    // Every other trace starts 30 ms later; a spike and its trough in each, and a negative sample.
    const fs::path sgy = makeSegy(dir / "n.sgy", {"--traces", "20", "--samples", "100", "--delays", "0,30",
                                                  "--spike-ms", "60", "--wavelet", "1,-1,0.5,-0.25"});
    for (const std::string cmap : {"grey", "seismic"}) {
        const Picture picture = render(sgy, dir / "n.png", {"--cmap", cmap, "--window", "all"});
        const Rgb noData = cmap == "grey" ? kNoDataGrey : Rgb{210, 210, 210};
        ASSERT_EQ(picture.rows(), 130);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const int column = x - kLeft, row = y - kTop;
                const bool cell = column >= 0 && column < 20 && row >= 0 && row < 130;
                // No data above the late traces' start (0 to 30 ms) and below the early traces' end (100 ms
                // on).
                const bool empty = cell && (column % 2 == 1 ? row < 30 : row >= 100);
                ASSERT_EQ(picture.at(x, y) == noData, empty) << cmap << " at " << x << "," << y;
            }
    }
}

// ---- SEG-Y files written by segyio
// --------------------------------------------------------------------------

struct Foreign {
    const char* name;
    std::string endian, format;
    int traces, samples, intervalUs;
    std::vector<int> delaysMs;
    int spikeMs;
};

void PrintTo(const Foreign& f, std::ostream* os) {
    *os << f.name;
}

const Foreign kForeign[] = {
    {"ibm_big", "big", "1", 30, 1000, 2000, {0, 100}, 600},
    {"ieee_little", "little", "5", 30, 1000, 2000, {40, 0, 20}, 700},
    {"ieee_big_long", "big", "5", 10, 9000, 1000, {0}, 6000},
};

class Foreigners : public testing::TestWithParam<Foreign> {};

TEST_P(Foreigners, SpikeLiesAtTheRowOfItsTime) {
    const Foreign& f = GetParam();
    fixture::TempDir dir;
    std::string delays;
    for (const int d : f.delaysMs)
        delays += (delays.empty() ? "" : ",") + std::to_string(d);
    const fs::path sgy =
        makeSegy(dir / "foreign.sgy",
                 {"--endian", f.endian, "--format", f.format, "--traces", std::to_string(f.traces),
                  "--samples", std::to_string(f.samples), "--dt", std::to_string(f.intervalUs), "--delays",
                  delays, "--spike-ms", std::to_string(f.spikeMs)});
    const Picture picture = render(sgy, dir / "look.png", {"--clip", "100", "--window", "all"});

    const int firstMs = *std::min_element(f.delaysMs.begin(), f.delaysMs.end());
    const int lastMs = *std::max_element(f.delaysMs.begin(), f.delaysMs.end());
    const int span = (lastMs - firstMs) * 1000 / f.intervalUs + f.samples; // in samples
    const int perRow = (span + kMaxRows - 1) / kMaxRows;
    const int rows = (span + perRow - 1) / perRow;
    EXPECT_EQ(picture.columns(), f.traces);
    ASSERT_EQ(picture.rows(), rows);
    const int spikeRow = (f.spikeMs - firstMs) * 1000 / f.intervalUs / perRow;
    for (int column = 0; column < f.traces; ++column) {
        EXPECT_EQ(picture.darkestRow(column), spikeRow) << "column " << column;
        EXPECT_EQ(picture.plot(column, spikeRow), 0) << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Foreigners, testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals
// -----------------------------------------------------------------------------------------------

// Expects a refusal with `status` and one line naming `named`, and nothing new in `dir`: no image, not even a
// partial one.
void expectRefused(const fixture::Result& result, int status, const fs::path& named, const fs::path& dir,
                   const std::vector<std::string>& before) {
    EXPECT_EQ(result.status, status) << result.err;
    EXPECT_EQ(result.err.rfind("sf11look: " + named.string() + ": ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(namesIn(dir), before);
}

struct NotSegy {
    const char* name;
    std::function<void(const fs::path&)> make;
};

void PrintTo(const NotSegy& n, std::ostream* os) {
    *os << n.name;
}

const NotSegy kNotSegy[] = {
    {"recording",
     [](const fs::path& path) {
         ASSERT_EQ(run(SF11SYNTH_EXE, {"--frames", "3", path.string()}).status, 0);
     }},
    {"text",
     [](const fs::path& path) {
         std::string text;
         for (int i = 0; i < 500; ++i)
             text += "not seismic data\n";
         fixture::writeFile(path, fixture::Bytes(text.begin(), text.end()));
     }},
    {"empty", [](const fs::path& path) { fixture::writeFile(path, {}); }},
    {"zeros", [](const fs::path& path) { fixture::writeFile(path, fixture::Bytes(3600 + 8432)); }},
    {"headers_cut_short",
     [](const fs::path& path) {
         fixture::TempDir work;
         fixture::Bytes bytes = fixture::readFile(convert(work, {"--frames", "3"}, {}));
         bytes.resize(3000);
         fixture::writeFile(path, bytes);
     }},
    {"directory", [](const fs::path& path) { fs::create_directory(path); }},
};

class NotSegyFiles : public testing::TestWithParam<NotSegy> {};

TEST_P(NotSegyFiles, AreRefusedWithStatus2AndNoImage) {
    fixture::TempDir dir;
    const fs::path input = dir / "input.sgy";
    GetParam().make(input);
    const std::vector<std::string> before = namesIn(dir.path());
    expectRefused(look({input.string(), "-o", (dir / "look.png").string()}), 2, input, dir.path(), before);
    expectRefused(look({input.string()}), 2, input, dir.path(), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotSegyFiles, testing::ValuesIn(kNotSegy),
                         [](const auto& info) { return std::string(info.param.name); });

// A file whose size gives more traces than an int counts (here 2^31 traces of one sample, sparse): refused
// before segyio is asked to count them.
TEST(Limits, MoreTracesThanSegyioCountsAreRefused) {
    fixture::TempDir dir;
    const fs::path input = dir / "huge.sgy";
    fixture::Bytes headers(3600, 0);
    headers[3216] = 0x03, headers[3217] = 0xE8; // 1000 us, big-endian
    headers[3221] = 1;                          // one sample
    headers[3225] = 5;                          // IEEE
    fixture::writeFile(input, headers);
    std::error_code code;
    fs::resize_file(input, 3600 + 244 * (static_cast<std::uintmax_t>(INT_MAX) + 1), code);
    if (code) GTEST_SKIP() << "no sparse file of 524 GB here: " << code.message();
    const std::vector<std::string> before = namesIn(dir.path());
    const fixture::Result result = look({input.string()});
    expectRefused(result, 2, input, dir.path(), before);
    EXPECT_NE(result.err.find("2147483648 traces"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("segyio"), std::string::npos) << result.err;
}

// More memory than the process may have: one line and status 1, no image.
TEST(Limits, OutOfMemoryIsToldAndEndsWithStatus1) {
    if (fixture::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "wide.sgy", {"--traces", "1200", "--samples", "10"});
    const std::vector<std::string> before = namesIn(dir.path());
    // 1200 columns of 100,000 rows: half a gigabyte of cells alone, in 300 MB of address space.
    const fixture::Result result =
        lookInShell("ulimit -v 300000", {sgy.string(), "--height", "100000", "--window", "all"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "sf11look: out of memory\n");
    EXPECT_EQ(namesIn(dir.path()), before);
}

TEST(Endian, AForcedByteOrderMustFitTheFile) {
    fixture::TempDir dir;
    const fs::path little = convert(dir, kSynth, {});
    const std::vector<std::string> before = namesIn(dir.path());
    expectRefused(look({little.string(), "--endian", "big", "-o", (dir / "look.png").string()}), 2, little,
                  dir.path(), before);
    const fixture::Result fits =
        look({little.string(), "--endian", "little", "-o", (dir / "look.png").string()});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(readPng(dir / "look.png").has_value());
}

// ---- Command line
// -------------------------------------------------------------------------------------------

struct Usage {
    const char* name;
    std::vector<std::string> args; // "F" stands for a SEG-Y file, "G" for a second one
    std::string says;              // part of the one line on standard error
};

void PrintTo(const Usage& u, std::ostream* os) {
    *os << u.name;
}

const Usage kUsages[] = {
    {"nothing", {}, "no SEG-Y file given"},
    {"unknown_option", {"F", "--bogus", "1"}, "unknown option '--bogus'"},
    {"unknown_option_last", {"F", "--bogus"}, "unknown option '--bogus'"},
    {"output_for_two_files", {"F", "G", "-o", "x.png"}, "-o names the image of one SEG-Y file"},
    {"missing_value", {"F", "-o"}, "-o needs a value"},
    {"clip_0", {"--clip", "0", "F"}, "--clip"},
    {"clip_101", {"--clip", "101", "F"}, "--clip"},
    {"clip_text", {"--clip", "x", "F"}, "--clip"},
    {"width_0", {"--width", "0", "F"}, "--width"},
    {"height_0", {"--height", "0", "F"}, "--height"},
    {"endian", {"--endian", "middle", "F"}, "--endian"},
    {"agc", {"--agc", "-5", "F"}, "--agc"},
    {"window", {"--window", "some", "F"}, "--window"},
    {"cmap", {"--cmap", "rainbow", "F"}, "--cmap"},
    {"tmin_text", {"--tmin", "soon", "F"}, "--tmin"},
    {"tmin_after_tmax", {"--tmin", "200", "--tmax", "100", "F"}, "--tmin must be less than --tmax"},
    {"image_over_its_file", {"F", "-o", "F"}, "the image would replace the SEG-Y file"},
};

class UsageErrors : public testing::TestWithParam<Usage> {};

TEST_P(UsageErrors, ExitWithStatus2AndWriteNothing) {
    static fixture::TempDir dir;
    static const fs::path sgy = convert(dir, {"--frames", "2"}, {});
    static const fs::path second = [] {
        fs::copy_file(sgy, dir / "out" / "second.sgy", fs::copy_options::overwrite_existing);
        return dir / "out" / "second.sgy";
    }();
    const std::uintmax_t size = fs::file_size(sgy);
    const std::vector<std::string> before = namesIn(dir / "out");
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args)
        arg = arg == "F" ? sgy.string() : arg == "G" ? second.string() : arg;
    const fixture::Result result = look(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    EXPECT_EQ(namesIn(dir / "out"), before);
    EXPECT_EQ(fs::file_size(sgy), size);
}

INSTANTIATE_TEST_SUITE_P(Lines, UsageErrors, testing::ValuesIn(kUsages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Version, PrintsTheProgramAndItsVersion) {
    const fixture::Result result = look({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "sf11look " SF11_VERSION "\n");
    EXPECT_EQ(result.err, "");
}

// ---- Images written
// -----------------------------------------------------------------------------------------

TEST(Output, DefaultImageIsBesideTheSegyFile) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, kSynth, {});
    const fixture::Result result = look({sgy.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::optional<Picture> picture = readPng(dir / "out" / "line_F3.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->columns(), kFrames);
    // The image is anyone's to read who may read the folder, as a file created there would be.
    EXPECT_EQ(fs::status(dir / "out" / "line_F3.png").permissions() & fs::perms::others_read,
              fs::perms::others_read);
}

TEST(Output, SeveralFilesEachGetTheirImageAndOneBadFileStopsNoOther) {
    fixture::TempDir dir;
    const fs::path a = makeSegy(dir / "a.sgy", {}), b = makeSegy(dir / "b.sgy", {"--traces", "7"});
    fixture::writeFile(dir / "bad.sgy", fixture::Bytes(100));
    const fixture::Result result = look({a.string(), (dir / "bad.sgy").string(), b.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(fixture::linesOf(result.out).size(), 2u) << result.out;
    EXPECT_EQ(result.err.rfind("sf11look: " + (dir / "bad.sgy").string() + ": ", 0), 0u) << result.err;
    ASSERT_TRUE(readPng(dir / "a.png").has_value());
    ASSERT_TRUE(readPng(dir / "b.png").has_value());
    EXPECT_EQ(readPng(dir / "b.png")->columns(), 7);
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

TEST(Output, DevNullIsWrittenThroughNotReplaced) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "a.sgy", {});
    const fixture::Result result = look({sgy.string(), "-o", "/dev/null"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.sgy"});
}

TEST(Output, AFifoIsWrittenThroughToItsReader) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "a.sgy", {});
    const fs::path fifo = dir / "image.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), {});
    });
    const fixture::Result result = look({sgy.string(), "-o", fifo.string()});
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(isPng(received));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.sgy", "image.png"}));
}

// A link at the image's name, given with -o or not, is replaced by the image: the file it leads to keeps
// its bytes (here another SEG-Y file of the same call, as `ln -s b.sgy a.png` makes it), a dangling link's
// target is not created.
TEST(Output, ALinkAtTheImageNameIsReplacedNeverWrittenThrough) {
    for (const bool named : {false, true})
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(named ? "-o" : "derived name") + (dangling ? ", dangling" : ""));
            fixture::TempDir dir;
            const fs::path a = makeSegy(dir / "a.sgy", {}), b = makeSegy(dir / "b.sgy", {});
            const fixture::Bytes bBefore = fixture::readFile(b);
            fs::create_symlink(dangling ? "images/old.png" : "b.sgy", dir / "a.png");
            const fixture::Result result = named ? look({a.string(), "-o", (dir / "a.png").string()})
                                                 : look({a.string(), b.string()});
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "a.png")));
            EXPECT_TRUE(isPng(fixture::readText(dir / "a.png")));
            EXPECT_TRUE(fixture::readFile(b) == bBefore) << "the file behind the link was written";
            EXPECT_FALSE(fs::exists(dir / "images"));
        }
}

// An image never replaces a file given as input in the same call.
TEST(Output, NoImageReplacesAnInputOfTheCall) {
    fixture::TempDir dir;
    const fs::path a = makeSegy(dir / "a.sgy", {});
    fs::create_hard_link(a, dir / "a.png");
    const fixture::Bytes before = fixture::readFile(a);
    const fixture::Result result = look({a.string()});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("the image would replace the SEG-Y file"), std::string::npos) << result.err;
    EXPECT_TRUE(fixture::readFile(a) == before);
}

// A SEG-Y file whose last trace is cut short: its whole traces are drawn, as sf11info counts them, and a line
// on standard error says so.
TEST(Output, ALastTraceCutShortIsLeftOutAndTold) {
    fixture::TempDir dir, work;
    fixture::Bytes bytes = fixture::readFile(convert(work, {"--frames", "3"}, {}));
    bytes.resize(bytes.size() - 100);
    fixture::writeFile(dir / "cut.sgy", bytes);
    const fixture::Result result = look({(dir / "cut.sgy").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(": 2 traces,"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("its last trace is cut short"), std::string::npos) << result.err;
    EXPECT_TRUE(isPng(fixture::readText(dir / "cut.png")));
}

TEST(Output, ADirectoryIsNoImage) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "a.sgy", {});
    fs::create_directory(dir / "a.png");
    const std::vector<std::string> before = namesIn(dir.path());
    expectRefused(look({sgy.string()}), 1, dir / "a.png", dir.path(), before);
    EXPECT_TRUE(fs::is_directory(dir / "a.png"));
}

// A write that fails (a file size limit of 512 bytes) leaves the image that stood at the name as it was,
// and nothing else.
TEST(Output, AFailedWriteLeavesNoPartOfTheImage) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "a.sgy", {});
    const fixture::Bytes old{'o', 'l', 'd'};
    fixture::writeFile(dir / "a.png", old);
    const std::vector<std::string> before = namesIn(dir.path());
    expectRefused(lookInShell("ulimit -f 1", {sgy.string()}), 1, dir / "a.png", dir.path(), before);
    EXPECT_EQ(fixture::readFile(dir / "a.png"), old);
}

// A name with control characters never splits a console line: its summary line and its error line show
// them escaped, as the other tools do.
TEST(Output, ControlCharactersInNamesAreEscapedOnTheConsole) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "two\nlines.sgy", {});
    const fixture::Result drawn = look({sgy.string()});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.out.rfind((dir / "two\\nlines.png").string() + ": 10 traces, ", 0), 0u) << drawn.out;
    EXPECT_EQ(fixture::linesOf(drawn.out).size(), 1u) << drawn.out;
    const fixture::Result missing = look({(dir / "gone\t.sgy").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "sf11look: " + (dir / "gone\\t.sgy").string() + ": No such file or directory\n");
}

// A console that cannot be written: the image is whole, the status says that the run did not go well.
TEST(Output, AFullConsoleGivesStatus1) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "a.sgy", {});
    const fixture::Result drawn = lookInShell("exec >/dev/full", {sgy.string()});
    EXPECT_EQ(drawn.status, 1);
    EXPECT_NE(drawn.err.find("sf11look: standard output: "), std::string::npos) << drawn.err;
    EXPECT_TRUE(readPng(dir / "a.png").has_value());
    const fixture::Result version = lookInShell("exec >/dev/full", {"--version"});
    EXPECT_EQ(version.status, 1);
}

} // namespace
