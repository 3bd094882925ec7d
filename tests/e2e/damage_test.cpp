// Damaged recordings converted end to end, in every output mode, with and without -pad. Each damaged file is
// compared with the conversion of the undamaged recording of the same seed, cut to the frames that the damage
// leaves readable: every frame that the damage did not touch must give the very same trace and log line.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>

namespace {

using namespace e2e;
using fixture::Bytes;

constexpr std::size_t kFrames = 8;
constexpr std::size_t kDamaged = 3;
constexpr std::uint16_t kPoints = 2048;
constexpr int kBeam = 3;
// Frame 3 gets 0.11 s, inside the window 0.10 to 0.15 s of the others: a delay or frequency damaged there
// must not move the window, and the traces of the other frames stay comparable with -pad.
const std::vector<std::string> kSynthOptions{
    "--frames", std::to_string(kFrames), "--seed",         "7",
    "--delays", "0.1,0.12,0.15,0.11",    "--damage-frame", std::to_string(kDamaged)};

// Which frames still give traces.
enum class Reach { All, BeforeDamaged, BeforeLast };

// A header field that the damage changes in the damaged frame's trace, with the value it must hold.
struct Field {
    int byte;
    int size;
    double value; // NaN: the float field must be a NaN
    bool onlyWithoutPad;
};

// Where the damaged frame's samples land with -pad.
enum class PadShift { Same, Start, End };

struct Damage {
    std::string kind;
    Reach reach;
    int status;
    std::string message; // start of the one line printed about the damage; empty: no line
    std::vector<Field> fields;
    PadShift padShift = PadShift::Same;
    bool zeroSamples = false; // the damaged frame holds too few samples for the beam
    int month = -1;           // the month the log shows for the damaged frame
    bool laterFramesDiffer = false;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.kind;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<Damage>& damages() {
    static const std::vector<Damage> table{
        {"cut-short", Reach::BeforeLast, 255, "ReadSmfTrame : ", {}},
        {"trailing:1", Reach::All, 0, "", {}},
        {"trailing:31", Reach::All, 0, "", {}},
        {"size-zero", Reach::BeforeDamaged, 255, "ReadSmfTrame : ", {}},
        {"size-small", Reach::BeforeDamaged, 255, "ReadSmfTrame : ", {}},
        {"size-huge", Reach::BeforeDamaged, 255, "ReadSmfTrame : ", {}},
        {"gains-overflow", Reach::BeforeDamaged, 255, "DecodeSbpTrame : ", {}},
        {"samples-overflow", Reach::BeforeDamaged, 255, "DecodeSbpTrame : ", {}},
        // Two beams of samples: beam 3 is missing and written as zeros, with one warning.
        {"few-samples", Reach::All, 0, "AssembleTrace : ", {}, PadShift::Same, true, -1, true},
        // A delay that is no number gives delrt 0 and no shift; an infinite one saturates both.
        {"nan-delay", Reach::All, 0, "", {{109, 2, 0, true}}, PadShift::Start},
        {"inf-delay", Reach::All, 0, "", {{109, 2, 32767, true}}, PadShift::End},
        // dt and d1 from a frequency that is no number or infinite: 0 and NaN, 0 and 0.0.
        {"nan-frequency", Reach::All, 0, "", {{117, 2, 0, false}, {181, 4, kNaN, false}}, PadShift::Start},
        {"inf-frequency", Reach::All, 0, "", {{117, 2, 0, false}, {181, 4, 0, false}}, PadShift::End},
        // A month outside 1 to 12 has no day of the year.
        {"month-0", Reach::All, 0, "", {{159, 2, 0, false}}, PadShift::Same, false, 0},
        {"month-13", Reach::All, 0, "", {{159, 2, 0, false}}, PadShift::Same, false, 13},
        // 5000 random bytes behind the last frame do not make a frame.
        {"garbage-tail", Reach::All, 255, "ReadSmfTrame : ", {}},
    };
    return table;
}

TEST(DamagedRecordings, EveryDamageKindOfTheGeneratorHasAnExpectation) {
    const fixture::Result listed = fixture::sf11synth({"--list-damage"});
    ASSERT_EQ(listed.status, 0);
    const std::vector<std::string> kinds = linesOf(listed.out);
    std::set<std::string> known;
    for (const Damage& d : damages())
        known.insert(d.kind);
    EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()), known);
}

