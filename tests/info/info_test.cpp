// sf11info on recordings written by sf11synth: every figure is checked against what sf11synth was asked to
// write, and every damaged recording against where its damage lies.
#include "sf11_version.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kSamples = 5 * 2048; // sf11synth's default dimensions, 2048 x 5

// Size of one sub-bottom-profiler frame: 140 bytes of header and acquisition block, the gains, the samples.
std::uint64_t frameSize(std::uint64_t gains) {
    // Gains and samples take four bytes apiece. With 8 gains a frame is 140 + 32 + 40960 = 41132
    // bytes; without gains it is 41100.
    return 140 + 4 * gains + 4 * kSamples;
}

using fixture::synth;

// The arguments are taken by value because the program's path is put in front of them before the
// run. The result carries the exit status and both output streams.
fixture::Result info(std::vector<std::string> args) {
    args.insert(args.begin(), SF11INFO_EXE);
    return fixture::run(args);
}

// sf11info --json on `paths`, parsed.
json infoJson(const std::vector<std::string>& paths, int expectedStatus) {
    // A wrong exit status is recorded as a failure, yet the output is still parsed, so that a test
    // also reports what the document holds. Output that is not JSON makes the parser throw, which
    // ends the test as failed.
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const fixture::Result result = info(args);
    EXPECT_EQ(result.status, expectedStatus) << result.err;
    return json::parse(result.out);
}

// The line of the table that carries `label`, without the label; empty when there is none.
std::string tableValue(const std::string& table, const std::string& label) {
    // The label goes into the pattern as it is, so it must hold no regex characters. The anchor
    // and the two spaces keep "bytes" from matching the "trailing bytes" line. With several
    // recordings in the table, the first one that has the label wins.
    const std::regex line("^  " + label + " +(.*)$", std::regex::multiline);
    std::smatch match;
    return std::regex_search(table, match, line) ? match[1].str() : "";
}

// ---- Figures of undamaged recordings
// ------------------------------------------------------------

struct Recording {
    // Becomes the last part of the test's name, so it must be unique in the list and hold just
    // letters, digits and underscores.
    const char* name;
    int frames;
    // Kept as text: the same strings go to sf11synth and, joined by "T" and "Z", make the expected
    // first time.
    std::string date, time;
    int pingMs;
    // Millionths of a degree: 48123456 stands for 48.123456 degrees.
    std::int32_t latUdeg, lonUdeg;
    // Seconds as text, in the form handed to sf11synth; the tests turn them into numbers where
    // they compare.
    std::vector<std::string> delays;
    // Also text, because the table must print it back unchanged before " Hz".
    std::string frequency;
    int gains;
    std::string lastTime; // date and time plus (frames - 1) x pingMs, worked out by hand
};

// GoogleTest finds this overload through the namespace of the type. Without it a failing test
// would print the raw bytes of the struct.
void PrintTo(const Recording& r, std::ostream* os) {
    *os << r.name;
}

// Besides the time arithmetic, the list covers the edges of the other fields: a southern latitude
// and no gains in the second recording, the equator, longitude 180 and a leap day in the third.
const Recording kRecordings[] = {
    // 08:30:05.123 + 39 x 0.5 s = 08:30:24.623
    {"brest",
     40,
     "2007-03-15",
     "08:30:05.123",
     500,
     48123456,
     -4654321,
     {"0.100", "0.150"},
     "2400",
     8,
     "2007-03-15T08:30:24.623Z"},
    // 23:59:58.500 + 24 x 0.25 s = 6 s later, past midnight and into the next year
    {"new_year",
     25,
     "2011-12-31",
     "23:59:58.500",
     250,
     -33950000,
     151200000,
     {"0.2", "0.25", "0.3"},
     "4800",
     0,
     "2012-01-01T00:00:04.500Z"},
    // One frame: no ping interval
    {"single",
     1,
     "2020-02-29",
     "12:00:00.000",
     1000,
     0,
     180000000,
     {"0.5"},
     "2400",
     3,
     "2020-02-29T12:00:00.000Z"},
};

// Writes the recording described by the parameter into a fresh directory before a test runs, so
// that the JSON test and the table test start from the same input without sharing a file.
class Figures : public testing::TestWithParam<Recording> {
  protected:
    fixture::TempDir dir;
    // Must stay below dir: members are initialised in the order of their declaration, and this one
    // is built from dir.
    fs::path path = dir / "line.sbp";

    void SetUp() override {
        const Recording& r = GetParam();
        std::string delays;
        // Joins the delays with commas, without one in front: "0.2,0.25,0.3" for the second
        // recording.
        for (const std::string& d : r.delays)
            delays += (delays.empty() ? "" : ",") + d;
        // Speed 0 keeps the ship at its starting point. The tests rely on it: the bounding box
        // shrinks to one position and the track is exactly 0 km long.
        synth(path, {"--frames",    std::to_string(r.frames),
                     "--date",      r.date,
                     "--time",      r.time,
                     "--ping-ms",   std::to_string(r.pingMs),
                     "--speed",     "0",
                     "--lat-udeg",  std::to_string(r.latUdeg),
                     "--lon-udeg",  std::to_string(r.lonUdeg),
                     "--delays",    delays,
                     "--frequency", r.frequency,
                     "--gains",     std::to_string(r.gains)});
    }
};

// Compares the whole summary with the parameter. Status 0 is expected, since an undamaged
// recording is no failure.
TEST_P(Figures, JsonHoldsWhatTheGeneratorWrote) {
    const Recording& r = GetParam();
    const json doc = infoJson({path.string()}, 0);
    ASSERT_EQ(doc["recordings"].size(), 1u);
    EXPECT_TRUE(doc["errors"].empty());
    const json& s = doc["recordings"][0];

    EXPECT_EQ(s["file"], "line.sbp");
    EXPECT_EQ(s["frames"], r.frames);
    // For the first recording 40 x 41132 = 1645280 bytes. The next line compares the same figure
    // with the size on disk, which also checks the layout assumed by frameSize.
    EXPECT_EQ(s["bytes"], r.frames * frameSize(r.gains));
    EXPECT_EQ(s["bytes"], fs::file_size(path));
    EXPECT_EQ(s["frame_size"]["min"], frameSize(r.gains));
    EXPECT_EQ(s["frame_size"]["max"], frameSize(r.gains));
    EXPECT_TRUE(s["complete"]);
    EXPECT_TRUE(s["stopped"].is_null());

    EXPECT_EQ(s["first_time"], r.date + "T" + r.time + "Z");
    EXPECT_EQ(s["last_time"], r.lastTime);
    // There is one interval fewer than there are frames: 39 x 500 ms = 19.5 s for the first
    // recording, and 0 for the single frame.
    EXPECT_DOUBLE_EQ(s["duration_s"], (r.frames - 1) * r.pingMs / 1000.0);
    // An interval needs two frames. With one, the value must be null and not 0, which would read
    // as a measured interval.
    if (r.frames > 1)
        EXPECT_DOUBLE_EQ(s["ping_interval_s"], r.pingMs / 1000.0);
    else
        EXPECT_TRUE(s["ping_interval_s"].is_null());

    EXPECT_NEAR(s["bbox"]["lat_min"], r.latUdeg / 1e6, 1e-9);
    EXPECT_NEAR(s["bbox"]["lat_max"], r.latUdeg / 1e6, 1e-9);
    EXPECT_NEAR(s["bbox"]["lon_min"], r.lonUdeg / 1e6, 1e-9);
    EXPECT_NEAR(s["bbox"]["lon_max"], r.lonUdeg / 1e6, 1e-9);
    EXPECT_EQ(s["track_km"], 0.0);

    // Parsed in single precision. 0.3 as a float is about 0.300000012, which the tolerance of 1e-7
    // below accepts.
    std::vector<float> delays;
    for (const std::string& d : r.delays)
        delays.push_back(std::stof(d));
    // The extremes are searched for, so a new entry in kRecordings may list its delays in any
    // order.
    const auto [minDelay, maxDelay] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_NEAR(s["delay_s"]["min"], *minDelay, 1e-7);
    EXPECT_NEAR(s["delay_s"]["max"], *maxDelay, 1e-7);
    // This field and the two below hold arrays of distinct values. One element shows that the 40
    // or 25 equal frames were merged into a single figure.
    EXPECT_EQ(s["sampling_frequencies_hz"], json::array({std::stod(r.frequency)}));
    EXPECT_EQ(s["gain_counts"], json::array({r.gains}));
    EXPECT_EQ(s["samples_per_frame"], json::array({kSamples}));
    // Walks over whatever counters the summary holds, so a counter added to sf11info is covered
    // here without a change.
    for (const auto& [name, count] : s["anomalies"].items())
        EXPECT_EQ(count, 0) << name;
}

