// sf11look on SEG-Y files converted by sf11segy from sf11synth recordings, in every output mode, and on files
// that segyio itself wrote. The images are read back with libpng; where the seafloor must appear follows
// from the times sf11synth was asked to write.
#include "support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The margins of the image around the plot, as sf11look's manual gives them.
constexpr int kLeft = 48, kTop = 36, kRight = 8, kBottom = 8;
// The row limit of the manual: longer spans put several samples into one row.
constexpr int kMaxRows = 4000;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;

    std::uint8_t at(int x, int y) const {
        return grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)];
    }
    // The plot's own pixels, counted from the plot's top left corner.
    std::uint8_t plot(int column, int row) const { return at(kLeft + column, kTop + row); }
    // The plot row of the darkest pixel of a column.
    int darkestRow(int column, int rows) const {
        int best = 0;
        for (int row = 1; row < rows; ++row)
            if (plot(column, row) < plot(column, best)) best = row;
        return best;
    }
};

// Reads an 8-bit grey PNG; nullopt when it is none.
std::optional<Picture> readPng(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    if (image.format != PNG_FORMAT_GRAY) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height),
                    std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.grey.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

fixture::Result run(const char* program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return fixture::run(args);
}

fixture::Result look(const std::vector<std::string>& args) {
    return run(SF11LOOK_EXE, args);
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

// Renders `sgy` into `png` with `options`, and reads the image back.
Picture render(const fs::path& sgy, const fs::path& png, std::vector<std::string> options) {
    options.insert(options.begin(), {sgy.string(), "-o", png.string()});
    const fixture::Result result = look(options);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::optional<Picture> picture = readPng(png);
    EXPECT_TRUE(picture.has_value()) << png;
    return picture.value_or(Picture{});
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
    const Picture picture = render(sgy, dir / "look.png", {"--clip", "100"});

    const int rows = mode.pad ? 2048 + kPadPoints : kLateStartRow + 2048;
    EXPECT_EQ(picture.width, kLeft + kFrames + kRight);
    ASSERT_EQ(picture.height, kTop + rows + kBottom);
    for (int column = 0; column < kFrames; ++column)
        EXPECT_EQ(picture.darkestRow(column, rows), kSeafloorRow) << "column " << column;

    // Above the start of a late trace: blank when unaligned, the zeros of the padding (mid grey) with -pad.
    // The early traces have noise there.
    const int above = kLateStartRow / 2;
    EXPECT_EQ(picture.plot(1, above), mode.pad ? 128 : 255);
    EXPECT_NE(picture.plot(0, above), 255);
}

INSTANTIATE_TEST_SUITE_P(Conversions, Modes, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Width, MoreTracesThanColumnsAreAveragedIntoTheWidth) {
    fixture::TempDir dir;
    std::vector<std::string> args = kSynth;
    args[1] = "250";
    const fs::path sgy = convert(dir, args, {});
    const Picture picture = render(sgy, dir / "look.png", {"--clip", "100", "--width", "100"});
    const int rows = kLateStartRow + 2048;
    EXPECT_EQ(picture.width, kLeft + 100 + kRight);
    ASSERT_EQ(picture.height, kTop + rows + kBottom);
    for (int column = 0; column < 100; ++column)
        EXPECT_EQ(picture.darkestRow(column, rows), kSeafloorRow) << "column " << column;
}

// The spread of grey over a band of rows of the plot.
double greySpread(const Picture& picture, int columns, int fromRow, int toRow) {
    double sum = 0, squares = 0, n = 0;
    for (int column = 0; column < columns; ++column)
        for (int row = fromRow; row < toRow; ++row) {
            const double grey = picture.plot(column, row);
            sum += grey;
            squares += grey * grey;
            ++n;
        }
    return std::sqrt(squares / n - (sum / n) * (sum / n));
}

// Far below the echoes the recording holds only weak noise: clipped at the seafloor's amplitude it is a flat
// grey, and an automatic gain control brings it up to a visible texture.
TEST(Agc, BringsUpTheWeakPartOfTheSection) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, kSynth, {"-pad"});
    const Picture plain = render(sgy, dir / "plain.png", {"--clip", "100"});
    const Picture agc = render(sgy, dir / "agc.png", {"--clip", "100", "--agc", "20"});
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
        const Picture picture = render(sgy, dir / "clip.png", {"--clip", std::to_string(percent)});
        double saturated = 0;
        for (int column = 0; column < kFrames; ++column)
            for (int row = 0; row < 2048; ++row)
                saturated += picture.plot(column, row) == 0 || picture.plot(column, row) == 255;
        const double share = 100 * saturated / (kFrames * 2048.0);
        EXPECT_GE(share, 100 - percent) << percent;
        EXPECT_LE(share, 100 - percent + 1) << percent;
    }
}

