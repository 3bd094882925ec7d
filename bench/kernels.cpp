// Micro-benchmarks of the per-trace work: the numeric encodings, the combinations of beams, the assembly of
// one trace, the decoding of one frame, the reading of frames from a page-cached recording and the log line.
//
// Every frame is a sub-bottom-profiler frame of five beams of 2048 samples and 8 gain values, as the sounder
// writes them. Throughput counters are in processed bytes (samples of the trace, or bytes of the frame).
#include "convert.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t GAINS = 8;
constexpr std::uint32_t BEAMS = 5;
constexpr std::uint32_t BEAM_SAMPLES = 2048;
constexpr std::size_t SAMPLES = std::size_t{BEAMS} * BEAM_SAMPLES;
constexpr std::size_t GAINS_END = 104 + 4 * GAINS;
constexpr std::size_t FRAME_BYTES = GAINS_END + 36 + 4 * SAMPLES;

template <class T>
void put(std::vector<std::uint8_t>& frame, std::size_t offset, T value) {
    std::memcpy(frame.data() + offset, &value, sizeof value);
}

// Sample values spread over the range an echo sounder records, both signs, a few exact zeros.
std::vector<float> echoSamples(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> amplitude(0.0f, 3000.0f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = i % 97 == 0 ? 0.0f : amplitude(random);
    return samples;
}

// The bytes of frame number `number`.
std::vector<std::uint8_t> sbpFrame(std::int32_t number) {
    std::vector<std::uint8_t> frame(FRAME_BYTES, 0);
    put<std::uint16_t>(frame, 16, 2007);
    frame[18] = 3;
    frame[19] = 15;
    put<std::uint32_t>(frame, 20, 30'905'123u + 250u * static_cast<std::uint32_t>(number));
    put<std::int32_t>(frame, 24, number);
    put<std::uint32_t>(frame, 28, static_cast<std::uint32_t>(FRAME_BYTES));
    put<std::int32_t>(frame, 56, 48'298'900 + number);
    put<std::int32_t>(frame, 60, -4'739'000 - number);
    put<std::uint32_t>(frame, 92, GAINS);
    for (std::uint32_t g = 0; g < GAINS; ++g)
        put<std::uint32_t>(frame, 104 + 4 * g, 10 + g);
    put<std::uint32_t>(frame, GAINS_END + 16, BEAMS);
    put<std::uint32_t>(frame, GAINS_END + 24, BEAM_SAMPLES);
    put<float>(frame, GAINS_END + 28, 0.140f + 0.001f * static_cast<float>(number % 11));
    put<float>(frame, GAINS_END + 32, 24'000.0f);
    const std::vector<float> samples = echoSamples(SAMPLES, static_cast<std::uint32_t>(number));
    std::memcpy(frame.data() + GAINS_END + 36, samples.data(), samples.size() * sizeof(float));
    return frame;
}

// The kernels are timed on this many different frames in turn: on one frame repeated, the branch predictor
// learns the samples and a branchy kernel looks much faster than it is on a recording.
constexpr std::size_t DISTINCT = 64;

SmfSbpTrame decodedFrame(std::int32_t number) {
    const std::vector<std::uint8_t> raw = sbpFrame(number);
    SmfSbpTrame record{};
    if (decodeSbpTrame(raw, &record) != 1) std::abort();
    return record;
}

std::vector<SmfSbpTrame> decodedFrames() {
    std::vector<SmfSbpTrame> frames;
    for (std::size_t i = 0; i < DISTINCT; ++i)
        frames.push_back(decodedFrame(static_cast<std::int32_t>(i + 1)));
    return frames;
}

// DISTINCT traces of 2048 sample words, one after the other.
std::vector<std::uint32_t> traceWords() {
    const std::vector<float> samples = echoSamples(DISTINCT * BEAM_SAMPLES, 7);
    std::vector<std::uint32_t> words(samples.size());
    std::memcpy(words.data(), samples.data(), samples.size() * sizeof(float));
    return words;
}

void setBytes(benchmark::State& state, std::size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytesPerIteration));
}