// Reads the figures back from the printed table, where they must appear with their units and
// wording.
TEST_P(Figures, TableShowsTheSameFigures) {
    const Recording& r = GetParam();
    const fixture::Result result = info({path.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The table is headed by the path as it was given, whereas the JSON document holds the bare
    // file name.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), path.string());
    EXPECT_EQ(tableValue(result.out, "frames"), std::to_string(r.frames));
    EXPECT_EQ(tableValue(result.out, "bytes"), std::to_string(r.frames * frameSize(r.gains)));
    EXPECT_EQ(tableValue(result.out, "first"), r.date + "T" + r.time + "Z");
    EXPECT_EQ(tableValue(result.out, "last"), r.lastTime);
    EXPECT_EQ(tableValue(result.out, "gains"), std::to_string(r.gains) + " per frame");
    EXPECT_EQ(tableValue(result.out, "samples"), std::to_string(kSamples) + " per frame");
    EXPECT_EQ(tableValue(result.out, "sampling"), r.frequency + " Hz");
    EXPECT_EQ(tableValue(result.out, "end"), "read to the end of the file");
    // An undamaged recording has no "stopped" line at all. The tests of damaged recordings check
    // the reverse: a "stopped" line and no "end" line.
    EXPECT_EQ(tableValue(result.out, "stopped"), "");
}

// The generator names the tests after the entries, so a failure reads as brest, new_year or single
// in place of an index.
INSTANTIATE_TEST_SUITE_P(Recordings, Figures, testing::ValuesIn(kRecordings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Track length
// -------------------------------------------------------------------------------------------

struct Course {
    // The suffix of the test's name, under the same limits as the name of a Recording.
    const char* name;
    // Degrees clockwise from north, as text for sf11synth's --heading. The test compares it with
    // "0" to tell north from east.
    const char* heading;
};

void PrintTo(const Course& c, std::ostream* os) {
    *os << c.name;
}

// One body serves both courses. Northwards the latitude grows, eastwards the longitude, and the
// length must come out the same.
class Track : public testing::TestWithParam<Course> {};

// 361 pings one second apart at 10 knots: 360 s, one nautical mile, which sf11synth lays out as one minute of
// arc (of latitude northwards, of the parallel's own length eastwards). On the sphere of the mean Earth
// radius that arc is 6371.0088 km x (1/60)° in radians.
TEST_P(Track, OneNauticalMileIsOneMinuteOfArc) {
    fixture::TempDir dir;
    const fs::path path = dir / "run.sbp";
    // 45 degrees north is far enough from the equator for a minute of longitude to be clearly
    // shorter than a minute of latitude, so mixing up the two axes would show.
    synth(path, {"--frames", "361", "--ping-ms", "1000", "--speed", "10", "--heading", GetParam().heading,
                 "--lat-udeg", "45000000", "--lon-udeg", "-10000000"});
    const json doc = infoJson({path.string()}, 0);
    const json& s = doc["recordings"][0];
    // About 1.85325 km. The radius is written out here, so the expected length does not follow a
    // change of the constant in geo.h.
    const double minuteOfArcKm = 6371.0088 * std::numbers::pi / 180 / 60;
    EXPECT_NEAR(s["track_km"], minuteOfArcKm, 2e-4);
    // Decides which side of the bounding box has moved; the other three sides must stay at the
    // starting point.
    const bool north = std::string(GetParam().heading) == "0";
    EXPECT_NEAR(s["bbox"]["lat_min"], 45.0, 1e-6);
    EXPECT_NEAR(s["bbox"]["lat_max"], north ? 45.0 + 1.0 / 60 : 45.0, 1e-6);
    EXPECT_NEAR(s["bbox"]["lon_min"], -10.0, 1e-6);
    // Along a parallel a degree shrinks by the cosine of the latitude, so the same distance spans
    // more longitude: (1 / 60) / cos 45° is about 0.02357 degrees, against 0.01667 on the equator.
    EXPECT_NEAR(s["bbox"]["lon_max"], north ? -10.0 : -10.0 + 1.0 / 60 / std::cos(std::numbers::pi / 4),
                1e-5);
}

INSTANTIATE_TEST_SUITE_P(Courses, Track, testing::Values(Course{"north", "0"}, Course{"east", "90"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A cruise: several recordings, their speeds, gaps and total
// --------------------------------------------------------

// Three recordings: a run north at 10 knots (one nautical mile, laid out by sf11synth as one minute of arc);
// a ship at rest whose pings stop for 250.5 s (two recordings of 0.5 s pings joined, 11:00:00.000 to
// 11:00:49.500 and from 11:05:00.000); and a damaged recording the next day.
class Cruise : public testing::Test {
  protected:
    fixture::TempDir dir;

    // Writes the three recordings anew for each test. Their names fix the order of the summaries,
    // because a directory is read in byte order: a, b, c.
    void SetUp() override {
        synth(dir / "a.sbp",
              {"--frames", "361", "--ping-ms", "1000", "--speed", "10", "--heading", "0", "--lat", "45",
               "--lon", "-10", "--date", "2009-07-01", "--time", "10:00:00.000"});
        // The two halves carry no .sbp extension; they are raw material for b.sbp and not
        // recordings of the folder.
        synth(dir / "part1", {"--frames", "100", "--ping-ms", "500", "--speed", "0", "--lat", "46", "--lon",
                              "-9", "--date", "2009-07-01", "--time", "11:00:00.000"});
        synth(dir / "part2",
              {"--frames", "50", "--ping-ms", "500", "--speed", "0", "--lat", "46", "--lon", "-9", "--date",
               "2009-07-01", "--time", "11:05:00.000", "--trame-number", "101"});
        // Recordings can be joined byte by byte because a frame carries its own header and nothing
        // precedes the first one. The second half starts at frame number 101, so the numbering
        // runs on while the clock jumps.
        fixture::writeFile(dir / "b.sbp", fixture::concat({fixture::readFile(dir / "part1"),
                                                           fixture::readFile(dir / "part2")}));
        // With the halves gone the folder holds the three recordings that the tests count.
        fs::remove(dir / "part1");
        fs::remove(dir / "part2");
        // The cut falls in the sixth frame, so five whole frames remain, the last one at
        // 12:00:02.000.
        synth(dir / "c.sbp",
              {"--frames", "6", "--ping-ms", "500", "--speed", "0", "--lat", "47", "--lon", "-8", "--date",
               "2009-07-02", "--time", "12:00:00.000", "--damage", "cut-short"});
    }
};

const double kMinuteOfArcKm = 6371.0088 * std::numbers::pi / 180 / 60;

// Status 1 is expected although two of the recordings are sound, because the damaged c.sbp belongs
// to the same folder.
TEST_F(Cruise, EachRecordingHasItsSpeedAndGaps) {
    const json doc = infoJson({dir.path().string()}, 1);
    ASSERT_EQ(doc["recordings"].size(), 3u);
    // Both are references into doc and must not outlive it.
    const json &run = doc["recordings"][0], &still = doc["recordings"][1];
    // 1 minute of arc in 360 s, in knots of 1.852 km.
    const double knots = kMinuteOfArcKm / 1.852 / (360.0 / 3600);
    // The ship covers 1.85325 km in a tenth of an hour, and with 1.852 km to the nautical mile
    // that is about 10.007 knots. The excess over 10 comes from the sphere's minute of arc being
    // longer than a nautical mile.
    EXPECT_NEAR(run["speed_knots"]["median"], knots, 2e-3);
    EXPECT_NEAR(run["speed_knots"]["max"], knots, 2e-3);
    // Comparing whole objects also fails when a member is added or missing. The regular pings, one
    // second apart, must not count as gaps.
    EXPECT_EQ(run["gaps"], json::parse(R"({"count": 0, "longest_s": 0.0})"));
    EXPECT_EQ(still["speed_knots"]["median"], 0.0);
    // The pause of 250.5 s is one gap, however many pings it could have held. The half-second
    // intervals on both sides of it add nothing.
    EXPECT_EQ(still["gaps"], json::parse(R"({"count": 1, "longest_s": 250.5})"));
    EXPECT_EQ(still["frames"], 150);

    // The table holds two recordings here. tableValue finds the first "gaps" line, that of a.sbp,
    // so the line of b.sbp is looked up by its full text, column spacing included.
    const fixture::Result table = info({(dir / "a.sbp").string(), (dir / "b.sbp").string()});
    EXPECT_EQ(tableValue(table.out, "gaps"), "none");
    EXPECT_NE(table.out.find("  gaps             1, the longest 250.500 s\n"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("  speed            median 10.0 kn, max 10.0 kn\n"), std::string::npos)
        << table.out;
}

// The total is built from the recordings, so its figures can be added up from the SetUp above: the
// damaged recording counts with the frames that could be read.
TEST_F(Cruise, EndsWithTheTotal) {
    const json doc = infoJson({dir.path().string()}, 1);
    const json& total = doc["total"];
    EXPECT_EQ(total["recordings"], 3);
    EXPECT_EQ(total["frames"], 361 + 150 + 5); // the cut frame is not read
    EXPECT_EQ(total["damaged"], 1);
    EXPECT_EQ(total["first_time"], "2009-07-01T10:00:00.000Z");
    // Five frames at half-second pings span four intervals: 12:00:00 plus 2 s. The cut frame at
    // 12:00:02.500 must not extend the time span.
    EXPECT_EQ(total["last_time"], "2009-07-02T12:00:02.000Z");
    // From 10:00:00 on one day to 12:00:02 on the next: 26 h and 2 s, or 93602 s, the figure that
    // the table shows below.
    EXPECT_EQ(total["duration_s"], 26 * 3600 + 2);
    // The track is the sum of the recordings' own tracks. The recordings start at least a degree
    // of latitude apart, and the more than 100 km between them must not be added.
    EXPECT_NEAR(total["track_km"], kMinuteOfArcKm, 2e-4);
    EXPECT_EQ(total["bbox"]["lat_min"], 45);
    EXPECT_EQ(total["bbox"]["lat_max"], 47);
    EXPECT_EQ(total["bbox"]["lon_min"], -10);
    EXPECT_EQ(total["bbox"]["lon_max"], -8);

    const fixture::Result table = info({dir.path().string()});
    EXPECT_EQ(table.status, 1);
    // Cuts the table at the heading of the total; otherwise a recording's line with the same label
    // could satisfy the search. Without that heading, substr throws and the test fails.
    const std::string totalPart = table.out.substr(table.out.find("\ntotal\n"));
    for (const char* line :
         {"  recordings       3\n", "  frames           516\n", "  damaged          1\n",
          "  first            2009-07-01T10:00:00.000Z\n", "  last             2009-07-02T12:00:02.000Z\n",
          "  duration         93602.000 s\n", "  latitude         45.000000 to 47.000000\n",
          "  longitude        -10.000000 to -8.000000\n", "  track            1.853 km\n"})
        EXPECT_NE(totalPart.find(line), std::string::npos) << line << totalPart;
    // One recording has no total.
    EXPECT_EQ(info({(dir / "a.sbp").string()}).out.find("total"), std::string::npos);
}

// JSON numbers are the shortest text that reads back as the same double: no 25.747740999999998.
TEST_F(Cruise, JsonNumbersAreShort) {
    // Positions with six uneven decimals, an odd heading and an uneven ping interval make figures
    // whose binary values tend to print with long tails. The file joins the three of the fixture.
    synth(dir / "d.sbp", {"--frames", "50", "--lat-udeg", "25747741", "--lon-udeg", "-80123457", "--heading",
                          "33", "--speed", "7", "--ping-ms", "333"});
    const fixture::Result result = info({"--json", dir.path().string()});
    // Ten or more decimals count as long. The search covers the whole document, so computed
    // figures such as speeds and track lengths must come out short as well.
    const std::regex longNumber("[0-9]\\.[0-9]{10,}");
    std::smatch match;
    EXPECT_FALSE(std::regex_search(result.out, match, longNumber)) << match.str();
    // The shortening must not cost precision: the smallest latitude still shows its six decimals.
    EXPECT_NE(result.out.find("\"lat_min\": 25.747741"), std::string::npos);
}

// ---- Damaged recordings
// -------------------------------------------------------------------------------------

constexpr std::uint64_t kFrames = 10;
constexpr std::uint64_t kDamaged = 4; // --damage-frame
constexpr std::uint64_t kGains = 8;   // sf11synth's default

// One kind of damage and the place where reading must stop. The byte figures follow from
// frameSize, since the frames of these recordings have equal sizes.
struct Damage {
    const char* name;
    std::string kind;
    std::uint64_t framesRead; // also the frame at which reading stops
    std::uint64_t bytesLeft;  // from that frame to the end of the file
    std::string reason;       // part of the explanation; empty when the damaged bytes are random
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

// 41132 bytes. It must stay above kDamages, whose entries use it while the file's constants are
// initialised from top to bottom.
const std::uint64_t S = frameSize(kGains);
// Damage inside frame 4 leaves frames 0 to 3 readable, so reading stops at offset 4 x 41132 =
// 164528 with 6 x 41132 = 246792 bytes left. A cut in the last frame leaves 20566 bytes. The
// garbage tail follows ten whole frames, which are all read.
const Damage kDamages[] = {
    // The last frame holds half of its bytes.
    {"cut_short", "cut-short", kFrames - 1, S / 2, "runs past the end of the file"},
    {"size_zero", "size-zero", kDamaged, (kFrames - kDamaged) * S, "frame size 0 is below 32 bytes"},
    {"size_small", "size-small:20", kDamaged, (kFrames - kDamaged) * S, "frame size 20 is below 32 bytes"},
    {"size_huge", "size-huge", kDamaged, (kFrames - kDamaged) * S, "runs past the end of the file"},
    {"gains_overflow", "gains-overflow", kDamaged, (kFrames - kDamaged) * S, "gain values do not fit"},
    {"samples_overflow", "samples-overflow", kDamaged, (kFrames - kDamaged) * S, "samples do not fit"},
    {"garbage_tail", "garbage-tail", kFrames, 5000, ""},
};

// Writes a recording of ten frames with the damage of the parameter, for the JSON test and the
// table test alike.
class Damaged : public testing::TestWithParam<Damage> {
  protected:
    fixture::TempDir dir;
    fs::path path = dir / "damaged.sbp";

    void SetUp() override {
        // The damaged frame is passed for all kinds alike. The expected figures of cut_short and
        // garbage_tail lie at the end of the file and do not depend on it.
        synth(path, {"--frames", std::to_string(kFrames), "--damage", GetParam().kind, "--damage-frame",
                     std::to_string(kDamaged)});
    }
};

// Damage must not cost the figures gathered so far: the summary is still printed, with the frames
// before the damage, and the exit status tells scripts that something is wrong.
TEST_P(Damaged, JsonSaysWhereAndWhyReadingStopped) {
    const Damage& d = GetParam();
    const json doc = infoJson({path.string()}, 1);
    const json& s = doc["recordings"][0];
    EXPECT_FALSE(s["complete"]);
    EXPECT_EQ(s["frames"], d.framesRead);
    ASSERT_TRUE(s["stopped"].is_object());
    // The offset is that of the first unread frame, not of the damaged field inside it. The bytes
    // before it and the bytes left must add up to the size of the file, as checked below.
    EXPECT_EQ(s["stopped"]["offset"], d.framesRead * S);
    EXPECT_EQ(s["stopped"]["bytes_left"], d.bytesLeft);
    EXPECT_EQ(s["bytes"], d.framesRead * S + d.bytesLeft);
    const std::string reason = s["stopped"]["reason"];
    // Searching for an empty text succeeds at once, so where the damage is random this line proves
    // nothing; the check for a non-empty reason below it then does the work.
    EXPECT_NE(reason.find(d.reason), std::string::npos) << reason;
    EXPECT_FALSE(reason.empty());
}

// The same facts as in the JSON document, but as one sentence on the "stopped" line.
TEST_P(Damaged, TableSaysItInOneLineAndNothingElseSpeaks) {
    const Damage& d = GetParam();
    const fixture::Result result = info({path.string()});
    EXPECT_EQ(result.status, 1);
    const std::string stopped = tableValue(result.out, "stopped");
    // Position 0 means that the line begins with this text, for example "after 4 frames, at offset
    // 164528: ". The reason and the bytes left follow it and are checked separately.
    EXPECT_EQ(stopped.find("after " + std::to_string(d.framesRead) + " frames, at offset " +
                           std::to_string(d.framesRead * S) + ": "),
              0u)
        << stopped;
    EXPECT_NE(stopped.find(d.reason), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("; " + std::to_string(d.bytesLeft) + " bytes left unread"), std::string::npos)
        << stopped;
    // The line that reports a full read must be missing, or the table would contradict itself.
    EXPECT_EQ(tableValue(result.out, "end"), "");
    // The frame reader's own console lines do not leak into the summary.
    EXPECT_EQ(result.out.find("ReadSmfTrame"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("DecodeSbpTrame"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames that the converter still converts, but that deserve a word: counted, and the walk goes on.
struct Anomaly {
    // The suffix of the test's name; kind is the argument of --damage, and counter the JSON member
    // that must rise to 1.
    const char* name;
    std::string kind;
    std::string counter;
};

void PrintTo(const Anomaly& a, std::ostream* os) {
    *os << a.name;
}

// Unlike the kinds in kDamages, these leave the sizes in the frame usable, so the next frame can
// still be found.
class Anomalies : public testing::TestWithParam<Anomaly> {};

// An oddity in one frame is no failure: status 0, a complete recording and all ten frames counted,
// the odd one included.
TEST_P(Anomalies, AreCountedAndReadingGoesOn) {
    fixture::TempDir dir;
    const fs::path path = dir / "odd.sbp";
    synth(path, {"--frames", std::to_string(kFrames), "--damage", GetParam().kind, "--damage-frame",
                 std::to_string(kDamaged)});
    const json doc = infoJson({path.string()}, 0);
    const json& s = doc["recordings"][0];
    EXPECT_TRUE(s["complete"]);
    EXPECT_EQ(s["frames"], kFrames);
    // The expected counter must be 1 and the others 0. This catches a frame that is counted under
    // two headings as well as one that is not counted.
    for (const auto& [name, count] : s["anomalies"].items())
        EXPECT_EQ(count, name == GetParam().counter ? 1 : 0) << name;
}

// Both month 13 and month 0 must land in invalid_dates, so the two ends of the month's range are
// covered.
INSTANTIATE_TEST_SUITE_P(Kinds, Anomalies,
                         testing::Values(Anomaly{"nan_delay", "nan-delay", "non_finite_delays"},
                                         Anomaly{"inf_frequency", "inf-frequency", "non_finite_frequencies"},
                                         Anomaly{"month_13", "month-13", "invalid_dates"},
                                         Anomaly{"month_0", "month-0", "invalid_dates"},
                                         Anomaly{"few_samples", "few-samples", "frames_under_five_beams"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The number of samples is taken from the frames and not assumed. Which frame is the short one
// does not matter here, so --damage-frame is left out.
TEST(ShortFrames, ShowTheirOwnSampleCount) {
    fixture::TempDir dir;
    const fs::path path = dir / "odd.sbp";
    synth(path, {"--frames", std::to_string(kFrames), "--damage", "few-samples"});
    const json doc = infoJson({path.string()}, 0);
    // sf11synth's short frame holds two beams of 2048 samples.
    EXPECT_EQ(doc["recordings"][0]["samples_per_frame"], json::array({2 * 2048, kSamples}));
}

// A file of no bytes is not damaged: status 0 and complete. Values that need a frame, such as the
// first time and the bounding box, are null, so that nobody takes a zero for a date or a position.
TEST(Empty, AnEmptyRecordingIsReadToItsEnd) {
    fixture::TempDir dir;
    const fs::path path = dir / "empty.sbp";
    synth(path, {"--frames", "0"});
    const json doc = infoJson({path.string()}, 0);
    const json& s = doc["recordings"][0];
    EXPECT_EQ(s["frames"], 0);
    EXPECT_EQ(s["bytes"], 0);
    EXPECT_TRUE(s["complete"]);
    EXPECT_TRUE(s["first_time"].is_null());
    EXPECT_TRUE(s["bbox"].is_null());
}

// ---- JSON and GeoJSON as other programs read them
// ---------------------------------------------------------------

fixture::Result python(const std::vector<std::string>& args) {
    // The interpreter's path is a macro set by the build. The arguments go straight into the
    // argument list, so scripts passed with -c need no shell quoting.
    std::vector<std::string> argv{SYSTEM_PYTHON};
    argv.insert(argv.end(), args.begin(), args.end());
    return fixture::run(argv);
}

// A second parser reads the document, so a leniency shared by the writer and the C++ parser of
// these tests would not go unnoticed.
TEST(Json, PythonReadsTheDocument) {
    fixture::TempDir dir;
    synth(dir / "a.sbp", {"--frames", "12"});
    const fixture::Result result = info({"--json", (dir / "a.sbp").string()});
    ASSERT_EQ(result.status, 0);
    fixture::writeFile(dir / "doc.json", fixture::Bytes(result.out.begin(), result.out.end()));
    // A failed assert ends Python with a status other than 0 and its message on standard error,
    // which is printed on failure.
    const fixture::Result check = python(
        {"-c",
         "import json, sys; d = json.load(open(sys.argv[1])); assert d['recordings'][0]['frames'] == 12",
         (dir / "doc.json").string()});
    EXPECT_EQ(check.status, 0) << check.err;
}

// Holds a directory for recordings and runs the GeoJSON checker, a Python script, on documents
// given as text.
class GeoJson : public testing::Test {
  protected:
    fixture::TempDir dir;

    // Overwrites the same file on each call. It may share the directory with recordings, because
    // its extension is not one that sf11info picks up. Status 0 means accepted and 1 refused.
    fixture::Result check(const std::string& document) {
        fixture::writeFile(dir / "track.geojson", fixture::Bytes(document.begin(), document.end()));
        return python({CHECK_GEOJSON, (dir / "track.geojson").string()});
    }
};

// The checker itself must refuse what RFC 7946 forbids, or passing it would prove nothing.
TEST_F(GeoJson, CheckerRefusesBrokenDocuments) {
    // In turn: no features, no geometry, a line of one position, a latitude out of range, and NaN,
    // which JSON does not have. The swapped pair can be detected because -124.6 is no possible
    // latitude.
    const char* broken[] = {
        R"({"type": "FeatureCollection"})",
        R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {}}]})",
        R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": null,
            "geometry": {"type": "LineString", "coordinates": [[-4.6, 48.3]]}}]})",
        // latitude first
        R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": null,
            "geometry": {"type": "Point", "coordinates": [48.3, -124.6]}}]})",
        R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": null,
            "geometry": {"type": "Point", "coordinates": [NaN, 48.3]}}]})",
    };
    for (const char* document : broken)
        EXPECT_EQ(check(document).status, 1) << document;
}

