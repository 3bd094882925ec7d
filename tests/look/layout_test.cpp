// The layout of sf11look's images, checked through the boxes that its drawing reports for every label and
// tick: none overlaps another, each axis along the top shows its first value, a day change its date, the
// title the file's times, positions and heading, and the depth axis its metres at the rows of their times.
#include "plot.h"
#include "section.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fixture::Result run(const char* program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return fixture::run(args);
}

// Writes recordings with sf11synth (one per entry of `lines`, named line1.sbp, ...) into `dir`/in and
// converts them with sf11segy in one run into `dir`/out; returns the SEG-Y files.
std::vector<fs::path> convert(const fixture::TempDir& dir, const std::vector<std::vector<std::string>>& lines,
                              const std::vector<std::string>& flags) {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = "line" + std::to_string(i + 1);
        std::vector<std::string> args = lines[i];
        args.push_back((dir / "in" / (name + ".sbp")).string());
        const fixture::Result synth = run(SF11SYNTH_EXE, args);
        EXPECT_EQ(synth.status, 0) << synth.err;
        files.push_back(dir / "out" / (name + "_F3.sgy"));
    }
    std::vector<std::string> args{"-di", (dir / "in").string(), "-do", (dir / "out").string()};
    args.insert(args.end(), flags.begin(), flags.end());
    const fixture::Result converted = run(SF11SEGY_EXE, args);
    EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
    return files;
}

fs::path makeSegy(const fs::path& path, std::vector<std::string> options) {
    options.insert(options.begin(), {MAKE_SEGY, path.string()});
    const fixture::Result made = run(SYSTEM_PYTHON, options);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
}

struct Drawn {
    Section section;
    std::vector<DrawnBox> boxes;
    int width = 0;
};

// Reads and draws `sgy` as sf11look does by default, keeping the boxes of the labels and ticks.
Drawn draw(const fs::path& sgy, const LookOptions& options = {}) {
    Drawn d;
    SegyHandle file;
    std::string error;
    const auto layout = openSegy(sgy.string(), std::nullopt, file, error);
    EXPECT_TRUE(layout.has_value()) << error;
    if (!layout) return d;
    EXPECT_EQ(readSection(file.get(), *layout, options, d.section, error), 0) << error;
    d.width =
        render(d.section, {ColourMap::Grey, options.clipPercent, sgy.filename().string()}, &d.boxes).width;
    return d;
}

bool overlap(const DrawnBox& a, const DrawnBox& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// No two boxes overlap, and every box lies within the image.
void expectNoOverlap(const Drawn& d) {
    for (std::size_t i = 0; i < d.boxes.size(); ++i) {
        const DrawnBox& a = d.boxes[i];
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= d.width)
            << "'" << a.text << "' at " << a.x << "," << a.y;
        for (std::size_t j = i + 1; j < d.boxes.size(); ++j)
            EXPECT_FALSE(overlap(a, d.boxes[j]))
                << "'" << a.text << "' at " << a.x << "," << a.y << " and '" << d.boxes[j].text << "' at "
                << d.boxes[j].x << "," << d.boxes[j].y;
    }
}

// The labels of the row whose top is `top`, left to right.
std::vector<DrawnBox> row(const Drawn& d, int top) {
    std::vector<DrawnBox> labels;
    for (const DrawnBox& b : d.boxes)
        if (b.y == top && !b.text.empty()) labels.push_back(b);
    std::sort(labels.begin(), labels.end(), [](const DrawnBox& a, const DrawnBox& b) { return a.x < b.x; });
    return labels;
}

// Whether a tick stands under the row at `top` at plot column `column`.
bool tickAt(const Drawn& d, int top, int column) {
    return std::any_of(d.boxes.begin(), d.boxes.end(), [&](const DrawnBox& b) {
        return b.text.empty() && b.y == top + kTickBelow && b.x == kLeft + column;
    });
}

// The row names and the first value of each row along the top, with its tick at column 0.
void expectFirstLabels(const Drawn& d, const std::string& trace, const std::string& time,
                       const std::string& km) {
    const std::pair<int, std::string> rows[] = {{kTraceRow, trace}, {kTimeRow, time}, {kDistanceRow, km}};
    for (const auto& [top, first] : rows) {
        const std::vector<DrawnBox> labels = row(d, top);
        ASSERT_GE(labels.size(), 2u) << "row at " << top;
        EXPECT_EQ(labels[1].text, first) << "row at " << top;
        EXPECT_TRUE(tickAt(d, top, 0)) << "row at " << top;
    }
}

std::string title(const Drawn& d, int line) {
    const std::vector<DrawnBox> labels = row(d, line == 0 ? kTitleTop : kTitleSecond);
    return labels.empty() ? "" : labels[0].text;
}

