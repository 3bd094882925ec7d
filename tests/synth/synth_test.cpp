// sf11synth: recordings are reproducible, read back through the project's reader with the fields that were
// asked for, and every damage kind damages what it names.

#include "SmfRecords.h"
#include "sf11_version.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>

namespace {

using fixture::Bytes;
using namespace std::chrono_literals;

// The first millisecond count that is no longer a time of day: 24 x 3600 x 1000.
constexpr std::uint32_t kMsPerDay = 86'400'000;

using fixture::synth;

// Compares the first `length` bytes, and is false when either side is shorter, so that equal
// cannot run past an end. The damage checks call it both ways round: the damaged file starting
// with the whole one when bytes were added, the whole one starting with the damaged when bytes
// were cut.
bool startsWith(const Bytes& bytes, const Bytes& prefix, std::size_t length) {
    return bytes.size() >= length && prefix.size() >= length &&
           std::equal(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(length), bytes.begin());
}

// The records of the frames that the reader returns with result 1, and the result that ended the walk.
template <class Record>
struct Walk {
    std::vector<Record> records;
    // The 1 lets the loop in walk begin. It also stays when the file could not be opened, so a
    // test that expects 0 fails then as well.
    int end = 1;
};

// Calls the reader until it returns something other than 1, keeping that last result in `end`.
// Tests expect 0 there when the file ends right behind a frame.
template <class Record>
Walk<Record> walk(const std::filesystem::path& path, int type) {
    Walk<Record> result;
    // The file is closed on every way out; unique_ptr does not call its deleter for a null
    // pointer, so a failed open needs no special case.
    const auto close = [](std::FILE* f) { std::fclose(f); };
    const std::unique_ptr<std::FILE, decltype(close)> file(std::fopen(path.c_str(), "rb"), close);
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return result;
    }
    // One offset serves all calls and is changed only through the pointer handed to the reader;
    // the loop itself does not advance it.
    std::int64_t offset = 0;
    while (result.end == 1) {
        // A new record for each call, so that nothing of the frame before, or of a moved-from
        // record, is left in it.
        Record record{};
        result.end = readSmfTrame(file.get(), &record, type, &offset);
        if (result.end == 1) result.records.push_back(std::move(record));
    }
    return result;
}