// The features come in the byte order of the file names, hence the prefixes a, b and c, by which
// the test picks them.
TEST_F(GeoJson, OneFeaturePerRecordingInLongitudeLatitudeOrder) {
    // A moving ship, a ship at rest and a damaged recording.
    synth(dir / "a_moving.sbp",
          {"--frames", "30", "--lat-udeg", "48123456", "--lon-udeg", "-4654321", "--heading", "45", "--speed",
           "8", "--date", "2009-07-01", "--time", "10:00:00.000", "--ping-ms", "1000"});
    synth(dir / "b_still.sbp",
          {"--frames", "5", "--lat-udeg", "-12500000", "--lon-udeg", "130250000", "--speed", "0"});
    synth(dir / "c_cut.sbp", {"--frames", "6", "--damage", "cut-short"});
    const fixture::Result result = info({"--geojson", dir.path().string()});
    EXPECT_EQ(result.status, 1); // the damaged recording stops early
    // The document is checked as a whole before its details are read. A damaged recording must
    // still leave it valid.
    const fixture::Result valid = check(result.out);
    EXPECT_EQ(valid.status, 0) << valid.out;

    const json doc = json::parse(result.out);
    EXPECT_EQ(doc["type"], "FeatureCollection");
    ASSERT_EQ(doc["features"].size(), 3u);

    const json& moving = doc["features"][0];
    EXPECT_EQ(moving["properties"]["file"], "a_moving.sbp");
    EXPECT_EQ(moving["properties"]["frames"], 30);
    EXPECT_EQ(moving["properties"]["first_time"], "2009-07-01T10:00:00.000Z");
    // 30 frames one second apart end 29 s after the first.
    EXPECT_EQ(moving["properties"]["last_time"], "2009-07-01T10:00:29.000Z");
    EXPECT_EQ(moving["geometry"]["type"], "LineString");
    const json& line = moving["geometry"]["coordinates"];
    EXPECT_EQ(line.size(), 30u);
    // Longitude first, as GeoJSON orders a position. The signs differ, so a swapped pair could not
    // pass.
    EXPECT_NEAR(line[0][0], -4.654321, 1e-9);
    EXPECT_NEAR(line[0][1], 48.123456, 1e-9);
    // Heading north-east: both coordinates grow.
    EXPECT_GT(line.back()[0], line[0][0]);
    EXPECT_GT(line.back()[1], line[0][1]);

    // A ship that did not move: a line of two equal positions, so that the layer holds one geometry type.
    const json& still = doc["features"][1];
    EXPECT_EQ(still["properties"]["file"], "b_still.sbp");
    EXPECT_EQ(still["geometry"]["type"], "LineString");
    // The five equal positions are reduced to two, the fewest that a LineString may have.
    EXPECT_EQ(still["geometry"]["coordinates"], json::parse("[[130.25, -12.5], [130.25, -12.5]]"));

    // The cut recording is still drawn, with the five frames that could be read, and says itself
    // that it is not complete.
    const json& cut = doc["features"][2];
    EXPECT_EQ(cut["properties"]["frames"], 5);
    EXPECT_EQ(cut["properties"]["complete"], false);
}

