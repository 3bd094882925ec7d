// Micro-benchmarks of the per-trace work: the sample kernels and the combinations of beams in every variant
// the CPU runs, the assembly of one trace from a frame view into the output bytes, the decoding of one frame,
// the reading of frames from a page-cached recording and the log line.
//
// Every frame is a sub-bottom-profiler frame of five beams of 2048 samples and 8 gain values, as the sounder
// writes them. Throughput counters are in processed bytes (samples of the trace, or bytes of the frame).
#include "beams.h"
#include "SmfRecords.h"
#include "SegyRecords.h"
#include "convert.h"

#include <benchmark/benchmark.h>

#include <array>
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
constexpr std::size_t SAMPLES = SMF_TRACE_SAMPLES;
constexpr std::size_t BEAM_SAMPLES = SMF_BEAM_SAMPLES;
constexpr std::size_t GAINS_END = SMF_SBP_HEADER_BYTES + SMF_SBP_GAIN_BYTES * GAINS;
constexpr std::size_t SAMPLES_AT = GAINS_END + SMF_SBP_ACQUISITION_BYTES;
constexpr std::size_t FRAME_BYTES = SAMPLES_AT + SMF_SAMPLE_BYTES * SAMPLES;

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
    put<std::uint16_t>(frame, SMF_SBP_YEAR_OFFSET, 2007);
    frame[SMF_SBP_MONTH_OFFSET] = 3;
    frame[SMF_SBP_DAY_OFFSET] = 15;
    put<std::uint32_t>(frame, SMF_SBP_TIME_OFFSET, 30'905'123u + 250u * static_cast<std::uint32_t>(number));
    put<std::int32_t>(frame, SMF_SBP_TRAME_NUMBER_OFFSET, number);
    put<std::uint32_t>(frame, SMF_TRAME_SIZE_OFFSET, static_cast<std::uint32_t>(FRAME_BYTES));
    put<std::int32_t>(frame, SMF_SBP_LATITUDE_OFFSET, 48'298'900 + number);
    put<std::int32_t>(frame, SMF_SBP_LONGITUDE_OFFSET, -4'739'000 - number);
    put<std::uint32_t>(frame, SMF_SBP_NB_CAG_GAINS_OFFSET, GAINS);
    for (std::uint32_t g = 0; g < GAINS; ++g)
        put<std::uint32_t>(frame, SMF_SBP_HEADER_BYTES + SMF_SBP_GAIN_BYTES * g, 10 + g);
    put<std::uint32_t>(frame, GAINS_END + SMF_SBP_SAMPLE_DIM1_IN_BLOCK, SMF_BEAM_COUNT);
    put<std::uint32_t>(frame, GAINS_END + SMF_SBP_SAMPLE_DIM2_IN_BLOCK, BEAM_SAMPLES);
    put<float>(frame, GAINS_END + SMF_SBP_DELAY_IN_BLOCK, 0.140f + 0.001f * static_cast<float>(number % 11));
    put<float>(frame, GAINS_END + SMF_SBP_FREQUENCY_IN_BLOCK, 24'000.0f);
    const std::vector<float> samples = echoSamples(SAMPLES, static_cast<std::uint32_t>(number));
    std::memcpy(frame.data() + SAMPLES_AT, samples.data(), samples.size() * sizeof(float));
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

// One sample kernel of one variant over a trace of 2048 words, from the input bytes into an output buffer
// whose words stand 4 bytes off a 32-byte boundary, as a trace's samples do behind their 240-byte header.
void sampleKernelBench(benchmark::State& state, std::size_t variant,
                       SegyWordKernel SegySampleKernels::*kernel) {
    const std::span<const SegySampleKernels> variants = segSampleKernelVariants();
    if (variant >= variants.size()) {
        state.SkipWithError("this CPU does not run the variant");
        return;
    }
    const SegyWordKernel run = variants[variant].*kernel;
    const std::vector<std::uint32_t> words = traceWords();
    std::vector<std::uint8_t> out(BEAM_SAMPLES * 4 + 64);
    std::size_t next = 0;
    for ([[maybe_unused]] auto _ : state) {
        run(reinterpret_cast<const std::uint8_t*>(words.data() + next * BEAM_SAMPLES), out.data() + 4,
            BEAM_SAMPLES);
        next = (next + 1) % DISTINCT;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, BEAM_SAMPLES * 4);
}

void registerSampleKernels() {
    const struct {
        const char* name;
        SegyWordKernel SegySampleKernels::*kernel;
    } kernels[] = {{"ibm_little", &SegySampleKernels::ieeeToIbmLittle},
                   {"ibm_big", &SegySampleKernels::ieeeToIbmBig},
                   {"reverse", &SegySampleKernels::reverseWords},
                   {"copy", &SegySampleKernels::copyWords}};
    const std::span<const SegySampleKernels> variants = segSampleKernelVariants();
    for (std::size_t v = 0; v < variants.size(); ++v)
        for (const auto& k : kernels)
            benchmark::RegisterBenchmark(
                (std::string("BM_SampleKernel/") + variants[v].name + "/" + k.name).c_str(),
                sampleKernelBench, v, k.kernel);
}

// Byte reversal of the samples of one trace, in place, with the writer's per-value helper.
void BM_SwapTraceHelper(benchmark::State& state) {
    std::vector<std::uint32_t> words = traceWords();
    std::size_t next = 0;
    for ([[maybe_unused]] auto _ : state) {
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

// The views of the DISTINCT decoded frames; their spans point into `frames`.
std::vector<SmfSbpView> viewsOf(const std::vector<SmfSbpTrame>& frames) {
    std::vector<SmfSbpView> views;
    views.reserve(frames.size());
    for (const SmfSbpTrame& frame : frames)
        views.push_back(smfViewOf(frame));
    return views;
}

// One combination of the five beams of one variant over the 2048 samples of a frame.
void beamKernelBench(benchmark::State& state, BeamKernel run) {
    const std::vector<SmfSbpTrame> frames = decodedFrames();
    const std::vector<SmfSbpView> views = viewsOf(frames);
    std::vector<std::uint8_t> out(BEAM_SAMPLES * 4 + 64);
    std::size_t next = 0;
    for ([[maybe_unused]] auto _ : state) {
        const std::uint8_t* s = views[next].samples.data();
        constexpr std::size_t stride = BEAM_SAMPLES * SMF_SAMPLE_BYTES;
        run(FiveBeams{{s, s + stride, s + 2 * stride, s + 3 * stride, s + 4 * stride}}, BEAM_SAMPLES,
            out.data() + 4);
        next = (next + 1) % DISTINCT;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, BEAM_SAMPLES * 4);
}

void registerBeamKernels() {
    for (const BeamKernels& variant : beamKernelVariants()) {
        benchmark::RegisterBenchmark((std::string("BM_BeamKernel/") + variant.name + "/mean").c_str(),
                                     beamKernelBench, variant.mean);
        benchmark::RegisterBenchmark((std::string("BM_BeamKernel/") + variant.name + "/fourth").c_str(),
                                     beamKernelBench, variant.fourthOf5);
    }
}

// Assembly of one trace from one frame view into the output bytes: header, beam selection or combination,
// encoding, as the driver writes it into its output buffer.
struct AssemblyCase {
    std::int32_t beam;
    std::int16_t formatCode;
    int intelOrder;
    bool padding;
};

void assembleBench(benchmark::State& state, AssemblyCase c) {
    const std::vector<SmfSbpTrame> frames = decodedFrames();
    const std::vector<SmfSbpView> views = viewsOf(frames);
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
        closeDelayWindow(window, frames.front().samplingFrequency, options.nbPoints);
        traceLength = static_cast<std::uint16_t>(options.nbPoints + window.nbPadPoints);
    }
    // Traces follow the 3600 bytes of the file's headers in the output buffer: no alignment to count on.
    std::vector<std::uint8_t> buffer(3600 + traceBytes(traceLength));
    const std::span<std::uint8_t> out = std::span(buffer).subspan(3600);
    std::int32_t counter = 0;
    for ([[maybe_unused]] auto _ : state) {
        const SmfSbpView& next = views[static_cast<std::size_t>(counter) % DISTINCT];
        ++counter;
        benchmark::DoNotOptimize(assembleTrace(next, options, window, traceLength, counter, counter, out));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, traceBytes(traceLength));
}
BENCHMARK_CAPTURE(assembleBench, beam3_default, AssemblyCase{3, SEGY_FORMAT_IEEE, 1, false});
BENCHMARK_CAPTURE(assembleBench, beam3_big, AssemblyCase{3, SEGY_FORMAT_IEEE, 0, false});
BENCHMARK_CAPTURE(assembleBench, beam3_ibm, AssemblyCase{3, SEGY_FORMAT_IBM, 1, false});
BENCHMARK_CAPTURE(assembleBench, beam3_ibm_big, AssemblyCase{3, SEGY_FORMAT_IBM, 0, false});
BENCHMARK_CAPTURE(assembleBench, beam3_pad, AssemblyCase{3, SEGY_FORMAT_IEEE, 1, true});
BENCHMARK_CAPTURE(assembleBench, beam6_mean, AssemblyCase{6, SEGY_FORMAT_IEEE, 1, false});
BENCHMARK_CAPTURE(assembleBench, beam6_mean_ibm_big, AssemblyCase{6, SEGY_FORMAT_IBM, 0, false});
BENCHMARK_CAPTURE(assembleBench, beam7_fourth, AssemblyCase{7, SEGY_FORMAT_IEEE, 1, false});

// Decoding of one whole frame into a record whose arrays keep their capacity, as the driver walks a file.
void BM_DecodeSbpTrame(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> raws;
    for (std::size_t i = 0; i < DISTINCT; ++i)
        raws.push_back(sbpFrame(static_cast<std::int32_t>(i + 1)));
    SmfSbpTrame record{};
    std::size_t next = 0;
    for ([[maybe_unused]] auto _ : state) {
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
    for ([[maybe_unused]] auto _ : state) {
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

// The navigation line of one trace, formatted into the log's buffer.
void BM_FormatLogLine(benchmark::State& state) {
    const SmfSbpTrame frame = decodedFrame(1);
    const SmfSbpView view = smfViewOf(frame);
    std::array<char, LOG_LINE_MAX_BYTES> line;
    std::int32_t counter = 0;
    for ([[maybe_unused]] auto _ : state) {
        ++counter;
        benchmark::DoNotOptimize(formatLogLine(view, counter, counter, line));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatLogLine);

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
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(segWriteRecord(&trace, static_cast<int>(words.size()), sink));
    std::fclose(sink);
    setBytes(state, SEGY_TRACE_HEADER_BYTES + words.size() * 4);
}
BENCHMARK(BM_SegWriteRecord);

} // namespace

int main(int argc, char** argv) {
    registerSampleKernels();
    registerBeamKernels();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
