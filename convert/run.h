// Inside the batch driver: the conversion of one recording into two files under temporary names, and their
// commit under the final names. Only driver.cpp, outputs.cpp and batch.cpp use this header.
#pragma once

#include "convert.h"
#include "platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An output written under a temporary name beside its final name, and renamed into place only when whole.
// A signal that ends the run removes the temporary (it is tracked while it exists), and so does the end of
// the PendingOutput that holds it, whatever ends it (a recording given up, an exception).
struct PendingOutput {
    std::string finalPath{};
    std::string tempPath{};
    PlatFile file{};
    int slot = -1;
    PlatError error{}; // the first write or close that failed

    PendingOutput() = default;
    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&& other) noexcept;
    ~PendingOutput();
};

// Creates the temporary file of `finalPath`.
PlatError createPending(PendingOutput& output, const std::string& finalPath);
// Appends bytes; after a failure nothing more is written and the failure stays in output.error.
void writePending(PendingOutput& output, std::span<const std::uint8_t> bytes);
// Sends the temporary file to the disk, leaving it open until its rename; false when any write or the flush
// failed.
bool finishPending(PendingOutput& output);
// Closes and removes the temporary file, if there is one.
void discardPending(PendingOutput& output);
// Renames the temporary file over the final name, then closes it.
PlatError commitPending(PendingOutput& output);
// Why a pair could not be committed: the error and the output it came from (`failed`), and the name the
// earlier log was left under when it could not be put back at its own (empty when it was, or when there was
// none).
struct PairFailure {
    PlatError error{};
    const PendingOutput* failed = nullptr;
    std::string earlierLog{};
    explicit operator bool() const { return static_cast<bool>(error); }
};

// Puts a recording's SEG-Y file and log in place together: both or neither. When anything fails, whatever
// stood at the two final names stands there again (but an earlier log that could not be put back, which
// stays under failure.earlierLog), and the temporaries that remain are the caller's to discard.
PairFailure commitPair(PendingOutput& sgy, PendingOutput& log);

// Why a recording is not converted at all.
enum class Refusal {
    none,
    nameTaken,  // its SEG-Y name was taken by an earlier name of the run (a.sbp and a.SBP)
    deviceName, // an output name would be a device on Windows (aux.sbp gives aux.sbp.log)
};

// What the batch knows of one recording before it is converted.
struct FileJob {
    std::string name;      // as listed
    std::string inputPath; // input directory, separator, name
    std::string segyPath;  // final names
    std::string logPath;
    Refusal refusal = Refusal::none;
    std::string deviceOutput{};       // the output name that is a device, for Refusal::deviceName
    std::int32_t firstTracl = 0;      // the run's trace number before this file's first trace
    std::optional<Prescan> prescan{}; // the walk of its frames' headers, when one was made before the run
};

// How the conversion of one recording ended.
enum class FileEnding {
    converted,    // both outputs written whole under temporary names
    refused,      // nothing written (name collision)
    cannotCreate, // an output could not be created: the run ends
    writeFailed,  // a write or close failed: the run ends
    noMemory,     // the worker ran out of memory: the run ends at once
    stopped,      // given up because the run ended before this recording was committed
};

// What a conversion read of its recording, for telling at the commit whether the recording still holds it:
// the headers of its first and last frames (offset -1: no frame converted).
struct ConvertedBytes {
    std::int64_t firstOffset = -1;
    std::int64_t lastOffset = -1;
    std::array<std::uint8_t, SMF_SBP_HEADER_BYTES> first{};
    std::array<std::uint8_t, SMF_SBP_HEADER_BYTES> last{};
};

// Where the lines of a recording go as they come, when they are not held until its commit.
struct LiveConsole {
    std::function<void(const std::string&)> print;
};

struct FileResult {
    FileEnding ending = FileEnding::converted;
    int lastResult = 0;    // the exit status this file gives when it is the last one
    std::string console{}; // the lines the file prints, in order, held until it is committed (or told live)
    const LiveConsole* live = nullptr;
    PendingOutput sgy{};
    PendingOutput log{};
    std::int32_t firstTracl = 0; // the run's trace number before the first trace, and after the last
    std::int32_t lastTracl = 0;
    std::uint64_t traces = 0;
    bool damaged = false; // reading stopped at a damaged frame
    int outputError = 0;  // errno of the output that could not be created or written
    bool inputOpened = false;
    PlatFileId inputId{};
    ConvertedBytes converted{};
};

// What a worker keeps from one recording to the next: buffers whose capacity is reused.
struct WorkerBuffers {
    std::vector<std::uint8_t> sgy{};
    std::vector<char> log{};
    SmfWalk walk{};
};

// Progress of the recording being converted, read by the terminal's progress line.
struct FileProgress {
    std::atomic<std::int64_t> bytesRead{0};
    std::atomic<std::int64_t> bytesTotal{0};
    std::atomic<std::int32_t> frames{0};
    std::atomic<std::int64_t> startedNs{0}; // steady clock, when its conversion started and ended
    std::atomic<std::int64_t> endedNs{0};
    std::atomic<bool> stop{false}; // the run has ended: the conversion gives up and leaves nothing
};

// Now on the steady clock, in nanoseconds.
std::int64_t steadyNanoseconds();

// Converts one recording into temporary outputs; touches no final name. With `live`, the lines told before
// the commit are printed through it as they come; without, they wait in the result's console.
FileResult convertRecording(const ConvertOptions& options, const FileJob& job, WorkerBuffers& buffers,
                            FileProgress* progress, const LiveConsole* live = nullptr);

// The delay pre-scan of the recording at `inputPath`, opened for it (a recording that cannot be opened gives
// no frame).
Prescan prescanRecording(const std::string& inputPath, std::uint16_t nbPoints, SmfWalk& walk);

// Whether the recording at job.inputPath is still the one converted into `result`: the same file (device and
// inode), still holding the headers of the first and last frames converted. A recording renamed over, or
// rewritten in place (copied over: truncated, then written anew), is not; one that grew, or was cut behind
// the frames converted (its walk told the frame cut short), is. A recording that is no longer there changed
// nothing that was converted.
bool recordingUnchanged(const FileResult& result, const FileJob& job);

// The trace number after `number`: 32-bit fields wrap instead of overflowing.
std::int32_t nextTraceNumber(std::int32_t number);

// printf into a string.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...);
