// Inside the batch driver: the conversion of one recording into two files under temporary names, and their
// commit under the final names. Only driver.cpp, writebehind.cpp, outputs.cpp and batch.cpp use this header.
#pragma once

#include "convert.h"
#include "platform.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// Renames the temporary file to the final name, over whatever is there or only where nothing is (EEXIST
// else), then closes it.
enum class Placing { overEarlier, whereNothingIs };
PlatError commitPending(PendingOutput& output, Placing placing = Placing::overEarlier);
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
    std::string deviceOutput{};  // the output name that is a device, for Refusal::deviceName
    std::int32_t firstTracl = 0; // the run's trace number before this file's first trace
    // The walk of its frames' headers, when one was made before its conversion.
    std::optional<Prescan> prescan{};
    // The recording as that walk opened it, kept for its conversion while the path still names it: a share
    // that drops a file's cached pages at each open (FUSE file systems do so by default) sends it once.
    std::shared_ptr<const PlatFile> walkedInput{};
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

// Where the lines of a recording go as they come, when they are not held until its commit.
struct LiveConsole {
    std::function<void(const std::string&)> print;
};

struct WriteBehind;

// The writer whose blocks still hold a recording's output bytes, for its commit to write
// (finishKeptOutputs); it serves no other recording until then. A result that goes uncommitted gives it
// back, the blocks unwritten.
struct KeptBlocks {
    WriteBehind* writer = nullptr;
    KeptBlocks() = default;
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
    KeptBlocks(KeptBlocks&& other) noexcept;
    KeptBlocks& operator=(KeptBlocks&& other) noexcept;
    ~KeptBlocks();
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
    WalkedFrames converted{}; // for telling at the commit whether the recording still holds them
    KeptBlocks kept{};
};

// A block of output bytes: traces of the SEG-Y file, or lines of the log, assembled and then written.
struct OutputBlock {
    enum class State { free, filling, queued, writing, held };
    std::unique_ptr<std::uint8_t[]> bytes{};
    std::size_t capacity = 0;
    std::size_t used = 0;
    PendingOutput* output = nullptr; // where it goes, once handed over
    State state = State::free;
    std::uint64_t order = 0; // blocks are written in the order they were handed over
};

inline constexpr std::size_t SEGY_BLOCKS = 4;
inline constexpr std::size_t LOG_BLOCKS = 2;

// The two outputs of a recording written behind its conversion. The worker assembles traces into one SEG-Y
// block and navigation lines into one log block; each full block goes to a thread of the worker's own, which
// writes the blocks in the order they came (both outputs in one order, the order in which one thread would
// write them) while the next ones are assembled. The first write that fails ends the writing of both
// outputs. A recording whose SEG-Y file the blocks hold whole is written in line: there the wait for the
// thread at its end would cost more than the writes it overlaps. The thread is started at the first block
// handed over and kept from one recording to the next; when it cannot be started, the worker writes each
// block itself.
struct WriteBehind {
    std::array<OutputBlock, SEGY_BLOCKS + LOG_BLOCKS> blocks{}; // the SEG-Y blocks, then the log blocks
    std::size_t segyBlocks = SEGY_BLOCKS; // in use for the recording: as many as 1 MiB holds
    std::size_t segyBlockBytes = 0;
    std::size_t segyTraceBytes = 0;
    PendingOutput* sgy = nullptr;
    PendingOutput* log = nullptr;
    std::size_t segyFilling = SIZE_MAX; // the blocks being assembled
    std::size_t logFilling = SIZE_MAX;
    std::uint64_t handedOver = 0;
    bool behind = false;  // the recording's full blocks go to the thread
    // Blocks of a recording that they hold whole may be held for its commit, on another thread, so that the
    // conversion of the next recording goes on meanwhile (set by the owner); `holding`: this recording's
    // are; `kept`: its conversion is done, and they wait for writeKept.
    bool mayHold = false;
    bool holding = false;
    std::atomic<bool> kept{false};
    bool refused = false; // the thread could not be started for this recording
    std::atomic<bool> failed{false};

    std::mutex mutex{};
    std::condition_variable changed{};
    bool dropping = false;    // blocks handed over go unwritten: a write failed, or the recording is given up
    bool outOfMemory = false; // the failed write could not even tell its error
    bool quit = false;
    std::thread thread{};

    WriteBehind() = default;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();
};

// Begins writing one recording's two temporaries, whose traces take `traceBytes` each.
void startWriting(WriteBehind& writer, PendingOutput& sgy, PendingOutput& log, std::size_t traceBytes);
// The number of traces the recording is expected to give, once its first frame is read: its blocks go
// behind the conversion when they cannot hold them all. Until then every block is written in line.
void expectTraces(WriteBehind& writer, std::uint64_t traces);
// Room for the next `bytes` of the SEG-Y file (at most one trace); the block before is handed over when the
// room is not left in it.
std::span<std::uint8_t> segyRoom(WriteBehind& writer, std::size_t bytes);
// Room for the next navigation line, of which `logTaken` tells the length used.
std::span<char, LOG_LINE_MAX_BYTES> logRoom(WriteBehind& writer);
void logTaken(WriteBehind& writer, std::size_t bytes);
// Whether a write has failed: what is assembled from here on is not written.
bool writingFailed(const WriteBehind& writer);
// Writes out what is left and waits for every block: then the outputs' errors tell how the writing went.
// Throws std::bad_alloc when a failed write ran out of memory.
void finishWriting(WriteBehind& writer);
// Ends the writing of the recording: blocks not yet written go unwritten, the block being written is waited
// for. Nothing of the recording is written afterwards; its outputs may be discarded or committed. Blocks
// kept for the commit stay.
void stopWriting(WriteBehind& writer);
// Writes the blocks kept for the commit into the recording's outputs, in the order they came, and frees the
// writer for the next recording, also when it throws std::bad_alloc (a failed write whose text cannot be
// held); the outputs' errors then tell how the writing went.
void writeKept(WriteBehind& writer, PendingOutput& sgy, PendingOutput& log);

// Held while a recording's outputs are written: whatever ends its conversion (its end, the run stopped, an
// exception), no block is left on its way to them.
struct WritingSession {
    WriteBehind& writer;
    ~WritingSession() { stopWriting(writer); }
};

// What a worker keeps from one recording to the next: buffers whose capacity is reused.
struct WorkerBuffers {
    WriteBehind writer{};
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
FileResult convertRecording(const ConvertOptions& options, const FileJob& job, SmfWalk& walk,
                            WriteBehind& writer, FileProgress* progress, const LiveConsole* live = nullptr);

// Writes and flushes what a conversion left in its buffers for the commit (nothing when it left nothing): on
// a failure the result ends as writeFailed, with its line, as if the conversion had failed to write; out of
// memory, as noMemory, its temporaries gone.
void finishKeptOutputs(FileResult& result);

// The delay pre-scan of the recording at `inputPath`, opened for it (a recording that cannot be opened gives
// no frame), ended early once `stop` is set; `opened` is the recording, when it could be opened.
Prescan prescanRecording(const std::string& inputPath, std::uint16_t nbPoints, SmfWalk& walk,
                         const std::atomic<bool>& stop, std::shared_ptr<const PlatFile>& opened);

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