TEST(Output, DefaultImageIsBesideTheSegyFile) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, kSynth, {});
    const fixture::Result result = look({sgy.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::optional<Picture> picture = readPng(dir / "out" / "line_F3.png");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, kLeft + kFrames + kRight);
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
    const fs::path sgy = dir / "foreign.sgy";
    std::string delays;
    for (const int d : f.delaysMs)
        delays += (delays.empty() ? "" : ",") + std::to_string(d);
    const fixture::Result made =
        run(SYSTEM_PYTHON,
            {MAKE_SEGY, sgy.string(), f.endian, f.format, std::to_string(f.traces), std::to_string(f.samples),
             std::to_string(f.intervalUs), delays, std::to_string(f.spikeMs)});
    ASSERT_EQ(made.status, 0) << made.err;
    const Picture picture = render(sgy, dir / "look.png", {"--clip", "100"});

    const int firstMs = *std::min_element(f.delaysMs.begin(), f.delaysMs.end());
    const int lastMs = *std::max_element(f.delaysMs.begin(), f.delaysMs.end());
    const int span = (lastMs - firstMs) * 1000 / f.intervalUs + f.samples; // in samples
    const int perRow = (span + kMaxRows - 1) / kMaxRows;
    const int rows = (span + perRow - 1) / perRow;
    EXPECT_EQ(picture.width, kLeft + f.traces + kRight);
    ASSERT_EQ(picture.height, kTop + rows + kBottom);
    const int spikeRow = (f.spikeMs - firstMs) * 1000 / f.intervalUs / perRow;
    for (int column = 0; column < f.traces; ++column) {
        EXPECT_EQ(picture.darkestRow(column, rows), spikeRow) << "column " << column;
        EXPECT_EQ(picture.plot(column, spikeRow), 0) << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Foreigners, testing::ValuesIn(kForeign),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals
// -----------------------------------------------------------------------------------------------

std::vector<std::string> namesIn(const fixture::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Expects a refusal with status 2 and one line naming `named`, and nothing new in `dir`: no image, not even a
// partial one.
void expectRefused(const fixture::Result& result, const fs::path& named, const fixture::TempDir& dir,
                   const std::vector<std::string>& before) {
    EXPECT_EQ(result.status, 2) << result.err;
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
    {"truncated",
     [](const fs::path& path) {
         fixture::TempDir work;
         fixture::Bytes bytes = fixture::readFile(convert(work, {"--frames", "3"}, {}));
         bytes.resize(bytes.size() - 100);
         fixture::writeFile(path, bytes);
     }},
    {"directory", [](const fs::path& path) { fs::create_directory(path); }},
};

class NotSegyFiles : public testing::TestWithParam<NotSegy> {};

TEST_P(NotSegyFiles, AreRefusedWithStatus2AndNoImage) {
    fixture::TempDir dir;
    const fs::path input = dir / "input.sgy";
    GetParam().make(input);
    const std::vector<std::string> before = namesIn(dir);
    expectRefused(look({input.string(), "-o", (dir / "look.png").string()}), input, dir, before);
    expectRefused(look({input.string()}), input, dir, before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotSegyFiles, testing::ValuesIn(kNotSegy),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Endian, AForcedByteOrderMustFitTheFile) {
    fixture::TempDir dir;
    const fs::path little = convert(dir, kSynth, {});
    const std::vector<std::string> before = namesIn(dir);
    expectRefused(look({little.string(), "--endian", "big", "-o", (dir / "look.png").string()}), little, dir,
                  before);
    const fixture::Result fits =
        look({little.string(), "--endian", "little", "-o", (dir / "look.png").string()});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(readPng(dir / "look.png").has_value());
}

TEST(Usage, BadCommandLinesExitWithStatus2AndWriteNothing) {
    fixture::TempDir dir;
    const fs::path sgy = convert(dir, {"--frames", "2"}, {});
    const std::string f = sgy.string();
    const std::uintmax_t size = fs::file_size(sgy);
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--clip", "0", f},
        {"--clip", "101", f},
        {"--clip", "x", f},
        {"--width", "0", f},
        {"--endian", "middle", f},
        {"--agc", "-5", f},
        {"--bogus", "1", f},
        {f, f},
        {f, "-o"},
        {f, "-o", f}, // the image would replace the file it shows
    };
    for (const auto& args : cases) {
        const fixture::Result result = look(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(dir / "out" / "line_F3.png")) << testing::PrintToString(args);
        EXPECT_EQ(fs::file_size(sgy), size);
    }
}

} // namespace