// Index of the largest |value| of beam k (1 to 5) of a frame.
std::size_t peakIndex(const SmfSbpTrame& frame, int beam) {
    // The beams lie one behind the other with 2048 samples each, so beam 3 starts at 4096. The
    // width is fixed here, and the frame must have five full beams. Of equal peaks the first one
    // counts.
    const auto begin = frame.sbpSample.begin() + (beam - 1) * 2048;
    return static_cast<std::size_t>(
        std::max_element(begin, begin + 2048, [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
        begin);
}

// The seafloor echo of a decoded frame: in every beam the largest |value| at the index of the seafloor's
// two-way time, beam 3 at about 1000 and the five beams of clearly different amplitudes.
void expectSeafloorEcho(const SmfSbpTrame& frame, double seafloor) {
    // The window starts at the recording delay, so the index is the time after it multiplied by
    // the frequency. A seafloor at 0.180 s with a delay of 0.100 s and 2400 Hz gives 0.080 x 2400
    // = 192.
    const auto expected =
        static_cast<std::size_t>(std::round((seafloor - static_cast<double>(frame.recordingDelay)) *
                                            static_cast<double>(frame.samplingFrequency)));
    // Guards the sample access below. ASSERT leaves only this helper; the calling test goes on
    // with its next check.
    ASSERT_LT(expected, 2048u);
    std::vector<float> peaks;
    for (int beam = 1; beam <= 5; ++beam) {
        EXPECT_EQ(peakIndex(frame, beam), expected) << "beam " << beam;
        // Taken at the expected index, not at the peak that was found, so a misplaced echo shows
        // in the amplitudes too.
        peaks.push_back(std::fabs(frame.sbpSample[(beam - 1) * 2048 + expected]));
    }
    EXPECT_NEAR(peaks[2], 1000.0f, 10.0f);
    // Every pair of beams must differ by more than 10, so that a mix-up of two beams would be
    // noticed by tests that use these recordings.
    for (std::size_t a = 0; a < peaks.size(); ++a)
        for (std::size_t b = a + 1; b < peaks.size(); ++b)
            EXPECT_GT(std::fabs(peaks[a] - peaks[b]), 10.0f) << "beams " << a + 1 << " and " << b + 1;
}

TEST(Synth, SameOptionsSameBytesAnotherSeedOtherBytes) {
    for (const std::string kind : {"sbp", "ima", "bat"}) {
        SCOPED_TRACE(kind);
        const fixture::TempDir dir;
        const std::vector<std::string> args = {"--kind", kind, "--frames", "5", "--extra-bytes", "3"};
        // Works on a copy of the options, so each run differs from the others in its seed alone.
        auto withSeed = [&](const std::string& seed) {
            auto all = args;
            all.insert(all.end(), {"--seed", seed});
            return all;
        };
        const Bytes first = synth(dir / "a", withSeed("7"));
        // Two failed runs would both give no bytes and pass as equal; this stops the test before
        // that comparison.
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(synth(dir / "b", withSeed("7")), first);
        const Bytes other = synth(dir / "c", withSeed("8"));
        // The seed may change contents but not the layout, hence equal sizes with different bytes.
        EXPECT_EQ(other.size(), first.size());
        EXPECT_NE(other, first);
    }
}

TEST(Synth, DefaultRecordingReadsBack) {
    const fixture::TempDir dir;
    const int frames = 20;
    const Bytes file = synth(dir / "default.sbp", {"--frames", std::to_string(frames)});
    const auto result = walk<SmfSbpTrame>(dir / "default.sbp", SMF_TRAME_SBP);
    // ASSERT, since the loop below indexes the records up to `frames`.
    ASSERT_EQ(result.records.size(), std::size_t(frames));
    EXPECT_EQ(result.end, 0);

    // Five knots westward, one flat-earth step per 500 ms ping.
    const double metresPerPing = 5 * 1852.0 / 3600 * 0.5;
    // Summed over the frames and compared with the file's length at the end: no byte may lie
    // outside a frame.
    std::uint64_t size = 0;
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        const SmfSbpTrame& f = result.records[i];
        EXPECT_EQ(f.year, 2007);
        EXPECT_EQ(f.month, 3);
        EXPECT_EQ(f.day, 15);
        // 08:30:05.123 as milliseconds of the day is 30605123, and each frame adds 500.
        EXPECT_EQ(f.timeMs, ((8 * 60 + 30) * 60 + 5) * 1000u + 123 + 500u * i);
        EXPECT_EQ(f.trameNumber, 1 + i);
        EXPECT_EQ(f.nbCagGains, 8u);
        EXPECT_EQ(f.sampleDim1, 2048u);
        EXPECT_EQ(f.sampleDim2, 5u);
        EXPECT_EQ(f.trameSize, 140 + 4 * 8 + 4 * 10240u);
        EXPECT_EQ(f.samplingFrequency, 2400.0f);
        EXPECT_GE(f.recordingDelay, 0.0f);
        EXPECT_LE(f.recordingDelay, 1.0f);
        size += f.trameSize;
        // The seafloor stays at 0.180 s while the delay wanders, so the expected index differs
        // from frame to frame and the echo must follow.
        expectSeafloorEcho(f, 0.180);
        if (i == 0) {
            EXPECT_EQ(f.latitude, 48'300'000);
            EXPECT_EQ(f.longitude, -4'600'000);
            EXPECT_EQ(f.recordingDelay, 0.100f);
            // The checks below compare with the frame before, which the first one does not have.
            continue;
        }
        const SmfSbpTrame& before = result.records[i - 1];
        // The course is due west, so the latitude may change by no more than one microdegree of
        // rounding.
        EXPECT_LE(std::abs(f.latitude - before.latitude), 1);
        // A degree of longitude shrinks with the cosine of the latitude. At 48.3 degrees it is
        // about 73.9 km, so the 1.286 m of one ping are about 17.4 microdegrees. Going west makes
        // the longitude smaller, hence before minus current.
        const double lonStep = metresPerPing / (111'120.0 * std::cos(48.3 * std::numbers::pi / 180)) * 1e6;
        EXPECT_NEAR(before.longitude - f.longitude, lonStep, 1.0);
        // The delay may wander by half a millisecond per ping; the extra 1e-6 absorbs float
        // rounding.
        EXPECT_LE(std::fabs(f.recordingDelay - before.recordingDelay), 0.0005f + 1e-6f);
    }
    EXPECT_EQ(size, file.size());
    // Small steps alone would also pass for a delay that never changes, so at least one frame must
    // differ from the starting value.
    EXPECT_TRUE(std::any_of(result.records.begin(), result.records.end(), [&](const SmfSbpTrame& f) {
        return f.recordingDelay != 0.100f;
    })) << "the delay does not walk";
}

// One start of a recording in two forms: `date` and `time` as the command line takes them,
// `firstDay` and `firstMs` as the same instant is expected in the decoded frames. The two must be
// kept in step by hand.
struct ClockCase {
    std::string name, date, time;
    std::chrono::year_month_day firstDay;
    std::uint32_t firstMs, pingMs;
    bool rollover;
};

TEST(Synth, RequestedFieldsReadBack) {
    // Each case passes midnight within its seven frames. In the first, frame 3 is 1200 ms after
    // 23:59:59.000, so it reads 200 ms on 29 February. In the last, frame 3 keeps 31 December and
    // its time runs on to 86400600 ms.
    const std::vector<ClockCase> cases = {
        {"leap day", "2008-02-28", "23:59:59.000", 2008y / 2 / 28, kMsPerDay - 1000, 400, true},
        {"new year", "2007-12-31", "23:59:58.500", 2007y / 12 / 31, kMsPerDay - 1500, 700, true},
        {"no rollover", "2007-12-31", "23:59:58.500", 2007y / 12 / 31, kMsPerDay - 1500, 700, false},
    };
    // The lists are taken in turn, each by the frame number modulo its own length. Three delays
    // and two frequencies give six combinations, so seven frames show all of them and the first
    // one again.
    const std::vector<float> delays = {0.05f, 0.1f, 0.125f};
    const std::vector<float> frequencies = {2400.0f, 4800.0f};
    const int frames = 7;
    const std::uint32_t gains = 3, extra = 12;
    // The same numbers as in the option texts below; both places must change together.
    const double seafloor = 0.2, slope = 0.001;

    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture::TempDir dir;
        std::vector<std::string> args = {"--frames",         std::to_string(frames),
                                         "--date",           c.date,
                                         "--time",           c.time,
                                         "--ping-ms",        std::to_string(c.pingMs),
                                         "--trame-number",   "41",
                                         "--delays",         "0.05,0.1,0.125",
                                         "--frequencies",    "2400,4800",
                                         "--gains",          std::to_string(gains),
                                         "--lat-udeg",       "47123456",
                                         "--lon-udeg",       "-3654321",
                                         "--speed",          "0",
                                         "--extra-bytes",    std::to_string(extra),
                                         "--seafloor",       "0.2",
                                         "--seafloor-slope", "0.001"};
        if (!c.rollover) args.push_back("--no-rollover");
        const Bytes file = synth(dir / "r.sbp", args);
        const auto result = walk<SmfSbpTrame>(dir / "r.sbp", SMF_TRAME_SBP);
        ASSERT_EQ(result.records.size(), std::size_t(frames));
        EXPECT_EQ(result.end, 0);

        // 140 + 12 + 40960 + 12 = 41124 bytes, the extra bytes counted as part of the frame.
        const std::uint32_t frameSize = 140 + 4 * gains + 4 * 10240 + extra;
        EXPECT_EQ(file.size(), std::size_t{frameSize} * frames);
        for (int i = 0; i < frames; ++i) {
            SCOPED_TRACE(i);
            const SmfSbpTrame& f = result.records[i];
            // Milliseconds since midnight of the first day, not yet reduced to a time of day.
            const std::uint64_t ms = std::uint64_t{c.pingMs} * i + c.firstMs;
            // Days are added on the sys_days count, which carries over month ends, leap days and
            // year ends; a year_month_day cannot be advanced by days directly.
            const std::chrono::year_month_day day =
                c.rollover ? std::chrono::year_month_day(std::chrono::sys_days{c.firstDay} +
                                                         std::chrono::days{ms / kMsPerDay})
                           : c.firstDay;
            EXPECT_EQ(f.year, static_cast<int>(day.year()));
            EXPECT_EQ(f.month, static_cast<unsigned>(day.month()));
            EXPECT_EQ(f.day, static_cast<unsigned>(day.day()));
            EXPECT_EQ(f.timeMs, c.rollover ? ms % kMsPerDay : ms);
            EXPECT_EQ(f.trameNumber, 41 + i);
            EXPECT_EQ(f.trameSize, frameSize);
            EXPECT_EQ(f.latitude, 47123456);
            EXPECT_EQ(f.longitude, -3654321);
            EXPECT_EQ(f.nbCagGains, gains);
            EXPECT_EQ(f.cagGains.size(), gains);
            EXPECT_EQ(f.sampleDim1, 2048u);
            EXPECT_EQ(f.sampleDim2, 5u);
            ASSERT_EQ(f.sbpSample.size(), 10240u);
            EXPECT_EQ(f.recordingDelay, delays[i % delays.size()]);
            EXPECT_EQ(f.samplingFrequency, frequencies[i % frequencies.size()]);
            // The slope is in seconds per frame. Frame 1 has its seafloor at 0.201 s, a delay of
            // 0.1 s and 4800 Hz, so the echo is due at round(484.8) = 485.
            expectSeafloorEcho(f, seafloor + slope * i);
            // The offset just behind frame i, which holds because all frames here have one size;
            // the extra bytes are the last ones before it.
            const std::size_t end = std::size_t{frameSize} * (i + 1);
            EXPECT_TRUE(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(end - extra),
                                    file.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](std::uint8_t b) { return b == 0xEE; }));
        }
    }
}