// IEEE to IBM of one trace into a trace buffer, as the assembly converts its samples.
void BM_IeeeToIbm(benchmark::State& state) {
    const std::vector<std::uint32_t> words = traceWords();
    std::vector<std::uint32_t> out(BEAM_SAMPLES);
    const int intelOrder = static_cast<int>(state.range(0));
    std::size_t next = 0;
    for (auto _ : state) {
        seg_i3eToIbm(words.data() + next * BEAM_SAMPLES, out.data(), BEAM_SAMPLES, intelOrder);
        next = (next + 1) % DISTINCT;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, BEAM_SAMPLES * 4);
}
BENCHMARK(BM_IeeeToIbm)->ArgName("intelOrder")->Arg(1)->Arg(0);

// Byte reversal of the samples of one trace, in place, with the writer's per-value helper.
void BM_SwapTraceHelper(benchmark::State& state) {
    std::vector<std::uint32_t> words = traceWords();
    std::size_t next = 0;
    for (auto _ : state) {
        std::uint32_t* const trace = words.data() + next * BEAM_SAMPLES;
        for (std::size_t i = 0; i < BEAM_SAMPLES; ++i)
            seg_swap_u_int_4(trace + i);
        next = (next + 1) % DISTINCT;
        benchmark::DoNotOptimize(trace);
        benchmark::ClobberMemory();
    }
    setBytes(state, BEAM_SAMPLES * 4);
}
BENCHMARK(BM_SwapTraceHelper);

// Assembly of one trace from one decoded frame: header, beam selection or combination, encoding.
struct AssemblyCase {
    std::int32_t beam;
    std::int16_t formatCode;
    int intelOrder;
    bool padding;
};

void assembleBench(benchmark::State& state, AssemblyCase c) {
    const std::vector<SmfSbpTrame> frames = decodedFrames();
    const SmfSbpTrame& frame = frames.front();
    ConvertOptions options;
    options.beam = c.beam;
    options.formatCode = c.formatCode;
    options.intelOrder = c.intelOrder;
    options.padding = c.padding;
    DelayWindow window;
    std::uint16_t traceLength = options.nbPoints;
    if (c.padding) {
        widenDelayWindow(window, 0.140f);
        widenDelayWindow(window, 0.150f);
        closeDelayWindow(window, frame.samplingFrequency, options.nbPoints);
        traceLength = static_cast<std::uint16_t>(options.nbPoints + window.nbPadPoints);
    }
    std::vector<std::uint32_t> samples(traceLength);
    SegyTrace trace{};
    std::int32_t counter = 0;
    for (auto _ : state) {
        const SmfSbpTrame& next = frames[static_cast<std::size_t>(counter) % DISTINCT];
        ++counter;
        benchmark::DoNotOptimize(
            assembleTrace(next, options, window, traceLength, counter, counter, trace, samples));
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, std::size_t{traceLength} * 4);
}
BENCHMARK_CAPTURE(assembleBench, beam3_default, AssemblyCase{3, SEGY_FORMAT_IEEE, 1, false});
BENCHMARK_CAPTURE(assembleBench, beam3_big, AssemblyCase{3, SEGY_FORMAT_IEEE, 0, false});
BENCHMARK_CAPTURE(assembleBench, beam3_ibm, AssemblyCase{3, SEGY_FORMAT_IBM, 1, false});
BENCHMARK_CAPTURE(assembleBench, beam3_ibm_big, AssemblyCase{3, SEGY_FORMAT_IBM, 0, false});
BENCHMARK_CAPTURE(assembleBench, beam3_pad, AssemblyCase{3, SEGY_FORMAT_IEEE, 1, true});
BENCHMARK_CAPTURE(assembleBench, beam6_mean, AssemblyCase{6, SEGY_FORMAT_IEEE, 1, false});
BENCHMARK_CAPTURE(assembleBench, beam7_fourth, AssemblyCase{7, SEGY_FORMAT_IEEE, 1, false});