// ---- Bytes after the last whole frame
// ---------------------------------------------------------------------------------

class Trailing : public testing::TestWithParam<int> {};

// Fewer than 32 bytes after the last frame: the converter ignores them like the end of the file, so the
// recording is complete; the bytes are told.
TEST_P(Trailing, TooFewForAFrameLeaveTheRecordingComplete) {
    fixture::TempDir dir;
    const fs::path path = dir / "tail.sbp";
    // The count goes into the kind, for example "trailing:17", and sf11synth puts that many bytes
    // after the fourth frame.
    synth(path, {"--frames", "4", "--damage", "trailing:" + std::to_string(GetParam())});
    const json doc = infoJson({path.string()}, 0);
    const json& s = doc["recordings"][0];
    EXPECT_TRUE(s["complete"]);
    EXPECT_EQ(s["frames"], 4);
    // The bytes are reported in a field of their own while "stopped" stays null. This separates
    // the case from garbage_tail, where 5000 bytes are enough to be tried as a frame and fail.
    EXPECT_EQ(s["trailing_bytes"], GetParam());
    EXPECT_TRUE(s["stopped"].is_null());

    const fixture::Result table = info({path.string()});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(tableValue(table.out, "end"), "read to the end of the file");
    EXPECT_EQ(tableValue(table.out, "trailing bytes"),
              std::to_string(GetParam()) + " after the last whole frame, too few for a frame");
}