TEST(Synth, ImageryAndBathymetryReadBack) {
    const fixture::TempDir dir;
    const Bytes ima = synth(dir / "i", {"--kind", "ima", "--frames", "4", "--gain-dims", "4,5", "--pixels",
                                        "9", "--extra-bytes", "6"});
    const auto images = walk<SmfImaTrame>(dir / "i", SMF_TRAME_IMA);
    ASSERT_EQ(images.records.size(), 4u);
    EXPECT_EQ(images.end, 0);
    for (const SmfImaTrame& f : images.records) {
        // 112 fixed bytes, 20 gains of 2 bytes, 9 pixels of 16 bytes and 6 extra bytes: 302.
        EXPECT_EQ(f.trameSize, 112 + 2 * 20 + 16 * 9 + 6u);
        EXPECT_EQ(f.gainDim1, 4u);
        EXPECT_EQ(f.gainDim2, 5u);
        EXPECT_EQ(f.cagGains.size(), 20u);
        EXPECT_EQ(f.nbImageryPixels, 9u);
    }
    // Four frames of 302 bytes and nothing else in the file. Below, three bathymetry frames of 310
    // bytes are checked the same way.
    EXPECT_EQ(ima.size(), 4 * (112 + 2 * 20 + 16 * 9 + 6u));

    const Bytes bat =
        synth(dir / "b", {"--kind", "bat", "--frames", "3", "--soundings", "11", "--extra-bytes", "6"});
    const auto soundings = walk<SmfBatTrame>(dir / "b", SMF_TRAME_BAT);
    ASSERT_EQ(soundings.records.size(), 3u);
    EXPECT_EQ(soundings.end, 0);
    for (const SmfBatTrame& f : soundings.records) {
        EXPECT_EQ(f.trameSize, 128 + 16 * 11 + 6u);
        EXPECT_EQ(f.nbBathymetricSoundings, 11u);
        EXPECT_EQ(f.bathymetricSoundings.size(), 11u);
    }
    EXPECT_EQ(bat.size(), 3 * (128 + 16 * 11 + 6u));
}