std::size_t tracesOf(Reach reach) {
    switch (reach) {
    case Reach::All:
        return kFrames;
    case Reach::BeforeDamaged:
        return kDamaged;
    case Reach::BeforeLast:
        return kFrames - 1;
    }
    return 0;
}

// One recording in a directory of its own, converted there.
struct Converted {
    fixture::Result result;
    fs::path sgy, log;
};

Converted convert(const fs::path& dir, const Mode& mode, bool pad) {
    const fs::path out = dir / (std::string(mode.name) + (pad ? "-pad" : ""));
    fs::create_directories(out);
    std::vector<std::string> args{"-di", (dir / "in").string(), "-do", out.string()};
    const std::vector<std::string> modeArgs = mode.args();
    args.insert(args.end(), modeArgs.begin(), modeArgs.end());
    if (pad) args.push_back("-pad");
    return {sf11segy(args), out / "rec_F3.sgy", out / "rec.sbp.log"};
}

fs::path recordingDir(const fs::path& dir, const Bytes& bytes) {
    fs::create_directories(dir / "in");
    fixture::writeFile(dir / "in" / "rec.sbp", bytes);
    return dir;
}

std::span<const std::uint8_t> field(std::span<const std::uint8_t> trace, const Field& f) {
    return trace.subspan(static_cast<std::size_t>(f.byte - 1), static_cast<std::size_t>(f.size));
}

// The value of a header field as stored, in the file's byte order; the floats from byte 181 on are
// little-endian.
double fieldValue(const SegyFile& file, std::size_t t, const Field& f) {
    if (f.byte >= 181) return file.f32(t, f.byte);
    if (f.size == 4) return file.i32(t, f.byte);
    return f.byte == 117 ? static_cast<double>(file.u16(t, f.byte))
                         : static_cast<double>(file.i16(t, f.byte));
}

// Where -pad puts the first sample of a frame: its delay's distance from the file's start time, in samples,
// kept inside the trace.
std::size_t expectedShift(const Damage& d, FrameView frame, std::int16_t delayMinMs, std::uint16_t ns) {
    const std::size_t room = ns - kPoints;
    if (d.padShift == PadShift::Start) return 0;
    if (d.padShift == PadShift::End) return room;
    const double start = static_cast<float>(delayMinMs / 1000.0);
    const double shift = std::trunc((double{frame.delay()} - start) * double{frame.frequency()});
    return static_cast<std::size_t>(std::clamp(shift, 0.0, static_cast<double>(room)));
}

class DamagedRecording : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedRecording, ConvertsTheFramesBeforeTheDamageExactly) {
    const Damage& d = GetParam();
    fixture::TempDir root;
    std::vector<std::string> args = kSynthOptions;
    args.push_back((root / "whole.sbp").string());
    ASSERT_EQ(fixture::sf11synth(args).status, 0);
    args.back() = (root / "damaged.sbp").string();
    args.insert(args.end() - 1, {"--damage", d.kind});
    const fixture::Result made = fixture::sf11synth(args);
    ASSERT_EQ(made.status, 0) << made.err;

    const Bytes whole = fixture::readFile(root / "whole.sbp"),
                damaged = fixture::readFile(root / "damaged.sbp");
    const std::vector<Bytes> wholeFrames = framesOf(whole), damagedFrames = framesOf(damaged);
    ASSERT_EQ(wholeFrames.size(), kFrames);
    const std::size_t traces = tracesOf(d.reach);
    ASSERT_GE(damagedFrames.size(), traces) << "the damage reaches further than expected";
    for (std::size_t i = 0; i < kDamaged; ++i)
        ASSERT_EQ(damagedFrames[i], wholeFrames[i]) << "frame " << i;