// 20,000 pings 0.12 s apart from 23:50 on 2007-03-15: 40 minutes over midnight, 5 knots westward. Short
// beams keep the files small: 128 samples of each beam, 40 m of signal (128 samples) per trace.
TEST(Layout, ALongLineOverMidnight) {
    fixture::TempDir dir;
    const std::vector<fs::path> files = convert(dir,
                                                {{"--frames", "20000", "--dim1", "128", "--time",
                                                  "23:50:00.000", "--ping-ms", "120", "--seafloor", "0.130"}},
                                                {"-s", "40"});
    const Drawn d = draw(files[0]);
    ASSERT_EQ(d.section.columns, 1200);
    expectNoOverlap(d);
    expectFirstLabels(d, "1", "23:50:00", "0.0"); // a step of tenths of a km or more
    const std::vector<DrawnBox> times = row(d, kTimeRow);
    EXPECT_TRUE(
        std::any_of(times.begin(), times.end(), [](const DrawnBox& b) { return b.text == "2007-03-16"; }));
    // The last trace's time: 23:50 + 19,999 x 0.12 s, in whole seconds.
    EXPECT_EQ(title(d, 0), "line1_F3.sgy  2007-03-15 23:50:00 to 2007-03-16 00:29:59 UTC");
    EXPECT_EQ(title(d, 1).substr(0, 23), "48.30000N 4.60000W to 4");
    EXPECT_NE(title(d, 1).find(", heading 270 (W)"), std::string::npos) << title(d, 1);
    EXPECT_EQ(row(d, kTraceRow).back().text.size(), 5u); // "20000" or the last round number before it
}

// Three pings, three columns: every first label still stands, and the image is widened for the title.
TEST(Layout, AThreeFrameFile) {
    fixture::TempDir dir;
    const std::vector<fs::path> files = convert(dir, {{"--frames", "3", "--speed", "0"}}, {});
    const Drawn d = draw(files[0]);
    ASSERT_EQ(d.section.columns, 3);
    expectNoOverlap(d);
    const std::vector<DrawnBox> traces = row(d, kTraceRow), times = row(d, kTimeRow);
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[1].text, "1");
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times[1].text, "08:30:05");
    EXPECT_TRUE(row(d, kDistanceRow).size() <= 1); // a ship at rest: no distance, the caption of the bar only
    EXPECT_EQ(title(d, 0), "line1_F3.sgy  2007-03-15 08:30:05 to 08:30:06 UTC");
    EXPECT_EQ(title(d, 1), "48.30000N 4.60000W to 48.30000N 4.60000W"); // no heading without a move
    EXPECT_GE(d.width, 4 + static_cast<int>(title(d, 0).size()) * 12);
}

// The trace numbers along the top count within each file: the second file of a run starts at 1 again,
// where its tracl goes on from the first file's last (201 to 500).
TEST(Layout, TraceNumbersCountWithinTheFile) {
    fixture::TempDir dir;
    const std::vector<fs::path> files = convert(dir, {{"--frames", "200"}, {"--frames", "300"}}, {});
    const Drawn d = draw(files[1]);
    expectNoOverlap(d);
    const std::vector<DrawnBox> traces = row(d, kTraceRow);
    ASSERT_GE(traces.size(), 3u);
    EXPECT_EQ(traces[1].text, "1");
    for (std::size_t i = 2; i < traces.size(); ++i) {
        EXPECT_LE(std::stoi(traces[i].text), 300) << traces[i].text;
        EXPECT_EQ(std::stoi(traces[i].text) % 50, 0) << traces[i].text;
    }
}

// One ms a row, from 0 ms: the depth label of D metres stands at the row of its two-way time D / 0.75 ms.
// A trace every 10 m (sx in metres): 10 m across a column against 0.75 m down a row.
TEST(Layout, DepthAxisAndExaggeration) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "d.sgy", {"--traces", "200", "--samples", "400", "--dt", "1000",
                                                  "--counit", "1", "--sx", "1000,10"});
    LookOptions options;
    options.window = Window::All;
    const Drawn d = draw(sgy, options);
    ASSERT_EQ(d.section.rows, 400);
    expectNoOverlap(d);
    const int axisX = kLeft + d.section.columns + 1;
    std::vector<std::string> depths;
    for (const DrawnBox& b : d.boxes) {
        if (b.text.empty() || b.x != axisX + 8 || b.y >= kTop + d.section.rows) continue;
        depths.push_back(b.text);
        const double ms = std::stod(b.text) / 0.75;
        const int tickY = kTop + static_cast<int>(std::lround(ms));
        EXPECT_EQ(b.y + 7, tickY) << b.text;
        EXPECT_TRUE(std::any_of(d.boxes.begin(), d.boxes.end(), [&](const DrawnBox& t) {
            return t.text.empty() && t.x == axisX && t.y == tickY && t.width == 5;
        })) << b.text;
    }
    EXPECT_EQ(depths, (std::vector<std::string>{"0", "50", "100", "150", "200", "250"}));
    const std::vector<DrawnBox> below = row(d, kTop + d.section.rows + 26);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].text, "depth in m at 1500 m/s, vertical exaggeration 13.3x");
}

// Positions in thousandths of a second of arc (scalco -1000): the title shows them in degrees, and the
// heading from the first to the last: equal steps of longitude and latitude at 48.3 degrees north point
// atan(cos 48.3) = 33.6 degrees east of north.
TEST(Layout, TitlePositionsApplyTheScalar) {
    fixture::TempDir dir;
    const fs::path sgy = makeSegy(dir / "p.sgy", {"--traces", "50", "--counit", "2", "--scalco", "-1000",
                                                  "--sx=-16560000,100", "--sy=173880000,100"});
    const Drawn d = draw(sgy);
    expectNoOverlap(d);
    EXPECT_EQ(title(d, 1), "48.30000N 4.60000W to 48.30136N 4.59864W, heading 034 (NE)");
}

} // namespace