// One field of a frame that a damage kind sets, at an offset from the frame's first byte.
struct Field {
    std::size_t offset, width;
};

// A damage kind confined to fields of one frame: every other byte of the file is that of the whole recording.
struct FieldDamage {
    std::vector<Field> fields;
    std::function<bool(std::uint32_t)> holds; // the value of each field (a u8 widened, a float as its bits)
};

// The program's own list of damage kinds drives this test, and the two tables say how each kind is
// checked. Kinds in `fieldKinds` must leave the file's length alone and change nothing but their
// fields; kinds in `fileKinds` have a check of their own. Each damaged recording is compared with
// an undamaged one made with the same options and seed.
TEST(Synth, EveryDamageKindDamagesWhatItNames) {
    const int frames = 6;
    // With 2 gains the acquisition fields start at 112 and a frame has 41112 bytes, the final 4
    // being the extra bytes.
    const std::size_t c = 2, acquisition = 104 + 4 * c, frameSize = 140 + 4 * c + 4 * 10240 + 4;
    const std::vector<std::string> base = {
        "--frames", std::to_string(frames), "--gains", std::to_string(c), "--extra-bytes", "4", "--seed",
        "5"};
    // The top fraction bit marks a NaN as quiet. The test works on the bits because a NaN does not
    // compare equal to itself.
    const auto isQuietNan = [](std::uint32_t bits) {
        return std::isnan(std::bit_cast<float>(bits)) && (bits & 0x00400000u) != 0;
    };
    const auto isPlusInf = [](std::uint32_t bits) {
        return std::isinf(std::bit_cast<float>(bits)) && std::bit_cast<float>(bits) > 0;
    };
    // The inner lambda must hold `expected` by value: it is called long after the outer call has
    // returned.
    const auto equals = [](std::uint32_t expected) { return [=](std::uint32_t v) { return v == expected; }; };
    // Both overflow kinds use values whose 32-bit products wrap to 0: 0x40000000 gains of 4 bytes,
    // and 0x10000 x 0x10000 samples, are each exactly 2^32. The latter kind therefore sets two
    // fields, the sample dimensions at 16 and 24 of the acquisition block.
    const std::map<std::string, FieldDamage> fieldKinds = {
        {"size-zero", {{{28, 4}}, equals(0)}},
        {"size-small", {{{28, 4}}, equals(20)}},
        {"size-huge", {{{28, 4}}, equals(0xFFFFFFF0)}},
        {"gains-overflow", {{{92, 4}}, equals(0x40000000)}},
        {"samples-overflow", {{{acquisition + 16, 4}, {acquisition + 24, 4}}, equals(0x10000)}},
        {"nan-delay", {{{acquisition + 28, 4}}, isQuietNan}},
        {"inf-delay", {{{acquisition + 28, 4}}, isPlusInf}},
        {"nan-frequency", {{{acquisition + 32, 4}}, isQuietNan}},
        {"inf-frequency", {{{acquisition + 32, 4}}, isPlusInf}},
        {"month-0", {{{18, 1}}, equals(0)}},
        {"month-13", {{{18, 1}}, equals(13)}},
    };
    // The kinds that change the file's length, checked against the whole recording `ref`; `name` as listed.
    using FileCheck = std::function<void(const std::string& name, const Bytes& ref, const Bytes& got,
                                         const std::filesystem::path& path, std::size_t frame)>;
    const std::map<std::string, FileCheck> fileKinds = {
        {"cut-short",
         [&](const std::string&, const Bytes& ref, const Bytes& got, const std::filesystem::path&,
             std::size_t) {
             // The last frame keeps its first half: five frames of 41112 bytes and 20556 more.
             EXPECT_EQ(got.size(), ref.size() - frameSize + frameSize / 2);
             // The roles are swapped here, because the damaged file is the shorter one.
             EXPECT_TRUE(startsWith(ref, got, got.size()));
         }},
        {"trailing",
         [&](const std::string& name, const Bytes& ref, const Bytes& got, const std::filesystem::path&,
             std::size_t) {
             // The byte count is the part of the listed name behind the colon; stoul throws if no
             // number stands there.
             const std::size_t n = std::stoul(name.substr(name.find(':') + 1));
             ASSERT_EQ(got.size(), ref.size() + n);
             EXPECT_TRUE(startsWith(got, ref, ref.size()));
             // The added bytes must not be zeros, so that they cannot be taken for mere padding.
             EXPECT_TRUE(std::none_of(got.begin() + static_cast<std::ptrdiff_t>(ref.size()), got.end(),
                                      [](std::uint8_t b) { return b == 0; }));
         }},
        {"garbage-tail",
         [&](const std::string&, const Bytes& ref, const Bytes& got, const std::filesystem::path&,
             std::size_t) {
             ASSERT_EQ(got.size(), ref.size() + 5000);
             EXPECT_TRUE(startsWith(got, ref, ref.size()));
             const std::set<std::uint8_t> distinct(got.begin() + static_cast<std::ptrdiff_t>(ref.size()),
                                                   got.end());
             // 5000 evenly spread bytes would show practically all 256 values, so more than 200 is
             // an easy bound for random data and out of reach for a short pattern.
             EXPECT_GT(distinct.size(), 200u) << "the tail is not pseudo-random";
         }},
        {"few-samples",
         [&](const std::string&, const Bytes& ref, const Bytes& got, const std::filesystem::path& path,
             std::size_t frame) {
             // One frame has 4096 samples in place of 10240, which shortens the file by 4 x 6144 =
             // 24576 bytes.
             EXPECT_EQ(got.size(), ref.size() - 4 * (10240 - 4096));
             // The reader must still get through the whole file: the damaged frame states its
             // smaller size, so the frames behind it are found where they now lie.
             const auto result = walk<SmfSbpTrame>(path, SMF_TRAME_SBP);
             ASSERT_EQ(result.records.size(), std::size_t(frames));
             EXPECT_EQ(result.end, 0);
             for (std::size_t i = 0; i < result.records.size(); ++i) {
                 const SmfSbpTrame& f = result.records[i];
                 const std::size_t n = i == frame ? 4096 : 10240;
                 EXPECT_EQ(f.sbpSample.size(), n) << "frame " << i;
                 EXPECT_EQ(f.trameSize, 140 + 4 * c + 4 * n + 4) << "frame " << i;
             }
         }},
    };

    const fixture::TempDir dir;
    const Bytes ref = synth(dir / "whole", base);
    const fixture::Result list = fixture::sf11synth({"--list-damage"});
    ASSERT_EQ(list.status, 0);
    std::istringstream names(list.out);
    int listed = 0;
    // The count rises once per listed name, whatever number of frames the inner loop tries for it.
    for (std::string name; std::getline(names, name); ++listed) {
        SCOPED_TRACE(name);
        // A name without a colon is its own kind, as substr then takes the whole text.
        const std::string kind = name.substr(0, name.find(':'));
        const bool oneField = fieldKinds.contains(kind);
        // A kind added to the program without an entry in either table stops the test here, so
        // none goes unchecked.
        ASSERT_TRUE(oneField || fileKinds.contains(kind)) << "no test for this damage kind";
        // The kinds that damage one frame: at its default, frames/2, and at both ends of the recording.
        std::vector<std::optional<std::size_t>> chosen = {std::nullopt};
        if (oneField || kind == "few-samples")
            chosen.insert(chosen.end(), {std::size_t{0}, std::size_t{frames - 1}});
        for (const std::optional<std::size_t>& frameArg : chosen) {
            // With no frame chosen the option is left out further down, and the damage must then
            // be found in frame 3 of the 6: this checks the program's default.
            const std::size_t frame = frameArg.value_or(frames / 2);
            SCOPED_TRACE("frame " + std::to_string(frame));
            auto args = base;
            args.insert(args.end(), {"--damage", name});
            if (frameArg) args.insert(args.end(), {"--damage-frame", std::to_string(*frameArg)});
            const Bytes got = synth(dir / "damaged", args);
            if (!oneField) {
                // An ASSERT that fails inside the check leaves only that lambda, and the loop goes
                // on to the next frame choice.
                fileKinds.at(kind)(name, ref, got, dir / "damaged", frame);
                continue;
            }
            // The byte-by-byte comparison below indexes both buffers with one counter, so their
            // sizes must agree.
            ASSERT_EQ(got.size(), ref.size());
            std::vector<bool> inField(got.size(), false);
            for (const Field& field : fieldKinds.at(kind).fields) {
                // From the frame's offset to the file's: the month of frame 3 is at 3 x 41112 + 18
                // = 123354.
                const std::size_t offset = frame * frameSize + field.offset;
                const std::uint32_t value = field.width == 1 ? fixture::get<std::uint8_t>(got, offset)
                                                             : fixture::get<std::uint32_t>(got, offset);
                EXPECT_TRUE(fieldKinds.at(kind).holds(value)) << "field at " << field.offset << ": " << value;
                // Marked bytes are exempt from the comparison that follows; only their values were
                // checked.
                std::fill_n(inField.begin() + static_cast<std::ptrdiff_t>(offset), field.width, true);
            }
            for (std::size_t i = 0; i < got.size(); ++i)
                if (!inField[i] && got[i] != ref[i]) {
                    // One stray byte is enough to fail, and stopping at it keeps a shifted file
                    // from reporting thousands.
                    ADD_FAILURE() << "byte " << i << " changed outside the damaged fields";
                    break;
                }
        }
    }
    // Lines are counted here, not kinds: the tables hold 15 kinds, and one kind may be listed with
    // different arguments behind its colon. An empty or shortened list would otherwise pass
    // unnoticed.
    EXPECT_EQ(listed, 16);
}