    // The reference: the undamaged frames that the damaged file still gives traces for.
    const fs::path damagedDir = recordingDir(root / "d", damaged);
    const fs::path referenceDir = recordingDir(
        root / "r", fixture::concat(std::vector<Bytes>(
                        wholeFrames.begin(), wholeFrames.begin() + static_cast<std::ptrdiff_t>(traces))));

    for (const Mode& mode : kModes) {
        const Converted plainReference = convert(referenceDir, mode, false);
        ASSERT_EQ(plainReference.result.status, 0);
        const SegyFile plain(plainReference.sgy, mode.big);
        for (const bool pad : {false, true}) {
            SCOPED_TRACE(std::string(mode.name) + (pad ? " -pad" : ""));
            const Converted ref = pad ? convert(referenceDir, mode, true) : plainReference;
            const Converted got = convert(damagedDir, mode, pad);
            ASSERT_EQ(ref.result.status, 0);

            EXPECT_EQ(got.result.status, d.status);
            const std::vector<std::string> lines = linesOf(got.result.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "Reading File : " + (damagedDir / "in" / "rec.sbp").string() + " ... ");
            if (d.message.empty()) {
                EXPECT_EQ(lines.size(), 1u) << got.result.out;
            } else {
                // With -pad the frames are walked twice; the damage is told once, by the write pass.
                ASSERT_EQ(lines.size(), 2u) << got.result.out;
                EXPECT_EQ(lines[1].rfind(d.message, 0), 0u) << lines[1];
                // Numbers in decimal: no "0x" outside the recording's path, whose random folder may hold one.
                std::string told = lines[1];
                const std::string path = (damagedDir / "in" / "rec.sbp").string();
                if (const std::size_t at = told.find(path); at != std::string::npos)
                    told.erase(at, path.size());
                EXPECT_EQ(told.find("0x"), std::string::npos) << lines[1];
            }

            const SegyFile reference(ref.sgy, mode.big);
            const std::uint16_t ns = reference.samplesPerTrace();
            ASSERT_TRUE(hasLayout(got.sgy, mode.big, traces, ns));
            const SegyFile file(got.sgy, mode.big);
            EXPECT_TRUE(std::ranges::equal(file.fromBinaryHeader().first(400),
                                           reference.fromBinaryHeader().first(400)));

            const std::vector<std::string> log = linesOf(fixture::readText(got.log)),
                                           refLog = linesOf(fixture::readText(ref.log));
            ASSERT_EQ(log.size(), traces);
            ASSERT_EQ(refLog.size(), traces);

            for (std::size_t t = 0; t < traces; ++t) {
                SCOPED_TRACE("trace " + std::to_string(t));
                const auto trace = file.trace(t), expected = reference.trace(t);
                if (damagedFrames[t] == wholeFrames[t]) {
                    EXPECT_TRUE(std::ranges::equal(trace, expected));
                    EXPECT_EQ(log[t], refLog[t]);
                    continue;
                }
                ASSERT_TRUE(t == kDamaged || (d.laterFramesDiffer && t > kDamaged))
                    << "an untouched frame changed";

                // Header: as the undamaged frame's, but for the fields the damage changes.
                Bytes header(expected.begin(), expected.begin() + kTraceHeader);
                for (const Field& f : d.fields) {
                    if (t != kDamaged || (pad && f.onlyWithoutPad)) continue;
                    const auto actual = field(trace, f);
                    std::copy(actual.begin(), actual.end(), header.begin() + (f.byte - 1));
                    const double value = fieldValue(file, t, f);
                    if (std::isnan(f.value))
                        EXPECT_TRUE(std::isnan(value)) << "byte " << f.byte;
                    else
                        EXPECT_EQ(value, f.value) << "byte " << f.byte;
                }
                EXPECT_TRUE(std::ranges::equal(trace.first(kTraceHeader), header));

                // Samples: the frame's own, where the damage puts them.
                const FrameView frame{damagedFrames[t]};
                const std::size_t shift = pad ? expectedShift(d, frame, file.i16(t, 109), ns) : 0;
                for (std::size_t i = 0; i < ns; ++i) {
                    const bool placed = i >= shift && i < shift + kPoints;
                    std::uint32_t want = 0;
                    if (placed && !(t == kDamaged && d.zeroSamples)) {
                        if (d.laterFramesDiffer) {
                            ASSERT_TRUE(
                                encodes(file.word(t, i), frame.beamSample(kBeam, i - shift), mode.ibm))
                                << "sample " << i;
                            continue;
                        }
                        want = plain.word(t, i - shift);
                    }
                    ASSERT_EQ(file.word(t, i), want) << "sample " << i;
                }

                std::string line = refLog[t];
                if (d.month >= 0 && t == kDamaged) {
                    const std::size_t date = line.find(' ', line.find(' ') + 1) + 1;
                    const std::string month = (d.month < 10 ? "0" : "") + std::to_string(d.month);
                    line.replace(date + 4, 2, month);
                }
                EXPECT_EQ(log[t], line);
            }
            EXPECT_EQ(fixture::readFile(damagedDir / "in" / "rec.sbp"), damaged);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DamagedRecording, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             std::string name;
                             for (const char c : info.param.kind)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// A file that stops at a damaged frame is not the end of the run: the next name is converted, its traces
// numbered on, and the status is the last file's.
TEST(DamagedRecordings, TheRunGoesOnAfterADamagedFile) {
    for (const std::string kind : {"cut-short", "size-zero", "gains-overflow"}) {
        SCOPED_TRACE(kind);
        const Dirs d;
        std::vector<std::string> args = kSynthOptions;
        args.insert(args.end(), {"--damage", kind, (d.in / "a.sbp").string()});
        ASSERT_EQ(fixture::sf11synth(args).status, 0);
        ASSERT_EQ(fixture::sf11synth({"--frames", "2", (d.in / "b.sbp").string()}).status, 0);

        const fixture::Result r = d.convert();
        EXPECT_EQ(r.status, 0);
        const std::size_t before = kind == "cut-short" ? kFrames - 1 : kDamaged;
        EXPECT_TRUE(hasLayout(d.out / "a_F3.sgy", false, before, kPoints));
        ASSERT_TRUE(hasLayout(d.out / "b_F3.sgy", false, 2, kPoints));
        EXPECT_EQ(SegyFile(d.out / "b_F3.sgy", false).i32(0, 1), static_cast<std::int32_t>(before + 1));
    }
}

// Whole frames followed by bytes that are no frame: every frame converts; the status tells whether what
// followed could have been a frame header at all.
TEST(DamagedRecordings, ValidFramesFollowedByGarbage) {
    struct Case {
        const char* what;
        Bytes tail;
        int status;
    };
    const std::string text = "this is no frame, only text copied behind the recording\n";
    Bytes firstFrameStart = fixture::sbpFrame(fixture::SbpFrame{});
    firstFrameStart.resize(1000);
    const Case cases[] = {
        {"31 zero bytes", Bytes(31, 0), 0},
        {"32 zero bytes", Bytes(32, 0), 255},
        {"4 KiB of zeros", Bytes(4096, 0), 255},
        {"4 KiB of 0xFF", Bytes(4096, 0xFF), 255},
        {"text", Bytes(text.begin(), text.end()), 255},
        {"the start of a frame", firstFrameStart, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dirs d;
        std::vector<Bytes> parts(3, fixture::sbpFrame(fixture::SbpFrame{}));
        parts.push_back(c.tail);
        const Bytes recording = fixture::concat(parts);
        fixture::writeFile(d.in / "rec.sbp", recording);

        const fixture::Result r = d.convert();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(linesOf(r.out).size(), c.status == 0 ? 1u : 2u) << r.out;
        EXPECT_TRUE(hasLayout(d.out / "rec_F3.sgy", false, 3, kPoints));
        EXPECT_EQ(linesOf(fixture::readText(d.out / "rec.sbp.log")).size(), 3u);
        EXPECT_EQ(fixture::readFile(d.in / "rec.sbp"), recording);
    }
}

} // namespace
