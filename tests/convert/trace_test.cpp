// The delay window of a recording, the shift of each frame's samples, and the assembly of one trace: every
// byte of its header in both byte orders, the samples of each beam and combination, and their encodings.
#include "SmfRecords.h"
#include "beams.h"
#include "convert.h"
#include "records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// Follows a frame on its way to a finished trace. The frames' delays are folded into a
// DelayWindow, the window and a frame's own delay give a shift in samples, and assembleTrace
// writes header and shifted samples into a buffer of the trace's size. The assembly tests share
// makeFrame, optionsFor and assemble, which puts guard bytes behind that buffer. Expected headers
// are built independently by ExpectedHeader, expected samples from values that tell beam and index
// apart. The last tests compare a walked view with the whole decoded record, and the beam kernels
// with scalar references.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Distance between the starts of two beams in a frame's samples. It stays 2048 even when a trace
// takes only 960 points of a beam: beam 3 starts at sample 4096 either way.
constexpr std::size_t kBeam = 2048;

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------------------
// The delay window and the trace length.

struct WindowCase {
    const char* name;
    std::vector<float> delays; // in the order of the frames
    // Turns the spread of the delays into padding points: 0.050 s is 120 points at 2400 Hz and 240
    // at 4800 Hz.
    float lastFrequency;
    std::uint16_t nbPoints;
    // The smallest finite delay, rounded to milliseconds and held to the range of a signed 16-bit
    // field.
    std::int16_t delayMinMs;
    // Points added to nbPoints so that the latest frame still fits; the sum of the two may not
    // exceed 65535.
    std::uint16_t nbPadPoints;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

// The window is used in the order a recording needs: a fresh one, widened once per frame, then
// closed once. Closing turns the range of delays into start time and padding, so it must come
// after the last delay.
TEST_P(WindowTest, GivesStartTimeAndPadding) {
    const WindowCase& c = GetParam();
    // A fresh window must stand for "no delay yet": the cases NoFrame and OnlyNaN close it with
    // nothing usable added and expect 0 for both results.
    DelayWindow window;
    for (float delay : c.delays)
        widenDelayWindow(window, delay);
    closeDelayWindow(window, c.lastFrequency, c.nbPoints);
    EXPECT_EQ(window.delayMinMs, c.delayMinMs);
    EXPECT_EQ(window.nbPadPoints, c.nbPadPoints);
    // The sum is formed as int; in 16 bits an overlong trace would wrap around to a small length
    // and pass.
    EXPECT_LE(int{c.nbPoints} + window.nbPadPoints, 65535) << "the trace length must fit its 16-bit field";
}

// Padding is the delay range in seconds times the last frequency, not a difference of rounded
// milliseconds: -40 s and -39 s give 2400 points although the start time saturates at -32768. A
// range of 30 s would need 72000 points and is cut to 65535 - 2048 = 63487. The names become parts
// of test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Delays, WindowTest,
    ::testing::Values(WindowCase{"TwoDelays", {0.100f, 0.150f}, 2400.0f, 2048, 100, 120},
                      WindowCase{"LargestFirst", {0.150f, 0.125f, 0.100f}, 2400.0f, 2048, 100, 120},
                      WindowCase{"LastFrameFrequencyDecides", {0.100f, 0.150f}, 4800.0f, 2048, 100, 240},
                      WindowCase{"OneFrame", {0.25f}, 2400.0f, 2048, 250, 0},
                      WindowCase{"SameDelayTwice", {0.1f, 0.1f}, 2400.0f, 960, 100, 0},
                      WindowCase{"RoundsDown", {0.0994f}, 2400.0f, 2048, 99, 0},
                      WindowCase{"RoundsUp", {0.0996f}, 2400.0f, 2048, 100, 0},
                      WindowCase{"FloatJustBelowHalf", {0.1235f}, 2400.0f, 2048, 123, 0},
                      WindowCase{"NaNBetweenTwoDelays", {0.100f, kNaN, 0.150f}, 2400.0f, 2048, 100, 120},
                      WindowCase{"NaNFirst", {kNaN, 0.150f, 0.100f}, 2400.0f, 2048, 100, 120},
                      WindowCase{"InfinitiesLeftOut", {0.100f, kInf, -kInf, 0.150f}, 2400.0f, 2048, 100, 120},
                      WindowCase{"OnlyNaN", {kNaN, kNaN}, 2400.0f, 2048, 0, 0},
                      WindowCase{"PaddingCappedAtFieldLimit", {0.0f, 30.0f}, 2400.0f, 2048, 0, 65535 - 2048},
                      WindowCase{"PaddingCappedOnePoint", {0.0f, 30.0f}, 2400.0f, 1, 0, 65534},
                      WindowCase{"StartTimeSaturatesHigh", {40.0f}, 2400.0f, 2048, 32767, 0},
                      WindowCase{"StartTimeSaturatesLow", {-40.0f, -39.0f}, 2400.0f, 2048, -32768, 2400},
                      WindowCase{"NoFrame", {}, 0.0f, 2048, 0, 0}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

struct File {
    std::FILE* stream;
    explicit File(const std::string& path) : stream(std::fopen(path.c_str(), "rb")) {}
    ~File() {
        if (stream) std::fclose(stream);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
};

// Only the two fields that shape the delay window are set; the others keep the fixture's defaults,
// so the cases differ in nothing else.
fixture::SbpFrame frameAt(float delay, float frequency) {
    fixture::SbpFrame f;
    f.recordingDelay = delay;
    f.samplingFrequency = frequency;
    return f;
}

// Runs the pre-scan over files on disk, so that the walk from frame to frame is covered together
// with the window arithmetic. In the first case the range 0.100 to 0.150 s is padded at the third
// frame's 4800 Hz, giving 240 points, although that frame's own delay lies inside the range.
TEST(Prescan, WalksTheRecordingAndRewindsIt) {
    fixture::SbpFrame damaged = frameAt(0.01f, 2400.0f);
    // A frame size of 0 gives no way on to the next frame, so the walk ends here. The frame behind
    // it, at 0.500 s and 9600 Hz, would change both the range and the padding if it were counted.
    damaged.trameSize = 0;
    const struct {
        const char* name;
        fixture::Bytes recording;
        float minDelay, maxDelay;
        std::int16_t delayMinMs;
        std::uint16_t nbPadPoints;
    } cases[] = {
        {"earlier frequencies play no part",
         fixture::concat({fixture::sbpFrame(frameAt(0.100f, 1000.0f)),
                          fixture::sbpFrame(frameAt(0.150f, 2400.0f)),
                          fixture::sbpFrame(frameAt(0.125f, 4800.0f))}),
         0.100f, 0.150f, 100, 240},
        {"a NaN delay is left out",
         fixture::concat({fixture::sbpFrame(frameAt(0.150f, 2400.0f)),
                          fixture::sbpFrame(frameAt(kNaN, 2400.0f)),
                          fixture::sbpFrame(frameAt(0.100f, 2400.0f))}),
         0.100f, 0.150f, 100, 120},
        {"the window covers the frames before a damaged one",
         fixture::concat({fixture::sbpFrame(frameAt(0.100f, 2400.0f)),
                          fixture::sbpFrame(frameAt(0.150f, 2400.0f)), fixture::sbpFrame(damaged),
                          fixture::sbpFrame(frameAt(0.500f, 9600.0f))}),
         0.100f, 0.150f, 100, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        fixture::writeFile(dir / "a.sbp", c.recording);
        PlatFile input;
        // platOpenRead gives something that tests false on success. The ASSERT ends the test at
        // once, since the pre-scan below needs an open file.
        ASSERT_FALSE(platOpenRead((dir / "a.sbp").string(), input));
        SmfWalk walk;
        ::testing::internal::CaptureStdout();
        const DelayWindow window = prescanDelays(&input, 2048, walk).window;
        // Moves what stdio still buffers into the capture before it is read, so that late output
        // counts as well.
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the pre-scan prints nothing";
        // Exact float comparison is right here: the window keeps a delay as it was read, without
        // arithmetic on it.
        EXPECT_EQ(window.minDelay, c.minDelay);
        EXPECT_EQ(window.maxDelay, c.maxDelay);
        EXPECT_EQ(window.delayMinMs, c.delayMinMs);
        EXPECT_EQ(window.nbPadPoints, c.nbPadPoints);
    }
}

// An empty file, one of 31 bytes that hold no frame, and no file at all must each give zero
// padding, so that a trace keeps its 960 points. One walk object serves all three calls, which
// also shows that it can be used again after a scan that found nothing.
TEST(Prescan, WithoutAnyFrameAddsNothing) {
    fixture::TempDir dir;
    fixture::writeFile(dir / "empty.sbp", {});
    fixture::writeFile(dir / "short.sbp", fixture::Bytes(31, 0x55));
    SmfWalk walk;
    for (const char* name : {"empty.sbp", "short.sbp"}) {
        SCOPED_TRACE(name);
        PlatFile input;
        ASSERT_FALSE(platOpenRead((dir / name).string(), input));
        EXPECT_EQ(prescanDelays(&input, 960, walk).window.nbPadPoints, 0);
    }
    // A null input is allowed and counts as a recording without frames.
    EXPECT_EQ(prescanDelays(nullptr, 960, walk).window.nbPadPoints, 0);
}

// ---------------------------------------------------------------------------------------------------------------
// The shift of a frame's samples down its trace.

DelayWindow windowOf(std::int16_t delayMinMs, std::uint16_t nbPadPoints) {
    // minDelay and maxDelay keep their initial values, so the tests that use this window depend on
    // the start time and the padding alone.
    DelayWindow w;
    w.delayMinMs = delayMinMs;
    w.nbPadPoints = nbPadPoints;
    return w;
}

// The shift is (delay - start time) * frequency, truncated and then held between 0 and traceLength
// - nbPoints. For 0.150 s, a start of 100 ms and 2400 Hz that is 0.050 * 2400 = 120; a delay of
// 0.500 s would give 960 and is held at 120. Converting NaN or an out-of-range float to an integer
// is undefined in C++, so the rows with NaN, 1e30 and infinities pin down what has to be settled
// before the conversion.
TEST(SampleShift, FollowsTheDelayInsideTheTrace) {
    const struct {
        float delay, frequency;
        std::int16_t delayMinMs;
        // Without padding the trace has no room to move samples, so the shift is 0 whatever the
        // delay.
        bool padding;
        std::uint16_t nbPoints, traceLength;
        // Index in the trace of the frame's first sample; the points before it stay 0.0.
        std::int32_t shift;
    } cases[] = {
        {0.100f, 2400.0f, 100, true, 2048, 2168, 0},
        {0.150f, 2400.0f, 100, true, 2048, 2168, 120},
        {0.125f, 2400.0f, 100, true, 2048, 2168, 59}, // 59.99999 truncates
        {0.150f, 2400.0f, 100, false, 2048, 2048, 0},
        {0.150f, 2400.0f, 150, true, 2048, 2048, 0},         // every frame at one delay: nothing to shift
        {0.500f, 2400.0f, 100, true, 2048, 2168, 120},       // clamped to the end of the trace
        {0.150625f, 2400.0f, 100, true, 2048, 2168, 120},    // 121.5 is one past the end
        {0.05833333358f, 2400.0f, 50, true, 2048, 2168, 19}, // from the start time as a float: 19.9999988
        {0.050f, 2400.0f, 100, true, 2048, 2168, 0},         // below the start time: clamped to 0
        {0.150f, 2400.0f, 100, true, 960, 1080, 120},
        {0.200f, 2400.0f, 100, true, 960, 1080, 120},
        {0.150f, 4800.0f, 100, true, 960, 1200, 240},
        {kNaN, 2400.0f, 100, true, 2048, 2168, 0},
        {0.150f, kNaN, 100, true, 2048, 2168, 0},
        {1e30f, 2400.0f, 100, true, 2048, 2168, 120},
        {-kInf, 2400.0f, 100, true, 2048, 2168, 0},
        {kInf, 2400.0f, 100, true, 2048, 2168, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "delay " << c.delay << " fs " << c.frequency << " nbPoints "
                                          << c.nbPoints << " traceLength " << c.traceLength);
        // The padding follows from the two lengths, so a row cannot contradict itself: 2168 - 2048
        // = 120. The subtraction is done in int, hence the cast back to 16 bits.
        const DelayWindow window =
            windowOf(c.delayMinMs, static_cast<std::uint16_t>(c.traceLength - c.nbPoints));
        EXPECT_EQ(sampleShiftOf(c.delay, c.frequency, window, c.padding, c.nbPoints, c.traceLength), c.shift);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Trace assembly.

// Sample i of beam k (k = 1 to 5): distinct across beams and indexes, exactly representable.
float beamValue(std::size_t k, std::size_t i) {
    // Beams lie 10000 apart and indexes end at 2047, so no two beams overlap. The largest
    // magnitude, 52047, is far below 2^24, up to which a float holds each integer exactly. Beam 3
    // at index 5 gives -30005.
    const auto magnitude = static_cast<float>(k * 10000 + i);
    return i % 2 == 0 ? magnitude : -magnitude;
}

// A frame of 2048 x 5 samples at 2400 Hz, its delay 0.150 s, holding the first `nbSamples` of beamValue.
SmfSbpTrame makeFrame(std::size_t nbSamples = 5 * kBeam) {
    fixture::SbpFrame fields;
    fields.recordingDelay = 0.150f;
    SmfSbpTrame f = fixture::sbpRecord(fields);
    // The sample count can be cut anywhere, also in the middle of a beam, which is how the short
    // frames are made.
    f.sbpSample.resize(nbSamples);
    // Sample n belongs to beam n / 2048 + 1 at index n % 2048: n = 4101 is beam 3, index 5.
    for (std::size_t n = 0; n < nbSamples; ++n)
        f.sbpSample[n] = beamValue(n / kBeam + 1, n % kBeam);
    return f;
}

// Puts one value into each beam at the same index, as the combinations read them: for i = 2 they
// go to samples 2, 2050, 4098, 6146 and 8194. The frame must already hold all five beams, because
// nothing is resized here.
void setTuple(SmfSbpTrame& f, std::size_t i, const std::array<float, 5>& values) {
    for (std::size_t k = 0; k < 5; ++k)
        f.sbpSample[k * kBeam + i] = values[k];
}

// Beams 1 to 5 select a single beam, 6 the mean and 7 the 4th smallest. Format code 5 writes IEEE
// floats and 1 IBM floats; intelOrder 1 writes little-endian and 0 big-endian. The defaults are
// what tests rely on when they read the samples as words.
ConvertOptions optionsFor(std::int32_t beam, std::uint16_t nbPoints, bool padding,
                          std::int16_t formatCode = 5, int intelOrder = 1) {
    ConvertOptions o;
    o.inputDir = "in";
    o.outputDir = "out";
    o.beam = beam;
    o.nbPoints = nbPoints;
    o.padding = padding;
    o.formatCode = formatCode;
    o.intelOrder = intelOrder;
    return o;
}

// One assembled trace: the returned count of missing samples and the bytes written for it.
struct Assembled {
    // How many of the nbPoints samples the frame could not supply; padding is not counted.
    std::size_t missing = 0;
    // The sample bytes copied as 32-bit words in the host's order. They compare directly with the
    // bits of a float only for format 5 and a file order equal to the host's.
    std::vector<std::uint32_t> samples;
    Bytes bytes; // 240 header bytes, then the sample words
};

constexpr std::uint8_t kStale = 0xA5; // what the output buffer held before the trace

// Fills the buffer with a pattern and adds four guard bytes behind the trace. A byte that assembly
// forgets to write keeps 0xA5 and fails the later comparison, and a write past the end shows up in
// the guard.
Assembled assembleView(const SmfSbpView& view, const ConvertOptions& options, const DelayWindow& window,
                       std::uint16_t traceLength, std::int32_t trameCounter = 1, std::int32_t tracl = 1) {
    Assembled a;
    // Whatever the buffer held before, the trace is complete; nothing is written behind it.
    a.bytes.assign(traceBytes(traceLength) + 4, kStale);
    // The span ends where the trace ends, so the guard lies outside what assembly was given.
    a.missing = assembleTrace(view, options, window, traceLength, trameCounter, tracl,
                              std::span(a.bytes).first(traceBytes(traceLength)));
    EXPECT_EQ(Bytes(a.bytes.end() - 4, a.bytes.end()), Bytes(4, kStale)) << "written behind the trace";
    // Drops the guard, so that two results can be compared as whole vectors.
    a.bytes.resize(traceBytes(traceLength));
    a.samples.resize(traceLength);
    // Copied with memcpy because the bytes are not an array of uint32_t; the first 240 are header.
    std::memcpy(a.samples.data(), a.bytes.data() + 240, 4 * std::size_t{traceLength});
    return a;
}

Assembled assemble(const SmfSbpTrame& frame, const ConvertOptions& options, const DelayWindow& window,
                   std::uint16_t traceLength, std::int32_t trameCounter = 1, std::int32_t tracl = 1) {
    return assembleView(smfViewOf(frame), options, window, traceLength, trameCounter, tracl);
}

// The header a trace must have, built byte by byte at the SEG-Y byte numbers (counted from 1).
class ExpectedHeader {
  public:
    explicit ExpectedHeader(bool bigEndian) : big_(bigEndian) {}

    // Writes the value's low `size` bytes, least significant first, and lets the position decide
    // the order. The value 42 in four bytes from byte 1 lands at index 0 in little-endian and at
    // index 3 in big-endian.
    void integer(int firstByte, int size, std::int64_t value) {
        // The conversion to unsigned keeps the two's complement pattern, so that negative values
        // shift cleanly: -10 gives the bytes F6 and FF.
        const auto bits = static_cast<std::uint64_t>(value);
        for (int b = 0; b < size; ++b) {
            const int at = firstByte - 1 + (big_ ? size - 1 - b : b);
            bytes[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    // These take 64 bits so that signed and unsigned fields share one path; a value too wide for
    // its field loses its upper bytes without a message.
    void i32(int firstByte, std::int64_t value) { integer(firstByte, 4, value); }
    void i16(int firstByte, std::int64_t value) { integer(firstByte, 2, value); }
    // The float fields are little-endian in both byte orders.
    void f32(int firstByte, float value) {
        // Shifting the bits out by value gives the same bytes on any host, which copying the
        // float's memory would not.
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (std::size_t b = 0; b < 4; ++b)
            bytes[static_cast<std::size_t>(firstByte) - 1 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }

    // Starts as zeros, so a header byte that no call sets is itself expected to be 0.
    std::array<std::uint8_t, 240> bytes{};

  private:
    // Affects integer fields only; f32 ignores it.
    bool big_;
};

// The header values that depend on the frame, the counters or the layout; expectedHeader writes
// the rest as constants.
struct HeaderValues {
    std::int32_t tracl, trameCounter, trameNumber, sx, sy;
    std::int16_t delrt;
    // Unsigned, because a trace may have up to 65535 points and the sample interval saturates at
    // 65535 microseconds.
    std::uint16_t ns, dt;
    std::int16_t year, day, hour, minute, sec;
    float d1, f1;
};

// The numbers are SEG-Y byte positions. No two fields overlap, so the order of the calls does not
// matter. The file's trace counter appears three times, at bytes 5, 9 and 25, while tracl at byte
// 1 has a count of its own.
ExpectedHeader expectedHeader(bool bigEndian, const HeaderValues& v) {
    ExpectedHeader h(bigEndian);
    h.i32(1, v.tracl);
    h.i32(5, v.trameCounter);
    h.i32(9, v.trameCounter);
    h.i32(13, v.trameNumber);
    h.i32(17, 1);
    h.i32(21, 1);
    h.i32(25, v.trameCounter);
    for (int at : {29, 31, 33, 35})
        h.i16(at, 1); // trid nvs nhs duse
    h.i32(49, 65);    // sdepth
    h.i16(69, -10);   // scalel
    h.i16(71, 1);     // scalco
    // The position is written twice, as source and as group coordinates, in whole seconds of arc.
    h.i32(73, v.sx);
    h.i32(77, v.sy);
    h.i32(81, v.sx);
    h.i32(85, v.sy);
    h.i16(89, 2); // counit
    h.i16(109, v.delrt);
    h.integer(115, 2, v.ns);
    h.integer(117, 2, v.dt);
    for (int at : {119, 121, 123, 125})
        h.i16(at, 1); // gain igc igi corr
    h.i16(127, 3250);
    h.i16(129, 4250);
    h.i16(131, 50);
    h.i16(133, 1);
    h.i16(139, 1);
    h.i16(157, v.year);
    h.i16(159, v.day);
    h.i16(161, v.hour);
    h.i16(163, v.minute);
    h.i16(165, v.sec);
    h.i16(167, 2); // timbas
    // From here on the fields are floats, which keep little-endian order in a big-endian header
    // too.
    h.f32(181, v.d1);
    h.f32(185, v.f1);
    h.f32(189, 1.0f);
    h.f32(193, 1.0f);
    return h;
}

void expectSameHeader(const Bytes& written, const std::array<std::uint8_t, 240>& expected) {
    // Stops before the loop could index past the end of a short vector. It leaves only this
    // helper; the calling test goes on.
    ASSERT_GE(written.size(), 240u);
    // Each byte is checked separately, so a failure lists the differing bytes by their SEG-Y
    // numbers.
    for (std::size_t i = 0; i < 240; ++i)
        EXPECT_EQ(int{written[i]}, int{expected[i]}) << "header byte " << i + 1;
}

TEST(TraceHeader, EveryByteInBothOrders) {
    const SmfSbpTrame frame = makeFrame(); // delay 0.150 s at 2400 Hz
    for (const bool big : {false, true})
        for (const bool padding : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (big ? "big-endian" : "little-endian")
                                              << (padding ? ", padding" : ", no padding"));
            const DelayWindow window = padding ? windowOf(100, 120) : DelayWindow{};
            const std::uint16_t traceLength = padding ? 2168 : 2048;
            const ConvertOptions options = optionsFor(3, 2048, padding, 5, big ? 0 : 1);
            // Two different counters, 7 and 42, so that a mix-up of trameCounter and tracl cannot
            // go unnoticed.
            const Assembled a = assemble(frame, options, window, traceLength, 7, 42);
            // -4.123456 and 48.654321 degrees are -14844.4416 and 175155.5556 seconds of arc; 15 March is
            // day 74.
            const HeaderValues values{.tracl = 42,
                                      .trameCounter = 7,
                                      .trameNumber = 1234,
                                      .sx = -14844,
                                      .sy = 175156,
                                      .delrt = static_cast<std::int16_t>(padding ? 100 : 150),
                                      .ns = traceLength,
                                      .dt = 417,
                                      .year = 2007,
                                      .day = 74,
                                      .hour = 8,
                                      .minute = 30,
                                      .sec = 5,
                                      .d1 = 0.00041666668f,
                                      .f1 = padding ? 0.1f : -0.001f};
            expectSameHeader(a.bytes, expectedHeader(big, values).bytes);
        }
}

// Literal bytes at a few places, checked without ExpectedHeader: a mistake shared by that helper
// and the assembly would not show in the test above.
TEST(TraceHeader, BigEndianLandmarks) {
    const Assembled a = assemble(makeFrame(), optionsFor(3, 2048, false, 5, 0), DelayWindow{}, 2048, 1, 1);
    // Takes positions counted from 1, as SEG-Y gives them, and returns a copy of the bytes.
    const auto at = [&](int firstByte, int count) {
        return Bytes(a.bytes.begin() + firstByte - 1, a.bytes.begin() + firstByte - 1 + count);
    };
    EXPECT_EQ(at(1, 4), (Bytes{0x00, 0x00, 0x00, 0x01}));   // tracl 1
    EXPECT_EQ(at(115, 2), (Bytes{0x08, 0x00}));             // ns 2048
    EXPECT_EQ(at(69, 2), (Bytes{0xFF, 0xF6}));              // scalel -10
    EXPECT_EQ(at(181, 4), (Bytes{0x0E, 0x74, 0xDA, 0x39})); // d1, little-endian
    EXPECT_EQ(at(189, 4), (Bytes{0x00, 0x00, 0x80, 0x3F})); // d2
    EXPECT_EQ(at(193, 4), (Bytes{0x00, 0x00, 0x80, 0x3F})); // f2
}

// Reads a signed little-endian integer, so it suits only traces assembled with intelOrder 1.
std::int64_t fieldAt(const Bytes& bytes, int firstByte, int size) {
    std::uint64_t bits = 0;
    // Starts at the highest byte, which in little-endian is the last one, and shifts it up as the
    // lower ones follow.
    for (int b = size - 1; b >= 0; --b)
        bits = (bits << 8) | bytes[static_cast<std::size_t>(firstByte) - 1 + static_cast<std::size_t>(b)];
    const std::uint64_t sign = std::uint64_t{1} << (8 * size - 1);
    // Extends the sign without a branch. For the two bytes F6 FF the bits are 0xFFF6; flipping the
    // sign bit gives 0x7FF6, and subtracting 0x8000 leaves -10.
    return static_cast<std::int64_t>((bits ^ sign) - sign);
}

TEST(TraceHeader, ValuesFromTheFrame) {
    struct Field {
        int firstByte, size;
        // Compared as a signed number. An unsigned field that holds 65535 is therefore read as -1,
        // which is why the table casts that value to int16_t.
        std::int64_t value;
    };
    const struct {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so the table can hold
        // them.
        void (*change)(SmfSbpTrame&);
        std::vector<Field> fields;
    } cases[] = {
        {"longitude 4.5 seconds of arc rounds away from zero",
         [](SmfSbpTrame& f) { f.longitude = 1250; },
         {{73, 4, 5}, {81, 4, 5}}},
        {"negative longitude", [](SmfSbpTrame& f) { f.longitude = -1250; }, {{73, 4, -5}, {81, 4, -5}}},
        {"latitude", [](SmfSbpTrame& f) { f.latitude = 48654321; }, {{77, 4, 175156}, {85, 4, 175156}}},
        {"southern latitude",
         [](SmfSbpTrame& f) { f.latitude = -48654321; },
         {{77, 4, -175156}, {85, 4, -175156}}},
        {"date line", [](SmfSbpTrame& f) { f.longitude = 180000000; }, {{73, 4, 648000}}},
        {"frame number", [](SmfSbpTrame& f) { f.trameNumber = -7; }, {{13, 4, -7}}},
        {"time of day",
         [](SmfSbpTrame& f) { f.timeMs = 30605123; },
         {{161, 2, 8}, {163, 2, 30}, {165, 2, 5}}},
        {"past midnight",
         [](SmfSbpTrame& f) { f.timeMs = 90061001; },
         {{161, 2, 1}, {163, 2, 1}, {165, 2, 1}}},
        {"last millisecond of the day",
         [](SmfSbpTrame& f) { f.timeMs = 86399999; },
         {{161, 2, 23}, {163, 2, 59}, {165, 2, 59}}},
        {"leap year",
         [](SmfSbpTrame& f) {
             // 31 + 29 + 1 = 61: the leap day pushes 1 March back by one.
             f.year = 2008;
             f.month = 3;
             f.day = 1;
         },
         {{157, 2, 2008}, {159, 2, 61}}},
        {"century without leap day",
         [](SmfSbpTrame& f) {
             // 2100 is divisible by 100 but not by 400, so February has 28 days and 1 March is 31
             // + 28 + 1 = 60.
             f.year = 2100;
             f.month = 3;
             f.day = 1;
         },
         {{157, 2, 2100}, {159, 2, 60}}},
        {"last day of a leap year",
         [](SmfSbpTrame& f) {
             // 2000 is divisible by 400 and does have its leap day.
             f.year = 2000;
             f.month = 12;
             f.day = 31;
         },
         {{159, 2, 366}}},
        {"month 13", [](SmfSbpTrame& f) { f.month = 13; }, {{159, 2, 0}}},
        {"month 0", [](SmfSbpTrame& f) { f.month = 0; }, {{159, 2, 0}}},
        {"dt 2400 Hz", [](SmfSbpTrame& f) { f.samplingFrequency = 2400.0f; }, {{117, 2, 417}}},
        {"dt half-way rounds up", [](SmfSbpTrame& f) { f.samplingFrequency = 3200.0f; }, {{117, 2, 313}}},
        {"dt 4800 Hz", [](SmfSbpTrame& f) { f.samplingFrequency = 4800.0f; }, {{117, 2, 208}}},
        {"dt of frequency 0 saturates",
         [](SmfSbpTrame& f) { f.samplingFrequency = 0.0f; },
         {{117, 2, static_cast<std::int16_t>(65535)}}},
        {"dt beyond 16 bits saturates",
         [](SmfSbpTrame& f) { f.samplingFrequency = 10.0f; },
         {{117, 2, static_cast<std::int16_t>(65535)}}},
        {"dt of NaN frequency", [](SmfSbpTrame& f) { f.samplingFrequency = kNaN; }, {{117, 2, 0}}},
        {"dt of negative frequency", [](SmfSbpTrame& f) { f.samplingFrequency = -2400.0f; }, {{117, 2, 0}}},
        {"delrt 0.25 s", [](SmfSbpTrame& f) { f.recordingDelay = 0.25f; }, {{109, 2, 250}}},
        {"delrt half-way rounds away from zero",
         [](SmfSbpTrame& f) { f.recordingDelay = 0.0625f; },
         {{109, 2, 63}}},
        {"negative delrt half-way", [](SmfSbpTrame& f) { f.recordingDelay = -0.0625f; }, {{109, 2, -63}}},
        {"delrt of NaN delay", [](SmfSbpTrame& f) { f.recordingDelay = kNaN; }, {{109, 2, 0}}},
        {"delrt saturates high", [](SmfSbpTrame& f) { f.recordingDelay = 40.0f; }, {{109, 2, 32767}}},
        {"delrt of infinite delay", [](SmfSbpTrame& f) { f.recordingDelay = kInf; }, {{109, 2, 32767}}},
        {"delrt saturates low", [](SmfSbpTrame& f) { f.recordingDelay = -40.0f; }, {{109, 2, -32768}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each case, so that no change carries over into the next.
        SmfSbpTrame frame = makeFrame();
        c.change(frame);
        // Without padding the start time comes from the frame's own delay; with it, the window
        // would decide and the delrt cases would test nothing.
        const Assembled a = assemble(frame, optionsFor(1, 2048, false), DelayWindow{}, 2048);
        for (const Field& field : c.fields)
            EXPECT_EQ(fieldAt(a.bytes, field.firstByte, field.size), field.value)
                << "byte " << field.firstByte;
    }
}

// Compares words, not floats: a NaN is unequal to itself and -0.0 equals 0.0, so float comparison
// would reject good copies and accept altered ones.
TEST(TraceSamples, SingleBeamCopiedBitForBitAtTheShift) {
    SmfSbpTrame frame = makeFrame();
    for (std::uint32_t k = 0; k < 5; ++k) {
        // The quiet bit is clear, so arithmetic on the value would change its bits. The payload
        // differs per beam, which also shows which beam it came from.
        frame.sbpSample[k * kBeam + 5] = std::bit_cast<float>(0x7FA00001u + k); // signalling NaN
        frame.sbpSample[k * kBeam + 6] = -0.0f;
        frame.sbpSample[k * kBeam + 7] = std::bit_cast<float>(0x00000003u); // subnormal
    }
    const struct {
        float delay;
        bool padding;
        std::uint16_t nbPoints, traceLength;
        // First placed sample: 120 for 0.150 s, and 59 for 0.125 s, where the float product falls
        // just short of 60.
        std::size_t shift;
    } layouts[] = {
        {0.150f, false, 2048, 2048, 0}, {0.100f, true, 2048, 2168, 0},  {0.150f, true, 2048, 2168, 120},
        {0.125f, true, 2048, 2168, 59}, {0.150f, true, 960, 1080, 120}, {0.100f, true, 960, 1080, 0},
        {0.150f, false, 960, 960, 0},
    };
    for (std::int32_t beam = 1; beam <= 5; ++beam)
        for (const auto& l : layouts) {
            SCOPED_TRACE(::testing::Message() << "beam " << beam << " delay " << l.delay << " nbPoints "
                                              << l.nbPoints << " traceLength " << l.traceLength);
            // The frame is shared by the layouts, so its delay is set anew before each assembly.
            frame.recordingDelay = l.delay;
            const DelayWindow window =
                l.padding ? windowOf(100, static_cast<std::uint16_t>(l.traceLength - l.nbPoints))
                          : DelayWindow{};
            const Assembled a =
                assemble(frame, optionsFor(beam, l.nbPoints, l.padding), window, l.traceLength);
            EXPECT_EQ(a.missing, 0u);
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < l.traceLength; ++i) {
                // The samples fill exactly nbPoints places from the shift on; before and behind
                // them the trace holds zeros. With shift 59 in a trace of 2168, those are the
                // places 59 to 2106.
                const bool placed = i >= l.shift && i < l.shift + l.nbPoints;
                // For beam 3 and shift 120, place 125 takes sample 4096 + 5. The index is
                // evaluated only where a sample is placed, so i - shift cannot drop below zero.
                const std::uint32_t expected =
                    placed ? std::bit_cast<std::uint32_t>(frame.sbpSample[(beam - 1) * kBeam + i - l.shift])
                           : 0u;
                // The counter rises only on a mismatch, and reports stop after five, so a fully
                // shifted trace does not flood the log.
                if (a.samples[i] != expected && wrong++ < 5)
                    ADD_FAILURE() << "sample " << i << ": " << std::hex << a.samples[i] << " instead of "
                                  << expected;
            }
        }
}

// Five values at one index, and what the mean (beam 6) and the 4th smallest (beam 7) write there.
struct Combination {
    std::array<float, 5> values; // b1 to b5
    // Expected results as floats; a NaN here means that any NaN will do.
    float mean, fourth;
};

// The rows fix both the order of the sum and its precision. 1e30 and -1e30 cancel before b5 adds
// its 1, giving 0.2; in another order the 1 would vanish. 16777216 + 1 needs double: 16777217 / 5
// = 3355443.4 rounds to 3355443.5, while a float sum would lose the 1 and end at 3355443.25. With
// one NaN the 4th smallest is still a number, with two it is NaN.
const Combination kCombinations[] = {
    {{1, 2, 3, 4, 5}, 3.0f, 4.0f},
    {{5, 1, 4, 2, 3}, 3.0f, 4.0f},
    {{-1, -2, -3, -4, -5}, -3.0f, -2.0f},
    {{1e8f, 1, -1e8f, 1, 0}, 0.4f, 1.0f},            // summed in float, the ones would be lost
    {{1e30f, -1e30f, 0, 0, 1}, 0.2f, 1.0f},          // b2 + b1 first
    {{16777216.0f, 1, 0, 0, 0}, 3355443.5f, 1.0f},   // divided in double, rounded once
    {{0.5f, 0.25f, 0.75f, 0.1f, 0.9f}, 0.5f, 0.75f}, // values less than 1.0 apart still order
    {{0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.1f, 0.1f},
    {{kNaN, 1, 2, 3, 4}, kNaN, 4.0f}, // a NaN orders after every number
    {{1, kNaN, kNaN, 2, 3}, kNaN, kNaN},
    {{kNaN, 2, kNaN, 1, kNaN}, kNaN, kNaN},
    {{kInf, -kInf, 1, 2, 3}, kNaN, 3.0f},
    {{-0.0f, 0.0f, -1, 1, -0.5f}, -0.1f, 0.0f},
};

// Equality for results whose NaN payload is left open. It also takes 0.0 and -0.0 as equal, so
// tests that care about the sign of zero compare bits.
bool sameValue(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

TEST(TraceSamples, MeanAndFourthSmallestOfTheFiveBeams) {
    SmfSbpTrame frame = makeFrame();
    const std::size_t count = std::size(kCombinations);
    // One combination per sample index, so a single trace carries the whole table.
    for (std::size_t i = 0; i < count; ++i)
        setTuple(frame, i, kCombinations[i].values);
    frame.recordingDelay = 0.150f;
    const Assembled mean = assemble(frame, optionsFor(6, 2048, true), windowOf(100, 120), 2168);
    const Assembled fourth = assemble(frame, optionsFor(7, 2048, true), windowOf(100, 120), 2168);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(::testing::Message() << "combination " << i);
        // The 0.150 s delay moves index i to place 120 + i.
        const float m = std::bit_cast<float>(mean.samples[120 + i]);
        const float f = std::bit_cast<float>(fourth.samples[120 + i]);
        EXPECT_TRUE(sameValue(m, kCombinations[i].mean)) << m;
        EXPECT_TRUE(sameValue(f, kCombinations[i].fourth)) << f;
        // Calls the scalar function directly too, so that a failure tells a wrong selection from a
        // wrong placement.
        const auto& v = kCombinations[i].values;
        EXPECT_TRUE(sameValue(fourthOfFive(v[0], v[1], v[2], v[3], v[4]), kCombinations[i].fourth));
    }
    // The padding must be zero as a word; -0.0 would fail here.
    for (const Assembled* a : {&mean, &fourth}) {
        EXPECT_EQ(a->missing, 0u);
        EXPECT_TRUE(std::all_of(a->samples.begin(), a->samples.begin() + 120,
                                [](std::uint32_t w) { return w == 0; }));
    }
}

// Random tuples against two sorts. The pool makes ties, NaNs and infinities frequent, which evenly
// spread numbers would hardly produce; the fixed seed makes a failure repeatable with the same
// standard library.
TEST(TraceSamples, FourthOfFiveAgreesWithSorting) {
    std::mt19937 random(20070315);
    const float pool[] = {kNaN, -0.0f, 0.0f, 1.0f, -1.0f, 0.5f, 0.25f, kInf, -kInf, 1e-40f, 3.0f};
    // Both ends are included: 15 outcomes, of which 11 pick from the pool and 4 draw an ordinary
    // number.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) + 3);
    std::uniform_real_distribution<float> wide(-4.0f, 4.0f);
    for (int n = 0; n < 200000; ++n) {
        std::array<float, 5> v;
        for (float& x : v) {
            const std::size_t p = pick(random);
            x = p < std::size(pool) ? pool[p] : wide(random);
        }
        std::array<float, 5> sorted = v;
        // smfCompareFloat has the signature that qsort wants, hence the addresses. std::sort needs
        // a consistent order, which plain < does not give once NaNs are present.
        std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return smfCompareFloat(&a, &b) < 0; });
        std::array<float, 5> byQsort = v;
        std::qsort(byQsort.data(), byQsort.size(), sizeof(float), smfCompareFloat);
        const float fourth = fourthOfFive(v[0], v[1], v[2], v[3], v[4]);
        // Compared by value, because 0.0 and -0.0 may come out of a sort in either order.
        ASSERT_TRUE(sameValue(fourth, sorted[3]) && sameValue(fourth, byQsort[3]))
            << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " " << v[4] << " gave " << fourth;
    }
}

// An IBM float is a power of 16 times a fraction: 100.0 is 0x42640000, that is 16^2 * 0x64 / 256.
// Format and byte order are independent, so both are crossed.
TEST(TraceSamples, Encodings) {
    const struct {
        float value;
        std::int16_t formatCode;
        int intelOrder;
        std::array<std::uint8_t, 4> bytes; // as written to the file
    } cases[] = {
        {1.0f, 5, 1, {0x00, 0x00, 0x80, 0x3F}},   {1.0f, 5, 0, {0x3F, 0x80, 0x00, 0x00}},
        {-1.0f, 5, 0, {0xBF, 0x80, 0x00, 0x00}},  {100.0f, 5, 0, {0x42, 0xC8, 0x00, 0x00}},
        {1.0f, 1, 1, {0x00, 0x00, 0x10, 0x41}},   {1.0f, 1, 0, {0x41, 0x10, 0x00, 0x00}},
        {-1.0f, 1, 0, {0xC1, 0x10, 0x00, 0x00}},  {0.5f, 1, 0, {0x40, 0x80, 0x00, 0x00}},
        {100.0f, 1, 0, {0x42, 0x64, 0x00, 0x00}}, {100.0f, 1, 1, {0x00, 0x00, 0x64, 0x42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << (c.formatCode == 1 ? " IBM" : " IEEE")
                                          << (c.intelOrder ? " little-endian" : " big-endian"));
        SmfSbpTrame frame = makeFrame();
        // Fills beam 3 alone, samples 4096 to 6143, the one the options below select.
        std::fill(frame.sbpSample.begin() + 2 * kBeam, frame.sbpSample.begin() + 3 * kBeam, c.value);
        const Assembled a =
            assemble(frame, optionsFor(3, 960, true, c.formatCode, c.intelOrder), windowOf(100, 120), 1080);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < 1080; ++i) {
            const std::uint8_t* word = a.bytes.data() + 240 + 4 * i;
            // The 960 samples end together with the trace (120 + 960 = 1080), so one lower bound
            // is enough; the padding is zero bytes in either encoding.
            const bool placed = i >= 120;
            for (std::size_t b = 0; b < 4; ++b)
                if (word[b] != (placed ? c.bytes[b] : 0) && wrong++ < 5)
                    ADD_FAILURE() << "sample " << i << " byte " << b << ": " << int{word[b]};
        }
    }
}

// A frame that holds fewer samples than the beam needs still gives a whole trace, with 0.0 for what it lacks.
TEST(TraceSamples, ShortFrameGivesZerosForWhatItLacks) {
    // What counts is how far the last beam needed reaches into the frame. With 4196 samples beam 3
    // has 4196 - 4096 = 100 left. The mean and the 4th smallest need all five beams at an index,
    // so 8292 samples give them 8292 - 8192 = 100.
    const struct {
        std::size_t nbSamples;
        std::int32_t beam;
        std::uint16_t nbPoints;
        // How many samples reach the trace, counted from the start of the beam and at most
        // nbPoints.
        std::size_t placed;
    } cases[] = {
        {4096, 3, 2048, 0},   {4096, 2, 2048, 2048},  {4096, 1, 960, 960},    {4096, 6, 2048, 0},
        {4096, 7, 960, 0},    {4196, 3, 2048, 100},   {4196, 3, 50, 50},      {8292, 6, 2048, 100},
        {8292, 7, 2048, 100}, {10240, 5, 2048, 2048}, {10239, 5, 2048, 2047}, {0, 1, 2048, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.nbSamples << " samples, beam " << c.beam << ", nbPoints " << c.nbPoints);
        SmfSbpTrame frame = makeFrame(c.nbSamples);
        for (std::size_t n = 0; n < c.nbSamples; ++n) {
            const std::size_t beam = n / kBeam + 1;
            frame.sbpSample[n] = static_cast<float>(beam);
        }
        // Beam k holds k everywhere: its mean is 3, the 4th smallest is 4.
        const float value = c.beam <= 5 ? static_cast<float>(c.beam) : c.beam == 6 ? 3.0f : 4.0f;
        const std::uint16_t traceLength = c.nbPoints + 120;
        const Assembled a =
            assemble(frame, optionsFor(c.beam, c.nbPoints, true), windowOf(100, 120), traceLength, 3, 99);
        // Only the samples asked for count as missing: 4196 samples and 50 points of beam 3 leave
        // none missing.
        EXPECT_EQ(a.missing, c.nbPoints - c.placed);
        for (std::size_t i = 0; i < traceLength; ++i) {
            // What the frame lacks is zero at the end of the beam's stretch; the samples that are
            // there keep their place behind the shift.
            const bool placed = i >= 120 && i < 120 + c.placed;
            ASSERT_EQ(a.samples[i], placed ? std::bit_cast<std::uint32_t>(value) : 0u) << "sample " << i;
        }
        // The header is complete and gives the full length even when samples are missing.
        EXPECT_EQ(fieldAt(a.bytes, 1, 4), 99);
        EXPECT_EQ(fieldAt(a.bytes, 115, 2), traceLength);
    }
}

// d1 = 1 / samplingFrequency narrowed to a float field: a finite value beyond the largest float (a tiny
// frequency) saturates, as the integer fields do; the infinity of a zero frequency and NaN stay as computed;
// ordinary values keep their float. Little-endian in both byte orders.
TEST(TraceHeader, SampleSpacingSaturatesBeyondTheLargestFloatButKeepsInfinity) {
    // The limit lies between two rows: 1 / 3e-39 is about 3.3e38 and still fits, 1 / 1e-39 is
    // about 1e39 and saturates.
    constexpr float kMax = std::numeric_limits<float>::max();
    const struct {
        const char* name;
        float frequency;
        float d1;
    } cases[] = {
        {"2400 Hz", 2400.0f, 0.00041666668f},
        {"24 kHz", 24000.0f, static_cast<float>(1.0 / 24000.0)},
        {"negative frequency", -2400.0f, -0.00041666668f},
        {"just above 1 / largest float", 3e-39f, static_cast<float>(1.0 / double{3e-39f})},
        {"subnormal frequency", 1e-39f, kMax},
        {"smallest subnormal", std::bit_cast<float>(0x00000001u), kMax},
        {"negative subnormal", -1e-39f, -kMax},
        {"zero", 0.0f, kInf},
        {"negative zero", -0.0f, -kInf},
        {"infinite frequency", kInf, 0.0f},
        {"NaN", kNaN, kNaN},
    };
    for (const auto& c : cases)
        for (const int intelOrder : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << c.name << (intelOrder ? ", little-endian" : ", big-endian"));
            SmfSbpTrame frame = makeFrame();
            frame.samplingFrequency = c.frequency;
            const Assembled a =
                assemble(frame, optionsFor(3, 2048, false, 5, intelOrder), DelayWindow{}, 2048);
            float d1;
            // Offset 180 is SEG-Y byte 181. The same read serves both settings, because this field
            // does not follow the byte order of the integers.
            std::memcpy(&d1, a.bytes.data() + 180, 4);
            // Compared by bits except for NaN, so the sign of a zero counts as well.
            EXPECT_TRUE(std::isnan(c.d1)
                            ? std::isnan(d1)
                            : std::bit_cast<std::uint32_t>(d1) == std::bit_cast<std::uint32_t>(c.d1))
                << d1 << " instead of " << c.d1;
        }
}

// The range is half open and counts samples from the start of the frame. Beam 2 with 960 points
// needs 2048 to 3008. The combinations need everything from beam 1 up to the last point used of
// beam 5: 8192 + 960 = 9152.
TEST(TraceSamples, RangeOfTheFrameThatATraceReads) {
    const struct {
        std::int32_t beam;
        std::uint16_t nbPoints;
        std::size_t begin, end;
    } cases[] = {
        {1, 2048, 0, 2048},   {3, 2048, 4096, 6144}, {5, 2048, 8192, 10240},
        {2, 960, 2048, 3008}, {5, 1, 8192, 8193},    {6, 2048, 0, 10240},
        {7, 2048, 0, 10240},  {6, 960, 0, 9152},     {7, 1, 0, 8193},
    };
    for (const auto& c : cases) {
        // 99 is no expected value in the table, so an output that is left unwritten shows up.
        std::size_t begin = 99, end = 99;
        traceSampleRange(c.beam, c.nbPoints, begin, end);
        EXPECT_EQ(begin, c.begin) << "beam " << c.beam << ", nbPoints " << c.nbPoints;
        EXPECT_EQ(end, c.end) << "beam " << c.beam << ", nbPoints " << c.nbPoints;
    }
}

// The walk hands each frame's view only the samples that traceSampleRange asks for, from firstSample on: the
// trace is the one that the whole record gives, in every mode, for whole frames and for frames too short.
TEST(TraceSamples, TheWalkViewGivesTheTraceOfTheWholeFrame) {
    // Four shapes of frame in one recording: the fixture's default, one cut between beams, one cut
    // inside beam 5, and one full of awkward values whose delay shifts it by 120.
    std::vector<fixture::SbpFrame> frames(4);
    frames[1].sampleDim1 = 2048;
    frames[1].sampleDim2 = 2; // two beams
    frames[2].sampleDim1 = 8292;
    frames[2].sampleDim2 = 1; // four beams and 100 samples
    frames[3].recordingDelay = 0.15f;
    frames[3].samples.assign(5 * kBeam, 0.0f);
    // Every 7th sample is NaN and every 11th of the rest is minus infinity, so the combinations
    // meet both, alone and together.
    for (std::size_t n = 0; n < frames[3].samples.size(); ++n)
        frames[3].samples[n] = n % 7 == 0 ? kNaN : n % 11 == 0 ? -kInf : fixture::sampleValue(n);
    std::vector<Bytes> encoded;
    encoded.reserve(frames.size());
    for (const fixture::SbpFrame& f : frames)
        encoded.push_back(fixture::sbpFrame(f));
    fixture::TempDir dir;
    fixture::writeFile(dir / "a.sbp", fixture::concat(encoded));

    const DelayWindow window = windowOf(100, 120);
    for (std::int32_t beam = 1; beam <= 7; ++beam)
        for (const std::uint16_t nbPoints : {std::uint16_t{2048}, std::uint16_t{960}, std::uint16_t{1}})
            for (const auto& [formatCode, intelOrder] : {std::pair{5, 1}, {5, 0}, {1, 1}, {1, 0}}) {
                SCOPED_TRACE(::testing::Message()
                             << "beam " << beam << ", nbPoints " << nbPoints << ", format " << formatCode
                             << ", intelOrder " << intelOrder);
                const ConvertOptions options =
                    optionsFor(beam, nbPoints, true, static_cast<std::int16_t>(formatCode), intelOrder);
                const auto traceLength = static_cast<std::uint16_t>(nbPoints + 120);
                // Opened anew for each combination of options, because a walk moves through the
                // file and has its range fixed for the run.
                PlatFile input;
                ASSERT_FALSE(platOpenRead((dir / "a.sbp").string(), input));
                SmfWalk walk;
                // The range has to be in the walk before it starts, since the views it hands out
                // are cut to it.
                traceSampleRange(beam, nbPoints, walk.sampleBegin, walk.sampleEnd);
                SmfFault fault;
                ASSERT_EQ(smfWalkStart(walk, input, SmfReach::trace, fault), 1);
                for (std::size_t f = 0; f < frames.size(); ++f) {
                    SCOPED_TRACE(::testing::Message() << "frame " << f);
                    SmfSbpView view;
                    ASSERT_EQ(smfWalkNext(walk, view, fault), 1);
                    // The other side of the comparison decodes the same encoded bytes into a full
                    // record, without a range.
                    SmfSbpTrame record{};
                    ASSERT_EQ(decodeSbpTrame(encoded[f], &record), 1);
                    const Assembled fromWalk = assembleView(view, options, window, traceLength, 3, 8);
                    const Assembled fromRecord = assemble(record, options, window, traceLength, 3, 8);
                    EXPECT_EQ(fromWalk.missing, fromRecord.missing);
                    // Covers header, padding and samples alike, byte for byte.
                    ASSERT_EQ(fromWalk.bytes, fromRecord.bytes);
                }
            }
}

// ---------------------------------------------------------------------------------------------------------------
// The combinations of the five beams, every variant this CPU runs.

// Five values in one of the beams' awkward corners: NaNs of several payloads, infinities, zeros of both
// signs, subnormals, values less than 1.0 apart, large values, ordinary ones.
float awkward(std::mt19937& random) {
    // Both signs of NaN and different payloads are here because the kernels are compared by bits,
    // where one NaN is not as good as another.
    static const float pool[] = {kNaN,
                                 -kNaN,
                                 std::bit_cast<float>(0x7FA00001u), // signalling
                                 std::bit_cast<float>(0xFFC12345u),
                                 kInf,
                                 -kInf,
                                 0.0f,
                                 -0.0f,
                                 std::bit_cast<float>(0x00000001u),
                                 std::bit_cast<float>(0x807FFFFFu),
                                 1e-40f,
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 0.5f,
                                 0.25f,
                                 1.0f,
                                 -1.0f,
                                 3.0f};
    // 24 outcomes for a pool of 18: three in four come from the pool, one is a random bit pattern,
    // and five are ordinary numbers.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) + 5);
    std::uniform_real_distribution<float> wide(-4.0f, 4.0f);
    const std::size_t p = pick(random);
    if (p < std::size(pool)) return pool[p];
    // Any 32 bits form a float, so this reaches NaNs, subnormals and huge values that the pool
    // does not list.
    if (p == std::size(pool)) return std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    return wide(random);
}

double meanReference(const std::array<float, 5>& v) {
    // The first operand is a double, which carries the whole sum and the division into double. b2
    // + b1 comes first, then b3, b4 and b5, and regrouping would change results where large values
    // cancel. The caller narrows to float once, at the end.
    return ((((double{v[1]} + v[0]) + v[2]) + v[3]) + v[4]) / 5.0;
}

// Beam k of `count` samples stored from byte `misalign` of its own buffer.
struct BeamBytes {
    std::array<Bytes, 5> bytes;
    // Returns pointers into the buffers, so this object must outlive their use and its vectors
    // must not be resized meanwhile.
    FiveBeams at(std::size_t misalign) const {
        return {{bytes[0].data() + misalign, bytes[1].data() + misalign, bytes[2].data() + misalign,
                 bytes[3].data() + misalign, bytes[4].data() + misalign}};
    }
};

// Holds each variant to the scalar functions and then to the other variants. The counts sit on and
// around 8, 16 and 256, so that full blocks, leftovers, and runs with nothing but leftovers all
// occur; 0 must write nothing.
TEST(BeamKernels, EveryVariantGivesTheSameBitsAsTheScalarCombinations) {
    std::mt19937 random(20070315);
    for (const std::size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 33, 255, 256, 257, 2048}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::array<float, 5>> tuples(count);
            // The first round starts with the worked combinations.
            for (std::size_t i = 0; i < count; ++i)
                if (round == 0 && i < std::size(kCombinations))
                    tuples[i] = kCombinations[i].values;
                else
                    for (float& x : tuples[i])
                        x = awkward(random);
            // Rounds step through byte offsets 0 to 3. Offsets other than 0 are not aligned for a
            // float, so a kernel may not assume aligned input or output.
            const std::size_t misalign = static_cast<std::size_t>(round % 4);
            BeamBytes beams;
            for (std::size_t k = 0; k < 5; ++k) {
                // The buffer ends with the last sample and has no slack, so a kernel has no bytes
                // to read beyond `count`.
                beams.bytes[k].assign(misalign + 4 * count, 0);
                for (std::size_t i = 0; i < count; ++i)
                    std::memcpy(beams.bytes[k].data() + misalign + 4 * i, &tuples[i][k], 4);
            }
            std::vector<Bytes> means, fourths;
            for (const BeamKernels& variant : beamKernelVariants()) {
                SCOPED_TRACE(::testing::Message()
                             << variant.name << ", " << count << " samples, round " << round);
                // Four guard bytes follow the last result, to catch a kernel that finishes with a
                // full block.
                Bytes mean(misalign + 4 * count + 4, kStale), fourth(misalign + 4 * count + 4, kStale);
                variant.mean(beams.at(misalign), count, mean.data() + misalign);
                variant.fourthOf5(beams.at(misalign), count, fourth.data() + misalign);
                for (std::size_t i = 0; i < count; ++i) {
                    float m, f;
                    std::memcpy(&m, mean.data() + misalign + 4 * i, 4);
                    std::memcpy(&f, fourth.data() + misalign + 4 * i, 4);
                    const auto& v = tuples[i];
                    const float expectedMean = static_cast<float>(meanReference(v));
                    // By value only: which NaN a sum yields is not settled by the reference, and
                    // the comparison between variants below takes care of it.
                    ASSERT_TRUE(sameValue(m, expectedMean)) << "mean at " << i << ": " << m;
                    // By bits, since the 4th smallest is one of the inputs and must come through
                    // unchanged, NaN payload and sign of zero included.
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(f),
                              std::bit_cast<std::uint32_t>(fourthOfFive(v[0], v[1], v[2], v[3], v[4])))
                        << "4th of five at " << i;
                }
                ASSERT_EQ(Bytes(mean.end() - 4, mean.end()), Bytes(4, kStale));
                ASSERT_EQ(Bytes(fourth.end() - 4, fourth.end()), Bytes(4, kStale));
                // Kept in the order of the variants, so that the index v below also finds the
                // right name.
                means.push_back(mean);
                fourths.push_back(fourth);
            }
            // NaN payloads included, every variant writes the same bytes.
            for (std::size_t v = 1; v < means.size(); ++v) {
                // Whole buffers are compared, so the bytes before the misaligned start are covered
                // too. With a single variant there is nothing to compare and the loop does not
                // run.
                ASSERT_EQ(means[v], means[0]) << beamKernelVariants()[v].name << ", " << count << " samples";
                ASSERT_EQ(fourths[v], fourths[0])
                    << beamKernelVariants()[v].name << ", " << count << " samples";
            }
        }
    }
}

} // namespace