// ---- The survey profile
// ---------------------------------------------------------------------------------------------

// The survey's seafloor at frame i, as sf11synth's help describes it: the slope, 4 ms of undulation over
// 240 pings and 0.5 ms of swell over 14 pings.
double surveySeafloor(double start, double slope, std::uint32_t i) {
    // The two waves together move the seafloor by at most 4.5 ms from the sloping line. Both are
    // zero at frame 0, so the survey begins exactly at `start`.
    return start + slope * i + 0.004 * std::sin(2 * std::numbers::pi * i / 240.0) +
           0.0005 * std::sin(2 * std::numbers::pi * i / 14.0);
}

// One profile to generate: the seafloor's starting time and the delay step in seconds, the slope
// in seconds per frame.
struct Survey {
    const char* name;
    double seafloor, slope, step;
};

// GoogleTest finds this overload through the argument's namespace and shows the profile's name in
// messages, where it would print raw bytes otherwise.
void PrintTo(const Survey& s, std::ostream* os) {
    *os << s.name;
}

class SurveyProfile : public testing::TestWithParam<Survey> {};

// The seafloor is the strongest echo of every beam where the profile puts it, and the delay steps so that
// the window keeps it 30 to 110 ms below its start.
TEST_P(SurveyProfile, TheSeafloorAndTheDelayStepsLieWhereTheProfileSays) {
    const Survey& survey = GetParam();
    const fixture::TempDir dir;
    // Enough for one full undulation of 240 pings and most of a second.
    const std::uint32_t frames = 400;
    // to_string writes six decimals, so values given in the profiles must not need more, or the
    // program would get another slope than the one used for the expected values.
    synth(dir / "survey.sbp", {"--survey", "--frames", std::to_string(frames), "--seed", "7", "--seafloor",
                               std::to_string(survey.seafloor), "--seafloor-slope",
                               std::to_string(survey.slope), "--delay-step", std::to_string(survey.step)});
    const auto read = walk<SmfSbpTrame>(dir / "survey.sbp", SMF_TRAME_SBP);
    ASSERT_EQ(read.records.size(), frames);
    std::set<float> delays;
    for (std::uint32_t i = 0; i < frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const SmfSbpTrame& frame = read.records[i];
        // The stored delay is a float widened to double, which is why the bounds below allow 1e-6.
        const double delay = frame.recordingDelay,
                     seafloor = surveySeafloor(survey.seafloor, survey.slope, i);
        const auto expected =
            static_cast<std::size_t>(std::round((seafloor - delay) * frame.samplingFrequency));
        for (int beam = 1; beam <= 5; ++beam)
            EXPECT_EQ(peakIndex(frame, beam), expected) << "beam " << beam;
        // The delay itself, not only its changes, lies on a multiple of the step, the first frame
        // included. The quotient is compared with its nearest whole number.
        EXPECT_NEAR(delay / survey.step, std::round(delay / survey.step), 1e-4) << delay;
        EXPECT_GE(seafloor - delay, 0.030 - 1e-6);
        EXPECT_LE(seafloor - delay, 0.110 + 1e-6);
        if (i > 0) {
            const double change = delay - read.records[i - 1].recordingDelay;
            // A move is a whole number of steps, to the step just above seafloor - 40 ms.
            if (change != 0) {
                EXPECT_NEAR(change / survey.step, std::round(change / survey.step), 1e-4);
                // After a move the seafloor lies from 40 ms up to, but not including, 40 ms and
                // one step below the window's start: with steps of 50 ms, from 40 to 90 ms.
                EXPECT_GE(seafloor - delay, 0.040 - 1e-6);
                EXPECT_LT(seafloor - delay, 0.040 + survey.step + 1e-6);
            }
        }
        // Collects the distinct delays for the last check. The deepening profile moves 0.0005 x
        // 400 = 200 ms, which is 2.5 bands of 80 ms, cut to 2, so at least 3 different delays must
        // occur.
        delays.insert(frame.recordingDelay);
    }
    // The seafloor moves by more than the 80 ms band: the window has stepped at least once each 80 ms.
    EXPECT_GE(delays.size(), 1 + static_cast<std::size_t>(std::fabs(survey.slope) * frames / 0.080));
}