// The shortest tail, one in between, and 31, the longest that is still below the 32 bytes a frame
// needs at least.
INSTANTIATE_TEST_SUITE_P(Counts, Trailing, testing::Values(1, 17, 31),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// JSON keeps the field with the value 0, so that readers find it there, while the table drops the
// line.
TEST(Trailing, AWholeRecordingHasNone) {
    fixture::TempDir dir;
    synth(dir / "a.sbp", {"--frames", "3"});
    const json doc = infoJson({(dir / "a.sbp").string()}, 0);
    EXPECT_EQ(doc["recordings"][0]["trailing_bytes"], 0);
    EXPECT_EQ(tableValue(info({(dir / "a.sbp").string()}).out, "trailing bytes"), "");
}

// ---- CSV, one row per frame
// -------------------------------------------------------------------------------------------

// The rows of a CSV text as Python's csv module reads them (strict UTF-8), as a JSON array of objects.
json csvRows(const fixture::TempDir& dir, const std::string& text) {
    // The Python script reports the header separately and turns each row into an object keyed by
    // column name. Cells stay text, so the tests compare exact spellings such as "100.000". The
    // csv module needs newline='' to handle line ends itself.
    fixture::writeFile(dir / "rows.csv", fixture::Bytes(text.begin(), text.end()));
    const fixture::Result result =
        python({"-c",
                "import csv, json, sys\n"
                "with open(sys.argv[1], newline='', encoding='utf-8', errors='strict') as f:\n"
                "    r = csv.reader(f)\n"
                "    header = next(r)\n"
                "    print(json.dumps({'header': header, 'rows': [dict(zip(header, row)) for row in r]}))\n",
                (dir / "rows.csv").string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
}

// Three recordings in one folder give one table with a single header. Rows 0 to 11 come from
// a.sbp, 12 to 17 from b.sbp and 18 to 20 from c.sbp.
TEST(Csv, PythonReadsOneRowPerFrameWithExactPositions) {
    fixture::TempDir dir;
    // The two delays alternate from frame to frame, and the numbering starts at 41, which tells
    // the frame's own number from its index.
    synth(dir / "a.sbp", {"--frames", "12", "--lat-udeg", "48123456", "--lon-udeg", "-4654321", "--speed",
                          "0", "--time", "08:30:05.123", "--delays", "0.1,0.125", "--trame-number", "41"});
    // Frame 4 of the second recording has no delay and no date; frames 0 to 2 lie south of the equator.
    synth(dir / "b.sbp", {"--frames", "6", "--lat-udeg", "-5", "--lon-udeg", "-180000000", "--speed", "0",
                          "--frequency", "4800", "--damage", "nan-delay", "--damage-frame", "4"});
    synth(dir / "c.sbp", {"--frames", "3", "--damage", "month-13", "--damage-frame", "1"});
    const fixture::Result result = info({"--csv", dir.path().string()});
    // Frames with an unusable delay or date are oddities and not failures, so the status stays 0
    // and their rows are kept.
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = csvRows(dir, result.out);
    EXPECT_EQ(doc["header"], json::parse(R"(["file", "frame", "time", "longitude", "latitude", "delay_ms",
                                             "sampling_frequency_hz"])"));
    const json& rows = doc["rows"];
    ASSERT_EQ(rows.size(), 12u + 6u + 3u);

    // A whole row at once: coordinates with six decimals, the delay in milliseconds with three,
    // and the frequency without any.
    EXPECT_EQ(rows[0], json::parse(R"({"file": "a.sbp", "frame": "41", "time": "2007-03-15T08:30:05.123Z",
        "longitude": "-4.654321", "latitude": "48.123456", "delay_ms": "100.000", "sampling_frequency_hz": "2400"})"));
    // The second frame has the next number, comes 500 ms later and has the second delay, 0.125 s.
    EXPECT_EQ(rows[1]["frame"], "42");
    EXPECT_EQ(rows[1]["time"], "2007-03-15T08:30:05.623Z");
    EXPECT_EQ(rows[1]["delay_ms"], "125.000");
    EXPECT_EQ(rows[12]["longitude"], "-180.000000");
    // Five millionths of a degree south: the sign must survive, and the number must not turn into
    // an exponent form such as -5e-06.
    EXPECT_EQ(rows[12]["latitude"], "-0.000005");
    EXPECT_EQ(rows[12]["sampling_frequency_hz"], "4800");
    // Row 16 is frame 4 of b.sbp (12 + 4). The row before it shows that its neighbour keeps its
    // delay.
    EXPECT_EQ(rows[16]["delay_ms"], ""); // a NaN delay leaves its cell empty
    EXPECT_NE(rows[15]["delay_ms"], "");
    // Row 19 is frame 1 of c.sbp (12 + 6 + 1). Its time cell is empty, while the frame before it
    // still has its time.
    EXPECT_EQ(rows[19]["time"], ""); // month 13
    EXPECT_NE(rows[18]["time"], "");
}

// The name holds a comma and double quotes, the characters that would shift or break the columns
// if written bare.
TEST(Csv, NamesAreQuotedAsRfc4180Says) {
    fixture::TempDir dir;
    const std::string name = "line \"7\", part 2.sbp";
    synth(dir / name, {"--frames", "2"});
    const fixture::Result result = info({"--csv", (dir / name).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fixture::linesOf(result.out)[1].substr(0, 27), "\"line \"\"7\"\", part 2.sbp\",1,");
    const json doc = csvRows(dir, result.out);
    ASSERT_EQ(doc["rows"].size(), 2u);
    EXPECT_EQ(doc["rows"][1]["file"], name);
    EXPECT_EQ(doc["rows"][1]["frame"], "2");
}

// Both tools must be there. The tests call them by these absolute paths and skip themselves when
// one is missing, so a machine without GDAL does not fail.
bool haveGdal() {
    return fs::exists("/usr/bin/ogrinfo") && fs::exists("/usr/bin/ogr2ogr");
}

// What QGIS's "Add Delimited Text Layer" does, through GDAL's CSV driver: points from the two columns.
TEST(Csv, GdalReadsPointsFromTheLongitudeAndLatitudeColumns) {
    if (!haveGdal()) GTEST_SKIP() << "GDAL's ogrinfo is not installed (Debian: gdal-bin)";
    fixture::TempDir dir;
    synth(dir / "a.sbp",
          {"--frames", "25", "--lat-udeg", "48123456", "--lon-udeg", "-4654321", "--heading", "0"});
    const fixture::Result result = info({"--csv", (dir / "a.sbp").string()});
    ASSERT_EQ(result.status, 0);
    fixture::writeFile(dir / "track.csv", fixture::Bytes(result.out.begin(), result.out.end()));
    // The two open options name the coordinate columns; without them the driver would see a table
    // without geometry. -al lists the features, so the points themselves can be checked.
    const fixture::Result gdal =
        fixture::run({"/usr/bin/ogrinfo", "-ro", "-al", "-oo", "X_POSSIBLE_NAMES=longitude", "-oo",
                      "Y_POSSIBLE_NAMES=latitude", (dir / "track.csv").string()});
    ASSERT_EQ(gdal.status, 0) << gdal.err;
    EXPECT_NE(gdal.out.find("Geometry: Point\n"), std::string::npos) << gdal.out;
    EXPECT_NE(gdal.out.find("Feature Count: 25\n"), std::string::npos) << gdal.out;
    // The first frame lies at the starting point, so its position is known to the last decimal
    // whatever the ship's speed.
    EXPECT_NE(gdal.out.find("  POINT (-4.654321 48.123456)\n"), std::string::npos) << gdal.out;
}

// One layer of one geometry type, which a Shapefile needs: a still ship's line included.
TEST(GeoJsonGdal, OneLineLayerThatOgr2ogrWritesAsAShapefile) {
    if (!haveGdal()) GTEST_SKIP() << "GDAL's ogrinfo is not installed (Debian: gdal-bin)";
    fixture::TempDir dir;
    synth(dir / "a.sbp", {"--frames", "20", "--heading", "45"});
    synth(dir / "b.sbp", {"--frames", "4", "--speed", "0"});
    synth(dir / "c.sbp", {"--frames", "9", "--heading", "180", "--lat", "47"});
    const fixture::Result result = info({"--geojson", dir.path().string()});
    ASSERT_EQ(result.status, 0);
    fixture::writeFile(dir / "track.geojson", fixture::Bytes(result.out.begin(), result.out.end()));
    // -so prints the summary of the layer. It names one geometry type only if the features agree,
    // which is why the still ship must be a line too.
    const fixture::Result gdal =
        fixture::run({"/usr/bin/ogrinfo", "-ro", "-al", "-so", (dir / "track.geojson").string()});
    ASSERT_EQ(gdal.status, 0) << gdal.err;
    EXPECT_NE(gdal.out.find("Geometry: Line String\n"), std::string::npos) << gdal.out;
    EXPECT_NE(gdal.out.find("Feature Count: 3\n"), std::string::npos) << gdal.out;
    // The output is a directory, in which the driver names the files after the layer, here track.
    const fixture::Result shapefile =
        fixture::run({"/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", (dir / "shp").string(),
                      (dir / "track.geojson").string()});
    EXPECT_EQ(shapefile.status, 0) << shapefile.err;
    EXPECT_TRUE(fs::exists(dir / "shp" / "track.shp"));
}

// Each line's facts, and with --shotpoints a Point feature every N frames at the line's own positions.
TEST_F(GeoJson, LinesCarryTheirFactsAndShotpointsTheirFrames) {
    // 30 frames numbered from 41. Every tenth gives a shot point at indices 0, 10 and 20, which
    // makes four features with the line itself.
    synth(dir / "a.sbp", {"--frames", "30", "--trame-number", "41", "--ping-ms", "1000", "--speed", "8",
                          "--heading", "120", "--time", "10:00:00.000"});
    const fixture::Result result = info({"--geojson", "--shotpoints", "10", (dir / "a.sbp").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(check(result.out).status, 0);
    const json doc = json::parse(result.out);
    ASSERT_EQ(doc["features"].size(), 4u);
    const json& line = doc["features"][0];
    const json& p = line["properties"];
    EXPECT_EQ(p["first_frame"], 41);
    // 41 + 29: the number of the last frame and not the count of frames.
    EXPECT_EQ(p["last_frame"], 70);
    EXPECT_EQ(p["duration_s"], 29.0);
    // A copy and not a reference, because the document it is taken from is a temporary. The length
    // of the line must equal the track length of the JSON summary exactly, although the two come
    // from separate runs.
    const json summary = infoJson({(dir / "a.sbp").string()}, 0)["recordings"][0];
    EXPECT_EQ(p["length_km"], summary["track_km"]);
    // 29 s at 8 knots are about 0.119 km, so this rules out a length of zero in both forms.
    EXPECT_GT(p["length_km"].get<double>(), 0.1);
    for (int k = 0; k < 3; ++k) {
        // Feature 0 is the line, so shot point k is feature k + 1.
        const json& point = doc["features"][static_cast<std::size_t>(k) + 1];
        EXPECT_EQ(point["geometry"]["type"], "Point");
        // Shot point k lies on position 10 x k of the line, exactly and not by interpolation.
        EXPECT_EQ(point["geometry"]["coordinates"],
                  line["geometry"]["coordinates"][static_cast<std::size_t>(10 * k)]);
        // Compared as a whole, so an extra property fails too. Pings are one second apart, so for
        // k = 2 the frame is 61 and the time 10:00:20.
        EXPECT_EQ(point["properties"],
                  json({{"file", "a.sbp"},
                        {"kind", "shotpoint"},
                        {"frame", 41 + 10 * k},
                        {"time", "2007-03-15T10:00:" + std::to_string(k) + "0.000Z"}}));
    }
}

// The types GDAL gives the attributes of the GeoJSON lines and points and of the CSV rows: what QGIS shows.
TEST(Gdal, AttributesAreReadWithTheirTypes) {
    if (!haveGdal()) GTEST_SKIP() << "GDAL's ogrinfo is not installed (Debian: gdal-bin)";
    fixture::TempDir dir;
    fs::create_directories(dir / "in");
    synth(dir / "in" / "a.sbp", {"--frames", "25"});
    // The converted file is written next to the recording, so the folder holds a .sbp and a .sgy
    // file and the track gets a line from each of them.
    const fixture::Result converted =
        fixture::run({SF11SEGY_EXE, "-di", (dir / "in").string(), "-do", (dir / "in").string()});
    ASSERT_EQ(converted.status, 0) << converted.out;
    // 25 frames with a shot point every 5 give indices 0, 5, 10, 15 and 20, five points for each
    // of the two files.
    const fixture::Result track = info({"--geojson", "--shotpoints", "5", (dir / "in").string()});
    ASSERT_EQ(track.status, 0) << track.err;
    fixture::writeFile(dir / "track.geojson", fixture::Bytes(track.out.begin(), track.out.end()));
    const fixture::Result lines =
        fixture::run({"/usr/bin/ogrinfo", "-ro", "-al", "-so", (dir / "track.geojson").string()});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_NE(lines.out.find("Feature Count: 12\n"), std::string::npos) << lines.out; // 2 lines, 2 x 5 points
    // The line break before and the space after the type make the match exact: "Integer" does not
    // pass for "Integer64" or "Integer(Boolean)". A column that GDAL could not type would be
    // listed as String.
    for (const char* field :
         {"file: String", "segy: String", "first_time: DateTime", "last_time: DateTime", "duration_s: Real",
          "frames: Integer", "traces: Integer", "first_frame: Integer", "last_frame: Integer",
          "length_km: Real", "complete: Integer(Boolean)", "frame: Integer", "time: DateTime"})
        EXPECT_NE(lines.out.find(std::string("\n") + field + " "), std::string::npos) << field << lines.out;

    const fixture::Result csv = info({"--csv", (dir / "in" / "a.sbp").string()});
    fixture::writeFile(dir / "pings.csv", fixture::Bytes(csv.out.begin(), csv.out.end()));
    // CSV carries no types. AUTODETECT_TYPE makes the driver derive them from the cells, so a
    // single badly written cell would turn its column into text.
    const fixture::Result rows = fixture::run(
        {"/usr/bin/ogrinfo", "-ro", "-al", "-so", "-oo", "X_POSSIBLE_NAMES=longitude", "-oo",
         "Y_POSSIBLE_NAMES=latitude", "-oo", "AUTODETECT_TYPE=YES", (dir / "pings.csv").string()});
    ASSERT_EQ(rows.status, 0) << rows.err;
    for (const char* field : {"file: String", "frame: Integer", "time: DateTime", "longitude: Real",
                              "latitude: Real", "delay_ms: Real"})
        EXPECT_NE(rows.out.find(std::string("\n") + field + " "), std::string::npos) << field << rows.out;
}

// The README's GeoPackage and Shapefile recipes, line by line as they stand there, on a folder of two
// recordings: a GeoPackage of lines, shot points and pings, and a Shapefile of the lines.
TEST(Gdal, TheReadmeRecipesWork) {
    if (!haveGdal()) GTEST_SKIP() << "GDAL's ogrinfo is not installed (Debian: gdal-bin)";
    // The commands are taken from the README itself, so the documentation cannot drift away from
    // what works.
    const std::string readme = fixture::readText(fs::path(TESTS_SOURCE_DIR) / ".." / "README.md");
    const std::size_t marker = readme.find("<!-- gdal recipes");
    ASSERT_NE(marker, std::string::npos);
    // The block begins after the 6 characters of its opening fence, line break included, and ends
    // before the closing fence. Each line in it is run as one command, so a recipe must not be
    // spread over two lines.
    const std::size_t from = readme.find("```sh\n", marker) + 6, to = readme.find("```", from);
    const std::vector<std::string> commands = fixture::linesOf(readme.substr(from, to - from));
    // Adding or removing a recipe line in the README means changing this count too.
    ASSERT_EQ(commands.size(), 6u);

    fixture::TempDir dir;
    fs::create_directories(dir / "sbp");
    // 250 and 120 frames, so that the layers have different counts: the sums checked below are 2
    // lines, 5 shot points and 370 pings.
    synth(dir / "sbp" / "a.sbp", {"--frames", "250", "--heading", "10"});
    synth(dir / "sbp" / "b.sbp", {"--frames", "120", "--heading", "200"});
    const std::string tools = fs::path(SF11INFO_EXE).parent_path().string();
    // By value, because the command is edited before it runs. The order matters: later commands
    // may use files left by earlier ones.
    for (std::string command : commands) {
        const std::size_t at = command.find("/data/cruise42/sbp");
        // 18 is the length of the README's example folder. The first occurrence in a line is
        // replaced, so a recipe may name it once.
        if (at != std::string::npos) command.replace(at, 18, (dir / "sbp").string());
        // The directory and the tools' path arrive as $0 and $1, outside the script text, so they
        // need no quoting. Every command gets its own shell, hence the cd and the PATH each time.
        const fixture::Result done = fixture::run(
            {"/bin/sh", "-c", "cd \"$0\" && PATH=\"$1:$PATH\" && " + command, dir.path().string(), tools});
        ASSERT_EQ(done.status, 0) << command << "\n" << done.err;
    }
    const fixture::Result gpkg =
        fixture::run({"/usr/bin/ogrinfo", "-ro", "-so", (dir / "cruise42.gpkg").string()});
    ASSERT_EQ(gpkg.status, 0) << gpkg.err;
    for (const char* layer : {"track (Line String)", "shotpoints (Point)", "pings (Point)"})
        EXPECT_NE(gpkg.out.find(layer), std::string::npos) << layer << gpkg.out;
    // Feature count of one layer; 15 is the length of "Feature Count: ", and stoi stops at the
    // line break. -1 stands for a missing layer, which matches no expected count.
    const auto count = [&](const char* layer) {
        const fixture::Result r =
            fixture::run({"/usr/bin/ogrinfo", "-ro", "-so", (dir / "cruise42.gpkg").string(), layer});
        const std::size_t at = r.out.find("Feature Count: ");
        return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 15));
    };
    EXPECT_EQ(count("track"), 2);
    EXPECT_EQ(count("shotpoints"), 3 + 2); // frames 0, 100, 200 and 0, 100
    EXPECT_EQ(count("pings"), 370);
    const fixture::Result shp =
        fixture::run({"/usr/bin/ogrinfo", "-ro", "-so", "-al", (dir / "track_shp").string()});
    ASSERT_EQ(shp.status, 0) << shp.err;
    EXPECT_NE(shp.out.find("Geometry: Line String\n"), std::string::npos) << shp.out;
    EXPECT_NE(shp.out.find("Feature Count: 2\n"), std::string::npos) << shp.out;
}

// ---- Names, output and memory
// -----------------------------------------------------------------------------------------

struct Form {
    // The suffix of the test's name; two suites are built from these entries.
    const char* name;
    // Passed to sf11info as its first argument to choose the output form.
    std::string option;
    // Python reads the output (strict UTF-8) and prints the file name it holds.
    std::string reader;
};

void PrintTo(const Form& f, std::ostream* os) {
    *os << f.name;
}

// The scripts find the name where each form keeps it: in the first recording, in the first
// feature's properties, and in the first cell below the CSV header.
const Form kForms[] = {
    {"json", "--json",
     "import json,sys; print(json.load(open(sys.argv[1], encoding='utf-8'))['recordings'][0]['file'])"},
    {"geojson", "--geojson",
     "import json,sys; print(json.load(open(sys.argv[1], "
     "encoding='utf-8'))['features'][0]['properties']['file'])"},
    {"csv", "--csv",
     "import csv,sys; r = csv.reader(open(sys.argv[1], encoding='utf-8')); next(r); print(next(r)[0])"},
};

// One test for each machine-readable form, since the three of them promise UTF-8 to their readers.
class NotUtf8 : public testing::TestWithParam<Form> {};

TEST_P(NotUtf8, ANameIsWrittenWithTheReplacementCharacter) {
    fixture::TempDir dir;
    // The byte E9 alone is an accented letter in Latin-1 but no valid UTF-8. Such names are
    // possible because Linux file names are plain bytes. The folder is passed to the program, so
    // the name comes from the directory listing.
    synth(dir / "caf\xe9.sbp", {"--frames", "2"});
    const fixture::Result result = info({GetParam().option, dir.path().string()});
    ASSERT_EQ(result.status, 0) << result.err;
    fixture::writeFile(dir / "out.txt", fixture::Bytes(result.out.begin(), result.out.end()));
    const fixture::Result read = python({"-c", GetParam().reader, (dir / "out.txt").string()});
    ASSERT_EQ(read.status, 0) << read.err;
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. One bad byte becomes one such
    // character, and the rest of the name is unchanged.
    EXPECT_EQ(read.out, "caf\xef\xbf\xbd.sbp\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, NotUtf8, testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// The line break in the name is shown as a backslash and an n. Otherwise a name could forge a line
// of the table or split an error message, and programs that read line by line would be misled.
TEST(Names, AControlCharacterNeverSplitsALine) {
    fixture::TempDir dir;
    synth(dir / "two\nlines.sbp", {"--frames", "1"});
    const fixture::Result table = info({(dir / "two\nlines.sbp").string()});
    EXPECT_EQ(fixture::linesOf(table.out)[0], (dir / "two\\nlines.sbp").string());
    // The same holds for error messages, here for a path that does not exist.
    const fixture::Result missing = info({(dir / "gone\n.sbp").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "sf11info: " + (dir / "gone\\n.sbp").string() + ": No such file or directory\n");
}

// Runs the four output forms, the table included, against a device that takes no data.
class Unwritable : public testing::TestWithParam<Form> {};

// Standard output on a full device: told on standard error, and the run fails.
TEST_P(Unwritable, AFullStandardOutputIsAFailure) {
    fixture::TempDir dir;
    synth(dir / "a.sbp", {"--frames", "20"});
    // /dev/full refuses each write with "no space left". A short output may stay in a buffer until
    // the end, so the last flush has to be checked as well. exec makes the status that of sf11info
    // and not of the shell.
    const fixture::Result result = fixture::run({"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" > /dev/full",
                                                 SF11INFO_EXE, GetParam().option, (dir / "a.sbp").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sf11info: cannot write to standard output: No space left on device\n");
}

// The table has no option of its own, so "--", which ends the options, fills the place. Its reader
// stays empty because this suite does not use it.
INSTANTIATE_TEST_SUITE_P(Forms, Unwritable,
                         testing::Values(Form{"table", "--", ""}, kForms[0], kForms[1], kForms[2]),
                         [](const auto& info) { return std::string(info.param.name); });

// One line on standard output, with the version that the build put into the header.
TEST(Version, NamesTheProgramAndItsVersion) {
    const fixture::Result result = info({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("sf11info ") + SF11_VERSION + "\n");
}

#if !FIXTURE_ADDRESS_SANITIZER
// Runs sf11info with its address space limited to `mebibytes`.
fixture::Result infoWithin(int mebibytes, const std::vector<std::string>& args) {
    // ulimit -v counts in KiB, hence the factor 1024. The word "sh" fills $0, so "$@" starts at
    // the program. Output goes to /dev/null, so callers can judge by the status and standard error
    // alone. Address sanitizer builds are left out because that tool reserves far more address
    // space than such a limit allows.
    std::vector<std::string> argv{
        "/bin/sh", "-c", "ulimit -v " + std::to_string(mebibytes * 1024) + " && exec \"$@\" > /dev/null",
        "sh", SF11INFO_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return fixture::run(argv);
}

// A frame that claims 0xFFFFFFF0 bytes inside a sparse file of that size: read, not allocated.
TEST(Memory, AFrameSizeClaimedInTheHeaderIsNeverAllocated) {
    // The claimed size is close to 4 GiB and the limit 64 MiB, so a buffer of the claimed size
    // could not be had and the run would fail.
    fixture::TempDir dir;
    const fs::path path = dir / "huge.sbp";
    synth(path, {"--frames", "1"});
    fixture::Bytes frame = fixture::readFile(path);
    const std::uint32_t claimed = 0xFFFFFFF0;
    // The frame's size field lies at byte 28. The header is changed after sf11synth has written a
    // regular frame, so the other fields stay consistent.
    std::memcpy(frame.data() + 28, &claimed, 4);
    fixture::writeFile(path, frame);
    // The file is ten bytes longer than the claim, so the frame fits. The rest is too short for
    // another frame and must be reported as 10 trailing bytes.
    fs::resize_file(path, claimed + 10ull); // sparse: no disk space is used
    for (const char* form : {"--json", "--geojson", "--csv"}) {
        const fixture::Result result = infoWithin(64, {form, path.string()});
        EXPECT_EQ(result.status, 0) << form << ": " << result.err;
    }
    // A second run without the limit, because infoWithin throws the output away.
    const json doc = infoJson({path.string()}, 0);
    EXPECT_EQ(doc["recordings"][0]["frames"], 1);
    EXPECT_EQ(doc["recordings"][0]["trailing_bytes"], 10);
}

// The GeoJSON track is written as it is read: 300,000 positions in a few MiB.
TEST(Memory, TheGeoJsonTrackIsStreamed) {
    fixture::TempDir dir;
    const fs::path path = dir / "long.sbp";
    // Without gains and samples a frame is 140 bytes, so the recording takes 42 MB. That is more
    // than the 32 MiB allowed, so neither the file nor a document of 300,000 positions could be
    // held in memory as a whole.
    synth(path, {"--frames", "300000", "--gains", "0", "--dim1", "0", "--ping-ms", "100", "--speed", "20"});
    const fixture::Result result = infoWithin(32, {"--geojson", path.string()});
    EXPECT_EQ(result.status, 0) << result.err;
}
#endif

// ---- Paths and command line
// ---------------------------------------------------------------------------------

TEST(Paths, ADirectoryGivesItsRecordingsInByteOrder) {
    // Capital letters come before small ones in byte order, and the extension counts in either
    // case. A text file, a log whose name merely contains .sbp, and a subdirectory are passed
    // over. The test needs a file system that tells A from a.
    fixture::TempDir dir;
    for (const char* name : {"b.sbp", "a.SBP", "A.sbp"})
        synth(dir / name, {"--frames", "2"});
    fixture::writeFile(dir / "notes.txt", {'x'});
    fixture::writeFile(dir / "b.sbp.log", {'x'});
    fs::create_directory(dir / "sub");
    const json doc = infoJson({dir.path().string()}, 0);
    std::vector<std::string> files;
    for (const json& s : doc["recordings"])
        files.push_back(s["file"]);
    EXPECT_EQ(files, (std::vector<std::string>{"A.sbp", "a.SBP", "b.sbp"}));
}

// A folder of converted files is summarised like a folder of recordings: its ".sgy" and ".segy" files (any
// case) are taken too, all in byte-wise name order, and told by their content.
TEST(Paths, ADirectoryGivesItsSegyFilesToo) {
    fixture::TempDir dir;
    // The conversion takes place in a subfolder, which must not be searched: x.sbp and x_F3.sgy
    // are missing from the lists below.
    fs::create_directories(dir / "in");
    synth(dir / "in" / "x.sbp", {"--frames", "3"});
    const fixture::Result converted =
        fixture::run({SF11SEGY_EXE, "-di", (dir / "in").string(), "-do", (dir / "in").string()});
    ASSERT_EQ(converted.status, 0) << converted.out;
    // The copies test the extension: small letters, capitals, and .segy followed by .bak, which no
    // longer ends in a known extension.
    fs::copy_file(dir / "in" / "x_F3.sgy", dir / "a.sgy");
    fs::copy_file(dir / "in" / "x_F3.sgy", dir / "c.SEGY");
    fs::copy_file(dir / "in" / "x_F3.sgy", dir / "d.segy.bak");
    synth(dir / "b.sbp", {"--frames", "2"});
    const fixture::Result table = info({dir.path().string()});
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<std::string> firstLines;
    // Figures are indented, so a line that starts without a space is a heading. A heading for a
    // total would show up here too; none is expected for a single recording.
    for (const std::string& line : fixture::linesOf(table.out))
        if (!line.empty() && line[0] != ' ') firstLines.push_back(fs::path(line).filename());
    EXPECT_EQ(firstLines, (std::vector<std::string>{"a.sgy", "b.sbp", "c.SEGY"}));
    const json doc = infoJson({dir.path().string()}, 0);
    // SEG-Y files go into an array of their own and do not count as recordings. The three frames
    // of x.sbp have become three traces.
    ASSERT_EQ(doc["segy"].size(), 2u);
    EXPECT_EQ(doc["segy"][1]["file"], "c.SEGY");
    EXPECT_EQ(doc["segy"][1]["traces"], 3);
    ASSERT_EQ(doc["recordings"].size(), 1u);
}

// The missing path comes first, so this shows that reading goes on after an error. The error
// appears twice, as a line for people and as an entry in the document, and standard output remains
// valid JSON.
TEST(Paths, AMissingPathIsOneLineAndTheOthersAreStillRead) {
    fixture::TempDir dir;
    synth(dir / "a.sbp", {"--frames", "3"});
    const std::string missing = (dir / "missing.sbp").string();
    const fixture::Result result = info({"--json", missing, (dir / "a.sbp").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sf11info: " + missing + ": No such file or directory\n");
    const json doc = json::parse(result.out);
    EXPECT_EQ(doc["recordings"].size(), 1u);
    EXPECT_EQ(doc["errors"][0]["path"], missing);
}

// An empty choice is a failure and not an empty summary, so a mistyped folder is noticed. Nothing
// is printed on standard output.
TEST(Paths, ADirectoryWithoutRecordingsIsOneLine) {
    fixture::TempDir dir;
    fixture::writeFile(dir / "notes.txt", {'x'});
    const fixture::Result result = info({dir.path().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sf11info: " + dir.path().string() +
                              ": no .sbp recording nor .sgy or .segy file in this directory\n");
    EXPECT_TRUE(result.out.empty());
}

// The name ends in .sbp, so the listing picks it up, and only then does it prove to be a
// directory. It sorts before z.sbp, which must still be read.
TEST(Paths, AFolderNamedLikeARecordingIsOneLineAndTheOthersAreStillRead) {
    fixture::TempDir dir;
    fs::create_directory(dir / "folder.sbp");
    synth(dir / "z.sbp", {"--frames", "1"});
    const fixture::Result result = info({"--json", dir.path().string()});
    EXPECT_EQ(result.status, 1);
    const std::string folder = (dir / "folder.sbp").string();
    EXPECT_EQ(result.err, "sf11info: " + folder + ": is a directory\n");
    const json doc = json::parse(result.out);
    ASSERT_EQ(doc["recordings"].size(), 1u);
    EXPECT_EQ(doc["recordings"][0]["file"], "z.sbp");
    // The outer braces make an array of one object, so the comparison also proves that there is no
    // second error.
    EXPECT_EQ(doc["errors"], json::array({{{"path", folder}, {"error", "is a directory"}}}));
}

// Opening a FIFO for reading normally waits until somebody writes to it. Nobody does here, so the
// program has to find out the type of the file first or the test would hang.
TEST(Paths, AFifoNamedLikeARecordingIsRefusedWithoutWaiting) {
    fixture::TempDir dir;
    const fs::path fifo = dir / "pipe.sbp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fixture::Result result = info({fifo.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sf11info: " + fifo.string() + ": not a regular file\n");
}

// Status 2 is kept for a wrong command line, apart from status 1 for recordings that are damaged
// or cannot be read.
TEST(Usage, BadCommandLinesExitWithStatus2) {
    fixture::TempDir dir;
    synth(dir / "a.sbp", {"--frames", "1"});
    const std::string path = (dir / "a.sbp").string();
    // In turn: no arguments, an unknown option, two forms at once, no path, --shotpoints without
    // --geojson, and then the values 0, a letter and none at all. The path exists where one is
    // given, so the refusal can only come from the options.
    const std::vector<std::vector<std::string>> cases{{},
                                                      {"--bogus", path},
                                                      {"--json", "--geojson", path},
                                                      {"--json"},
                                                      {"--shotpoints", "10", path},
                                                      {"--geojson", "--shotpoints", "0", path},
                                                      {"--geojson", "--shotpoints", "x", path},
                                                      {"--geojson", "--shotpoints"}};
    for (const auto& args : cases) {
        const fixture::Result result = info(args);
        EXPECT_EQ(result.status, 2);
        // One line break means one message: no usage text and no second complaint after the first.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

// Help that was asked for is no error, so it goes to standard output with status 0.
TEST(Usage, HelpNamesEveryOption) {
    const fixture::Result result = info({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option : {"--json", "--geojson", "PATH"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

} // namespace
