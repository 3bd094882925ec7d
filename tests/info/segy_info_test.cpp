// sf11info on SEG-Y files written by sf11segy: its summary against what segyio reads in the same file, in
// the converter's four output modes, and the files that are not what their names say.
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kFrames = 40;

using fixture::synth;

// Converts the recordings of `in` into `out` with the converter's `options`.
void convert(const fs::path& in, const fs::path& out, std::vector<std::string> options) {
    std::vector<std::string> args{SF11SEGY_EXE, "-di", in.string(), "-do", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    const fixture::Result result = fixture::run(args);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
}

fixture::Result info(std::vector<std::string> args) {
    args.insert(args.begin(), SF11INFO_EXE);
    return fixture::run(args);
}

json segyio(const fs::path& file, bool big) {
    const fixture::Result result =
        fixture::run({SYSTEM_PYTHON, SEGY_SUMMARY, file.string(), big ? "big" : "little"});
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
}

// "2007-03-15T08:30:05Z" from SEG-Y's year, day of the year, hour, minute and second.
std::string isoOf(const json& t) {
    using namespace std::chrono;
    const sys_seconds time = sys_days(year(t[0].get<int>()) / January / 1) + days(t[1].get<int>() - 1) +
                             hours(t[2].get<int>()) + minutes(t[3].get<int>()) + seconds(t[4].get<int>());
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

struct Mode {
    const char* name;
    std::vector<std::string> options;
    bool big;
    int format;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

const Mode kModes[] = {
    {"ieee_little", {}, false, 5},
    {"ibm_little", {"-ibm"}, false, 1},
    {"ieee_big", {"-big"}, true, 5},
    {"ibm_big", {"-ibm", "-big"}, true, 1},
};

class AgainstSegyio : public testing::TestWithParam<Mode> {
  protected:
    fixture::TempDir dir;
    fs::path segy;

    void SetUp() override {
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        // A moving ship over midnight, delays that vary, a frame number that does not start at 1.
        synth(dir / "in" / "line.sbp",
              {"--frames", std::to_string(kFrames), "--time", "23:59:50.000", "--ping-ms", "1000", "--speed",
               "12", "--heading", "30", "--delays", "0.1,0.125,0.15", "--trame-number", "700"});
        convert(dir / "in", dir / "out", GetParam().options);
        segy = dir / "out" / "line_F3.sgy";
    }
};

TEST_P(AgainstSegyio, TheSummaryIsWhatSegyioReads) {
    const Mode& mode = GetParam();
    const json expected = segyio(segy, mode.big);
    const fixture::Result result = info({"--json", segy.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = json::parse(result.out);
    ASSERT_TRUE(doc["recordings"].empty());
    ASSERT_EQ(doc["segy"].size(), 1u);
    const json& s = doc["segy"][0];

    EXPECT_EQ(s["file"], "line_F3.sgy");
    EXPECT_EQ(s["traces"], expected["traces"]);
    EXPECT_EQ(s["traces"], kFrames);
    EXPECT_EQ(s["ns"], expected["ns"]);
    EXPECT_EQ(s["dt_us"], expected["dt_us"]);
    EXPECT_EQ(s["format"], expected["format"]);
    EXPECT_EQ(s["format"], mode.format);
    EXPECT_EQ(s["byte_order"], mode.big ? "big" : "little");
    EXPECT_EQ(s["whole_traces"], expected["whole_traces"]);
    EXPECT_TRUE(s["whole_traces"]);
    for (const char* field : {"tracl", "tracf", "delrt_ms", "sx", "sy"})
        EXPECT_EQ(s[field], expected["ranges"][field]) << field;
    EXPECT_EQ(s["tracf"]["min"], 700);
    EXPECT_EQ(s["first_time"], isoOf(expected["first"]));
    EXPECT_EQ(s["last_time"], isoOf(expected["last"]));
    EXPECT_EQ(s["last_time"], "2007-03-16T00:00:29Z");

    // Every key of bytes 1 to 180 that is not 0, as segyio reads it; bytes 181 to 212 (the CWP/SU floats and
    // what follows) are sf11info's alone.
    json ints = s["keys"];
    for (const char* beyond180 : {"d1", "f1", "d2", "f2", "ungpow", "unscale", "ntr", "mark", "shortpad"})
        ints.erase(beyond180);
    EXPECT_EQ(ints, expected["keys"]);
    EXPECT_TRUE(s["keys"].contains("d1")); // 1 / 2400 Hz, little-endian in both byte orders

    // Whole seconds of arc, scalco 1, counit 2.
    const auto degrees = [](const json& arcsec) { return arcsec.get<double>() / 3600; };
    EXPECT_NEAR(s["first_position"]["lon"], degrees(expected["first_sx"]), 1e-7);
    EXPECT_NEAR(s["first_position"]["lat"], degrees(expected["first_sy"]), 1e-7);
    EXPECT_NEAR(s["last_position"]["lon"], degrees(expected["last_sx"]), 1e-7);
    EXPECT_NEAR(s["last_position"]["lat"], degrees(expected["last_sy"]), 1e-7);
}

TEST_P(AgainstSegyio, CsvHasOneRowPerTraceWithItsFields) {
    const json expected = segyio(segy, GetParam().big);
    const fixture::Result result = info({"--csv", segy.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = fixture::linesOf(result.out);
    ASSERT_EQ(lines.size(), kFrames + 1u);
    for (std::size_t i = 0; i < kFrames; ++i) {
        // file,frame,time,longitude,latitude,delay_ms,...
        std::vector<std::string> cells;
        for (std::size_t start = 0;;) {
            const std::size_t comma = lines[i + 1].find(',', start);
            cells.push_back(lines[i + 1].substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        ASSERT_EQ(cells.size(), 7u) << lines[i + 1];
        EXPECT_EQ(cells[1], std::to_string(expected["tracf"][i].get<int>()));
        EXPECT_EQ(cells[5], std::to_string(expected["delrt_ms"][i].get<int>()));
    }
}

TEST_P(AgainstSegyio, TheTrackIsOneLineFeature) {
    const fixture::Result result = info({"--geojson", segy.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = json::parse(result.out);
    ASSERT_EQ(doc["features"].size(), 1u);
    const json& feature = doc["features"][0];
    EXPECT_EQ(feature["geometry"]["type"], "LineString");
    EXPECT_GE(feature["geometry"]["coordinates"].size(), 2u);
    EXPECT_EQ(feature["properties"]["traces"], kFrames);
    // Whole seconds of arc: the first position is the recording's start rounded to 1/3600 degree.
    EXPECT_NEAR(feature["geometry"]["coordinates"][0][0], -4.60, 1.0 / 3600);
    EXPECT_NEAR(feature["geometry"]["coordinates"][0][1], 48.30, 1.0 / 3600);
}

INSTANTIATE_TEST_SUITE_P(Modes, AgainstSegyio, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

class Content : public testing::Test {
  protected:
    fixture::TempDir dir;

    void SetUp() override {
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        synth(dir / "in" / "line.sbp", {"--frames", "6"});
        convert(dir / "in", dir / "out", {"-big"});
    }
};

TEST_F(Content, FilesAreToldByWhatTheyHoldNotByTheirNames) {
    fs::copy_file(dir / "out" / "line_F3.sgy", dir / "segy.sbp");
    fs::copy_file(dir / "in" / "line.sbp", dir / "recording.sgy");
    const fixture::Result result =
        info({"--json", (dir / "segy.sbp").string(), (dir / "recording.sgy").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = json::parse(result.out);
    ASSERT_EQ(doc["segy"].size(), 1u);
    EXPECT_EQ(doc["segy"][0]["file"], "segy.sbp");
    EXPECT_EQ(doc["segy"][0]["traces"], 6);
    ASSERT_EQ(doc["recordings"].size(), 1u);
    EXPECT_EQ(doc["recordings"][0]["file"], "recording.sgy");
    EXPECT_EQ(doc["recordings"][0]["frames"], 6);
}

// A recording whose first frame holds, where SEG-Y headers would stand, a 'C', a format code and a sample
// count is still a recording: it begins with a frame that the reader accepts.
TEST_F(Content, ARecordingThatLooksLikeSegyIsStillARecording) {
    fixture::Bytes bytes = fixture::readFile(dir / "in" / "line.sbp");
    bytes[0] = 0xC3;                     // EBCDIC 'C'
    bytes[3220] = 0x08, bytes[3221] = 0; // a sample count of 2048, big-endian
    bytes[3224] = 0, bytes[3225] = 5;    // IEEE floats, big-endian
    fixture::writeFile(dir / "odd.sgy", bytes);
    const fixture::Result result = info({"--json", (dir / "odd.sgy").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = json::parse(result.out);
    EXPECT_TRUE(doc["segy"].empty());
    ASSERT_EQ(doc["recordings"].size(), 1u);
    EXPECT_EQ(doc["recordings"][0]["frames"], 6);
}

TEST_F(Content, APartOfATraceAtTheEndIsTold) {
    const fs::path segy = dir / "out" / "line_F3.sgy";
    const std::uintmax_t traceBytes = 240 + 4 * 2048;
    fs::resize_file(segy, fs::file_size(segy) - 100);
    const fixture::Result result = info({"--json", segy.string()});
    EXPECT_EQ(result.status, 1);
    const json doc = json::parse(result.out);
    const json& s = doc["segy"][0];
    EXPECT_EQ(s["traces"], 5);
    EXPECT_FALSE(s["whole_traces"]);
    EXPECT_EQ(s["bytes_after_last_trace"], traceBytes - 100);

    const fixture::Result table = info({segy.string()});
    EXPECT_EQ(table.status, 1);
    EXPECT_NE(table.out.find("  size             " + std::to_string(traceBytes - 100) +
                             " bytes after the last whole trace\n"),
              std::string::npos)
        << table.out;
}

TEST_F(Content, TheTableNamesEveryFigure) {
    const fixture::Result result = info({(dir / "out" / "line_F3.sgy").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line :
         {"  kind             SEG-Y\n", "  traces           6\n",
          "  ns               2048 samples per trace\n", "  dt               417 us\n",
          "  format           5, IEEE float, 4 bytes per sample\n", "  byte order       big-endian\n",
          "  tracl            1 to 6\n", "  size             whole traces\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << result.out;
}

// A delay spread of 14 s aligned with -pad makes traces of more than 32767 samples: the count is unsigned.
TEST(LongTraces, SampleCountsAbove32767AreReadAsUnsigned) {
    fixture::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    synth(dir / "in" / "deep.sbp", {"--frames", "2", "--delays", "0,14"});
    convert(dir / "in", dir / "out", {"-pad"});
    const fixture::Result result = info({"--json", (dir / "out" / "deep_F3.sgy").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = json::parse(result.out);
    const json& s = doc["segy"][0];
    EXPECT_GT(s["ns"].get<int>(), 32767);
    EXPECT_EQ(s["traces"], 2);
    EXPECT_TRUE(s["whole_traces"]);
    EXPECT_EQ(s["trace_ns"]["min"], s["ns"]);
}

// Positions in thousandths of a second of arc (scalco -1000), made by editing bytes 71-72 (scalco) and 73-88
// (sx, sy, gx, gy) of a converted file's traces: the first and last positions, the track and its length in
// degrees with the scalar applied, in the table, the JSON document and the GeoJSON track.
TEST(Scalar, ThousandthsOfASecondOfArc) {
    fixture::TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    synth(dir / "in" / "line.sbp", {"--frames", "11"});
    convert(dir / "in", dir / "out", {});
    const fs::path segy = dir / "out" / "line_F3.sgy";
    fixture::Bytes bytes = fixture::readFile(segy);
    const std::size_t traceBytes = 240 + 4 * 2048;
    const auto put = [&](std::size_t at, std::int64_t value, int size) { // little-endian
        for (int b = 0; b < size; ++b)
            bytes[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(value >> (8 * b));
    };
    // Trace i: 1000 i thousandths of a second of arc (a second a trace) east of -4.6 degrees, 500 i north of
    // 48.3 degrees.
    for (std::size_t i = 0; i < 11; ++i) {
        const std::size_t header = 3600 + i * traceBytes;
        const std::int64_t sx = -16560000 + 1000 * static_cast<std::int64_t>(i),
                           sy = 173880000 + 500 * static_cast<std::int64_t>(i);
        put(header + 70, -1000, 2);
        put(header + 72, sx, 4);
        put(header + 76, sy, 4);
        put(header + 80, sx, 4);
        put(header + 84, sy, 4);
    }
    fixture::writeFile(segy, bytes);

    const fixture::Result result = info({"--json", segy.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const json s = json::parse(result.out)["segy"][0];
    EXPECT_EQ(s["first_position"], json::parse(R"({"lon": -4.6, "lat": 48.3})"));
    // -16,550,000 / 3,600,000 and 173,885,000 / 3,600,000 degrees, to seven decimals.
    EXPECT_EQ(s["last_position"], json::parse(R"({"lon": -4.5972222, "lat": 48.3013889})"));
    EXPECT_EQ(s["keys"]["scalco"], json::parse(R"({"min": -1000, "max": -1000})"));
    const double stepKm = 6371.0088 * std::acos(-1.0) / 180 *
                          std::hypot(1.0 / 3600 * std::cos(48.3 * std::acos(-1.0) / 180), 0.5 / 3600);
    EXPECT_NEAR(s["track_km"], 10 * stepKm, 1e-4);

    const fixture::Result table = info({segy.string()});
    EXPECT_NE(table.out.find("  last position    -4.597222 48.301389 (longitude latitude)\n"),
              std::string::npos)
        << table.out;

    const fixture::Result track = info({"--geojson", segy.string()});
    ASSERT_EQ(track.status, 0) << track.err;
    const json feature = json::parse(track.out)["features"][0];
    ASSERT_EQ(feature["geometry"]["coordinates"].size(), 11u);
    EXPECT_NEAR(feature["geometry"]["coordinates"][10][0], -4.597222, 1e-6);
    EXPECT_NEAR(feature["geometry"]["coordinates"][10][1], 48.301389, 1e-6);
    EXPECT_NEAR(feature["properties"]["length_km"], 10 * stepKm, 1e-4);
    EXPECT_EQ(feature["properties"]["segy"], "line_F3.sgy");
}

} // namespace