// Decoding of one whole frame into a record whose arrays keep their capacity, as the driver walks a file.
void BM_DecodeSbpTrame(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> raws;
    for (std::size_t i = 0; i < DISTINCT; ++i)
        raws.push_back(sbpFrame(static_cast<std::int32_t>(i + 1)));
    SmfSbpTrame record{};
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeSbpTrame(raws[next], &record));
        benchmark::DoNotOptimize(record.sbpSample.data());
        smfRelease(&record);
        next = (next + 1) % DISTINCT;
    }
    setBytes(state, FRAME_BYTES);
}
BENCHMARK(BM_DecodeSbpTrame);

// A recording of `frames` frames in a temporary file: after it is written its pages stay in the page cache.
class Recording {
  public:
    explicit Recording(int frames) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/sf11kernelsXXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) std::abort();
        path_ = name.data();
        std::FILE* file = fdopen(fd, "wb");
        for (int i = 1; i <= frames; ++i) {
            const std::vector<std::uint8_t> frame = sbpFrame(i);
            std::fwrite(frame.data(), 1, frame.size(), file);
        }
        std::fclose(file);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    ~Recording() { unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// readSmfTrame walking a page-cached recording frame after frame, with the stream buffer the driver gives
// its input; one iteration is one frame, the walk starts again at the end of the file.
void BM_ReadSmfTrame(benchmark::State& state) {
    static const Recording recording(200);
    std::FILE* file = std::fopen(recording.path().c_str(), "rb");
    if (file == nullptr) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    // A buffer size of 0 reads the stream unbuffered.
    std::vector<char> streamBuffer(static_cast<std::size_t>(state.range(0)));
    if (streamBuffer.empty())
        std::setvbuf(file, nullptr, _IONBF, 0);
    else
        std::setvbuf(file, streamBuffer.data(), _IOFBF, streamBuffer.size());
    std::vector<std::uint8_t> frameBuffer;
    SmfSbpTrame record{};
    std::int64_t offset = 0;
    for (auto _ : state) {
        int result = readSmfTrame(file, &record, SMF_TRAME_SBP, &offset, frameBuffer);
        smfRelease(&record);
        if (result != 1) {
            offset = 0;
            result = readSmfTrame(file, &record, SMF_TRAME_SBP, &offset, frameBuffer);
            smfRelease(&record);
        }
        benchmark::DoNotOptimize(result);
    }
    std::fclose(file);
    setBytes(state, FRAME_BYTES);
}
BENCHMARK(BM_ReadSmfTrame)->ArgName("streamBuffer")->Arg(0)->Arg(4 * 1024)->Arg(64 * 1024)->Arg(1024 * 1024);

// The navigation line of one trace, formatted into a stream that discards it.
void BM_WriteLogLine(benchmark::State& state) {
    const SmfSbpTrame frame = decodedFrame(1);
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    std::int32_t counter = 0;
    for (auto _ : state) {
        ++counter;
        benchmark::DoNotOptimize(writeLogLine(sink, frame, counter, counter));
    }
    std::fclose(sink);
}
BENCHMARK(BM_WriteLogLine);

// Header and samples of one trace through the writer into a stream that discards them, with the stream
// buffer the driver gives its SEG-Y output.
void BM_SegWriteRecord(benchmark::State& state) {
    std::vector<std::uint32_t> words = traceWords();
    words.resize(BEAM_SAMPLES);
    SegyTrace trace{};
    trace.samples = words.data();
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    std::vector<char> streamBuffer(256 * 1024);
    std::setvbuf(sink, streamBuffer.data(), _IOFBF, streamBuffer.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(segWriteRecord(&trace, static_cast<int>(words.size()), sink));
    std::fclose(sink);
    setBytes(state, SEGY_TRACE_HEADER_BYTES + words.size() * 4);
}
BENCHMARK(BM_SegWriteRecord);

} // namespace

BENCHMARK_MAIN();
