// The converter: command line, batch driver, delay alignment, trace assembly and navigation log.
//
// One run converts every ".sbp" recording of the input directory, in byte-wise name order, into a SEG-Y file
// (one trace per sub-bottom-profiler frame) and a navigation log (one line per trace) in the output
// directory.
#pragma once

#include "SmfWalk.h"
#include "segy.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The settings of one run, filled once from the command line before any file is touched.
struct ConvertOptions {
    std::optional<std::string> inputDir;  // "-di"
    std::optional<std::string> outputDir; // "-do"
    std::int32_t beam = 3;         // "-f": 1 to 5 one beam, 6 the mean of the five, 7 their 4th smallest
    std::uint16_t nbPoints = 2048; // "-s": samples taken from each frame, 1 to 2048
    bool padding = false;          // "-pad": align the traces of a file on one start time
    std::int16_t formatCode = SEGY_FORMAT_IEEE; // "-ibm" sets SEGY_FORMAT_IBM
    int intelOrder = 1;                         // "-big" sets 0: big-endian output
    unsigned jobs = 1; // "-j": recordings converted at the same time, at most one per CPU
    // "-scalco": the coordinate scalar of the trace headers; sx and sy hold seconds of arc times |scalco|
    std::int16_t scalco = 1;
};

// The command line as main received it; every option look-up reads these.
extern int gParamCount;
extern char** gParamData;

// Prints the help screen to standard output.
void usage(const char* programName);

// Reads gParamCount and gParamData into `options`. Returns the exit status when the program ends here (0 for
// the help screen asked for, 1 for a mandatory option missing or a value refused), nothing when the
// conversion goes on.
std::optional<int> parseCommandLine(ConvertOptions& options);

// The delay window of one input file: the spread of its frames' recording delays and the alignment it gives.
struct DelayWindow {
    float minDelay = 999999.0f;     // seconds
    float maxDelay = -100000000.0f; // seconds
    std::int16_t delayMinMs = -1;   // the file's common start time, ms; -1 without alignment
    std::uint16_t nbPadPoints = 0;  // samples added to every trace of the file
};

// Widens the window by the delay of one frame. A delay that is no finite number (a damaged frame) has no
// place on the time axis and is left out.
void widenDelayWindow(DelayWindow& window, float recordingDelay);

// Derives delayMinMs and nbPadPoints from the delays seen, with the sampling frequency of the last frame
// read. A window that no delay has widened (no frame, or none with a finite delay) starts at 0 and adds
// nothing. nbPadPoints is capped so that nbPoints + nbPadPoints fits 16 bits.
void closeDelayWindow(DelayWindow& window, float samplingFrequency, std::uint16_t nbPoints);

// The first and last frames that a walk of a recording gave, by offset and header (offset -1: none): a file
// that no longer holds them is no longer the recording walked.
struct WalkedFrames {
    std::int64_t firstOffset = -1;
    std::int64_t lastOffset = -1;
    std::array<std::uint8_t, SMF_SBP_HEADER_BYTES> first{};
    std::array<std::uint8_t, SMF_SBP_HEADER_BYTES> last{};
};

// Notes `frame` as the last frame walked, and as the first when it is.
void noteWalkedFrame(WalkedFrames& walked, const SmfSbpView& frame);

// What the delay pre-scan saw of a recording: its window, the frames it read and the fault that ended it.
struct Prescan {
    DelayWindow window;
    std::uint64_t frames = 0;
    WalkedFrames walked{};
    SmfFault fault{};           // kind none when the pre-scan reached the end of the data
    std::int64_t dataSize = -1; // the size of the recording that the pre-scan walked; -1 when it walked none
    PlatFileId id{};            // the file it walked, when `identified`
    bool identified = false;
};

// Walks the headers of every frame of `input` once, up to the first that does not read, and gives its delay
// window; only each frame's size, delay and frequency are read. A recording that is not open (null) gives a
// window that adds nothing. `walk` lends its buffers. Once `stop` (when given) is set, the walk ends at the
// next frame: what it gives then holds only for the frames before.
Prescan prescanDelays(const PlatFile* input, std::uint16_t nbPoints, SmfWalk& walk,
                      const std::atomic<bool>* stop = nullptr);

// Index in the trace of the first sample taken from a frame: its delay's distance from the file's start time,
// in samples, kept inside the trace.
std::int32_t sampleShiftOf(float recordingDelay, float samplingFrequency, const DelayWindow& window,
                           bool padding, std::uint16_t nbPoints, std::uint16_t traceLength);

// Bytes of one trace of `traceLength` samples in the SEG-Y file: its 240-byte header and its sample words.
constexpr std::size_t traceBytes(std::uint16_t traceLength) {
    return SEGY_TRACE_HEADER_BYTES + 4u * std::size_t{traceLength};
}

// The samples of each frame that a trace of `beam` reads (indexes into the frame's sample array), for the
// walk: one beam's first nbPoints samples, or the five beams for 6 and 7.
void traceSampleRange(std::int32_t beam, std::uint16_t nbPoints, std::size_t& begin, std::size_t& end);

// Writes the whole trace of one frame into `out` (traceBytes(traceLength) bytes), as it stands in the file:
// the complete header in the chosen byte order, then the chosen beam or combination of beams placed at the
// alignment shift and encoded as the options ask, 0.0 around them. The frame's samples are read once, from
// the view, and written once, already encoded. Returns how many of the nbPoints samples the frame did not
// hold (written as 0.0).
std::size_t assembleTrace(const SmfSbpView& frame, const ConvertOptions& options, const DelayWindow& window,
                          std::uint16_t traceLength, std::int32_t trameCounter, std::int32_t tracl,
                          std::span<std::uint8_t> out);

// The longest navigation line, line end included.
inline constexpr std::size_t LOG_LINE_MAX_BYTES = 160;

// Writes the navigation line of one trace, with the host's text line end, at `out`; returns its length.
std::size_t formatLogLine(const SmfSbpView& frame, std::int32_t trameCounter, std::int32_t tracl,
                          std::span<char, LOG_LINE_MAX_BYTES> out);

// The line that ends a run that ran out of memory.
inline constexpr const char* NO_MEMORY_LINE = " Memory allocation failed. Program terminated.\n";

// Converts every ".sbp" file of options.inputDir; returns the exit status of the run.
int runConversion(const ConvertOptions& options);