// The profiles cover both directions of slope and coarse as well as fine steps. Each step is below
// 70 ms, since the seafloor may lie up to 40 ms and a step into the window after a move and must
// stay within 110 ms. The names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Profiles, SurveyProfile,
                         testing::Values(Survey{"deepening", 0.150, 0.0005, 0.050},
                                         Survey{"shoaling", 0.400, -0.0006, 0.040},
                                         Survey{"fine_steps", 0.200, 0.0002, 0.010}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurveyProfile, TheSameSeedGivesTheSameBytesAnotherSeedOtherNoiseOnTheSameProfile) {
    const fixture::TempDir dir;
    const std::vector<std::string> args{"--survey", "--frames", "60", "--seafloor-slope", "0.001"};
    auto with = [&](const char* seed) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--seed", seed});
        return a;
    };
    const Bytes a = synth(dir / "a.sbp", with("3")), b = synth(dir / "b.sbp", with("3")),
                c = synth(dir / "c.sbp", with("4"));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    const auto first = walk<SmfSbpTrame>(dir / "a.sbp", SMF_TRAME_SBP),
               other = walk<SmfSbpTrame>(dir / "c.sbp", SMF_TRAME_SBP);
    // The loop below reads both recordings with one index.
    ASSERT_EQ(first.records.size(), other.records.size());
    // Noise may change samples but neither the delay nor the place of the strongest echo. Beam 3
    // stands for the others here; the delays must agree exactly, as no tolerance is given.
    for (std::size_t i = 0; i < first.records.size(); ++i) {
        EXPECT_EQ(first.records[i].recordingDelay, other.records[i].recordingDelay);
        EXPECT_EQ(peakIndex(first.records[i], 3), peakIndex(other.records[i], 3));
    }
}

TEST(Synth, VersionNamesTheProgram) {
    const fixture::Result result = fixture::sf11synth({"--version"});
    EXPECT_EQ(result.status, 0);
    // The whole output is compared, so any additional line would fail. The single line feed holds
    // on Windows too, because run turns CR LF into it.
    EXPECT_EQ(result.out, std::string("sf11synth ") + SF11_VERSION + "\n");
}

TEST(Synth, BadCommandLinesAreUsageErrors) {
    const fixture::TempDir dir;
    // Besides malformed text, the list holds values just past a limit: 29 February in a year
    // without one, hour 24, and damage frame 4 where the frames are 0 to 3. Others fail only in
    // combination: 65536 x 65536 samples are 2^32, and 200000 pings of 100000 ms without rollover
    // exceed a 32-bit time.
    const std::vector<std::vector<std::string>> bad = {
        {"--frames", "x"},
        {"--frames", "-1"},
        {"--frames", "10x"},
        {"--seed", "1.5"},
        {"--date", "2007-02-29"},
        {"--date", "2007-3-15"},
        {"--time", "24:00:00.000"},
        {"--time", "08:30:05.12"},
        {"--delay", "nan"},
        {"--delay", "1.5"},
        {"--frequency", "0"},
        {"--delays", "0.1,,0.2"},
        {"--kind", "xyz"},
        {"--damage", "bogus"},
        {"--damage", "trailing"},
        {"--damage", "trailing:32"},
        {"--damage", "size-small:32"},
        {"--kind", "bat", "--damage", "month-0"},
        {"--frames", "4", "--damage", "size-zero", "--damage-frame", "4"},
        {"--damage", "cut-short", "--damage", "garbage-tail"},
        {"--frames", "0", "--damage", "cut-short"},
        {"--dim1", "65536", "--dim2", "65536"},
        {"--no-rollover", "--frames", "200000", "--ping-ms", "100000"},
        {"--unknown"},
        {"--frames"},
        {"--survey", "--delays", "0.1,0.2"},
        {"--survey", "--kind", "ima"},
        {"--delay-step", "0"},
    };
    for (const auto& args : bad) {
        // The output path comes first here, unlike in synth. Behind the options it would be taken
        // as the value of the lone --frames, and that case would no longer test a missing value.
        std::vector<std::string> argv = {(dir / "out").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const fixture::Result result = fixture::sf11synth(argv);
        // Status 2 is for a wrong command line; an output that cannot be written gives 1, as
        // checked at the end.
        EXPECT_EQ(result.status, 2);
        // Exactly one line of explanation, so a usage error must not print the whole help.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // The options must be rejected before the output is opened, so that a typing error neither
        // creates nor empties a file.
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    }
    EXPECT_EQ(fixture::sf11synth({}).status, 2) << "no OUTPUT";

    const fixture::Result help = fixture::sf11synth({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("sf11synth [options] OUTPUT"), std::string::npos);
    // The directory `missing` is not created by this test, so the command line is valid and only
    // opening the output fails.
    const fixture::Result unwritable = fixture::sf11synth({(dir / "missing" / "out").string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_FALSE(unwritable.err.empty());
}

} // namespace
