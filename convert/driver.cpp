// The conversion of one recording: its frames walked as views, each turned into one trace assembled straight
// into a block of the SEG-Y file and one navigation line, both files under temporary names and written
// behind the conversion.
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace {

// With one recording converted at a time, its lines are printed as they come instead of at its commit.
void tellNow(FileResult& result) {
    if (result.live == nullptr || result.console.empty()) return;
    result.live->print(result.console);
    result.console.clear();
}

void writeFailed(FileResult& result, const PendingOutput& failed) {
    appendf(result.console, "Unable to write : %s : %s\n", smfPrintable(failed.finalPath).c_str(),
            failed.error.reason.c_str());
    result.outputError = failed.error.code;
    discardPending(result.sgy);
    discardPending(result.log);
    result.ending = FileEnding::writeFailed;
    result.lastResult = -1;
}

} // namespace

std::int32_t nextTraceNumber(std::int32_t number) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

void appendf(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
        out.append(line, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        std::string longer(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        out.append(longer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
}

Prescan prescanRecording(const std::string& inputPath, std::uint16_t nbPoints, SmfWalk& walk,
                         const std::atomic<bool>& stop, std::shared_ptr<const PlatFile>& opened) {
    auto input = std::make_shared<PlatFile>();
    const bool isOpen = !platOpenRead(inputPath, *input);
    Prescan prescan = prescanDelays(isOpen ? input.get() : nullptr, nbPoints, walk, &stop);
    prescan.identified = isOpen && !platFileIdentity(*input, prescan.id);
    if (isOpen) opened = std::move(input);
    return prescan;
}

namespace {

// Whether the file no longer holds `header` at `offset`; a read that fails tells nothing either way.
bool lostHeader(const PlatFile& file, std::int64_t offset,
                const std::array<std::uint8_t, SMF_SBP_HEADER_BYTES>& header) {
    std::array<std::uint8_t, SMF_SBP_HEADER_BYTES> now{};
    std::size_t got = 0;
    if (platReadAt(file, offset, now, got)) return false;
    return got != now.size() || now != header;
}

// Whether the file still holds the first and last frames walked (a walk that gave none: nothing to lose).
bool holdsWalkedFrames(const PlatFile& file, const WalkedFrames& walked) {
    return walked.firstOffset < 0 || (!lostHeader(file, walked.firstOffset, walked.first) &&
                                      !lostHeader(file, walked.lastOffset, walked.last));
}

// How the traces of one recording are laid out, decided before its outputs are created.
struct TracePlan {
    DelayWindow window{};
    std::uint16_t traceLength = 0;
    // The pre-scan stopped at a read error or for want of memory: such a fault may well not come again in the
    // write pass, which must walk the same frames, so it stops where the pre-scan stopped and tells its
    // fault.
    std::optional<Prescan> stopsAt{};
    // The size of the recording that its conversion walks, taken once when a pre-scan walked it first: frames
    // appended since wait for the next run, so that the pre-scan's window fits every trace written.
    std::int64_t dataSize = -1;
};

TracePlan planTraces(const ConvertOptions& options, const FileJob& job, const PlatFile* input,
                     const PlatFileId& inputId, SmfWalk& walk) {
    TracePlan plan;
    plan.traceLength = options.nbPoints;
    // A pre-scan made before the conversion began (the numbering walk) holds for the file it walked only, as
    // it stood: a recording renamed over since, or rewritten in place, is walked anew.
    std::optional<Prescan> prescan = job.prescan;
    if (prescan && (input == nullptr || !prescan->identified || prescan->id != inputId ||
                    !holdsWalkedFrames(*input, prescan->walked)))
        prescan.reset();
    if (options.padding && !prescan) prescan = prescanDelays(input, options.nbPoints, walk);
    if (!prescan) return plan;
    plan.dataSize = prescan->dataSize;
    if (!options.padding) return plan;
    plan.window = prescan->window;
    plan.traceLength = static_cast<std::uint16_t>(options.nbPoints + plan.window.nbPadPoints);
    if (prescan->fault.kind == SmfFaultKind::readError || prescan->fault.kind == SmfFaultKind::noMemory)
        plan.stopsAt = prescan;
    return plan;
}

void endedWith(FileResult& result, FileEnding ending) {
    result.ending = ending;
    result.lastResult = -1;
}

// Creates the two temporaries; false, with the line that tells it, when one cannot be created.
bool openOutputs(FileResult& result, const FileJob& job) {
    if (createPending(result.sgy, job.segyPath)) {
        result.outputError = result.sgy.error.code;
        appendf(result.console, "Unable to open : %s\n", smfPrintable(job.segyPath).c_str());
        endedWith(result, FileEnding::cannotCreate);
        return false;
    }
    if (createPending(result.log, job.logPath)) {
        result.outputError = result.log.error.code;
        appendf(result.console, "Unable to open : %s\n", smfPrintable(job.logPath).c_str());
        discardPending(result.sgy);
        endedWith(result, FileEnding::cannotCreate);
        return false;
    }
    return true;
}

void writeHeaders(WriteBehind& writer, const FileJob& job, const ConvertOptions& options,
                  const TracePlan& plan) {
    const auto reel = segBuildReel(job.inputPath);
    std::span<std::uint8_t> room = segyRoom(writer, reel.size());
    std::copy(reel.begin(), reel.end(), room.begin());
    const SegyBinHeader binHeader = segBuildBinHeader(plan.traceLength, options.formatCode,
                                                      static_cast<std::int16_t>(options.intelOrder));
    room = segyRoom(writer, sizeof binHeader);
    std::memcpy(room.data(), &binHeader, sizeof binHeader);
}

// The walk of one recording's frames into traces and navigation lines.
struct TraceRun {
    const ConvertOptions& options;
    const FileJob& job;
    const TracePlan& plan;
    FileResult& result;
    WriteBehind& writer;
    FileProgress* progress;
    std::int32_t trameCounter = 0;
    bool shortFrameReported = false;
};

void tellShortFrame(TraceRun& run, const SmfSbpView& view) {
    if (run.shortFrameReported) return;
    appendf(run.result.console,
            "AssembleTrace : frame %d of %s holds %" PRIu64
            " samples, too few for beam %d : missing samples written as 0.0\n",
            view.trameNumber, smfPrintable(run.job.inputPath).c_str(), view.nbSamples, run.options.beam);
    tellNow(run.result);
    run.shortFrameReported = true;
}

// The trace and the navigation line of one frame.
void writeTrace(TraceRun& run, const SmfWalk& walk, const SmfSbpView& view) {
    FileResult& result = run.result;
    const std::int32_t counter = nextTraceNumber(run.trameCounter);
    const std::int32_t tracl = nextTraceNumber(result.lastTracl);
    const std::span<std::uint8_t> room = segyRoom(run.writer, traceBytes(run.plan.traceLength));
    const std::size_t missing =
        assembleTrace(view, run.options, run.plan.window, run.plan.traceLength, counter, tracl, room);
    run.trameCounter = counter;
    result.lastTracl = tracl;
    noteWalkedFrame(result.converted, view);
    if (missing != 0) tellShortFrame(run, view);
    logTaken(run.writer, formatLogLine(view, counter, tracl, logRoom(run.writer)));
    // The frames that follow are mostly of the first one's size (a frame read is at least its header).
    if (result.traces == 0)
        expectTraces(run.writer, static_cast<std::uint64_t>(walk.dataSize) / view.trameSize);
    ++result.traces;
}

// Writes a trace for every frame up to the first that does not read, and tells the fault that ended the walk.
// False when the run ended meanwhile: the recording is given up.
bool writeTraces(TraceRun& run, SmfWalk& walk, const PlatFile& input) {
    FileResult& result = run.result;
    traceSampleRange(run.options.beam, run.options.nbPoints, walk.sampleBegin, walk.sampleEnd);
    walk.sizeLimit = run.plan.dataSize;
    SmfFault fault;
    SmfSbpView view;
    int frameResult = smfWalkStart(walk, input, SmfReach::trace, fault);
    if (run.progress != nullptr) run.progress->bytesTotal.store(walk.dataSize, std::memory_order_relaxed);
    while (frameResult == 1) {
        if (run.plan.stopsAt && result.traces == run.plan.stopsAt->frames) {
            fault = run.plan.stopsAt->fault;
            frameResult = -1;
            break;
        }
        if ((frameResult = smfWalkNext(walk, view, fault)) != 1) break;
        writeTrace(run, walk, view);
        if (writingFailed(run.writer)) break;
        if (run.progress != nullptr) {
            if (run.progress->stop.load(std::memory_order_relaxed)) return false;
            run.progress->frames.store(run.trameCounter, std::memory_order_relaxed);
            run.progress->bytesRead.store(view.offset + view.trameSize, std::memory_order_relaxed);
        }
    }
    if (frameResult == -1) {
        result.console += smfFaultText(fault, run.job.inputPath);
        result.console += '\n';
        result.damaged = true;
    }
    result.lastResult = frameResult == -1 ? -1 : 0;
    return true;
}

// Sends both temporaries to the disk; the first failure is told: a write, else the flush, of the SEG-Y file,
// then of the log.
void flushOutputs(FileResult& result) {
    const bool whole =
        !result.sgy.error && !result.log.error && finishPending(result.sgy) && finishPending(result.log);
    if (!whole) writeFailed(result, result.sgy.error ? result.sgy : result.log);
}

// Writes out what the blocks hold and flushes both temporaries, or leaves blocks kept for the commit to it.
void finishOutputs(FileResult& result, WriteBehind& writer) {
    finishWriting(writer);
    if (writer.kept.load()) {
        result.kept.writer = &writer;
        return;
    }
    flushOutputs(result);
}

} // namespace

bool recordingUnchanged(const FileResult& result, const FileJob& job) {
    if (!result.inputOpened) return true;
    PlatFile input;
    PlatFileId id;
    if (const PlatError opened = platOpenRead(job.inputPath, input)) return opened.code == ENOENT;
    if (platFileIdentity(input, id)) return true;
    if (id != result.inputId) return false;
    return holdsWalkedFrames(input, result.converted);
}

FileResult convertRecording(const ConvertOptions& options, const FileJob& job, SmfWalk& walk,
                            WriteBehind& writer, FileProgress* progress, const LiveConsole* live) {
    FileResult result;
    result.firstTracl = job.firstTracl;
    result.lastTracl = job.firstTracl;
    result.sgy.finalPath = job.segyPath;
    result.log.finalPath = job.logPath;
    result.live = live;
    // The file that the numbering walk opened, while the path still names it; a recording renamed over since
    // is opened anew, as one worker would open it.
    PlatFile ownInput;
    const PlatFile* input = job.walkedInput.get();
    PlatFileId named;
    if (input != nullptr &&
        (!job.prescan || platPathIdentity(job.inputPath, named) || named != job.prescan->id))
        input = nullptr;
    PlatError opened{};
    if (input == nullptr) {
        opened = platOpenRead(job.inputPath, ownInput);
        input = &ownInput;
    }
    result.inputOpened = !opened;
    if (result.inputOpened) platFileIdentity(*input, result.inputId);
    appendf(result.console, "Reading File : %s ... \n", smfPrintable(job.inputPath).c_str());
    if (opened && job.refusal == Refusal::none)
        appendf(result.console, "Unable to read : %s : %s\n", smfPrintable(job.inputPath).c_str(),
                opened.reason.c_str());
    tellNow(result);

    // Names that differ only in the case of their extension (a.sbp, a.SBP) share one SEG-Y name: the later
    // one must not replace the traces of the earlier.
    if (job.refusal == Refusal::nameTaken)
        appendf(result.console, "ConvertFile : %s not converted : %s already holds another recording\n",
                smfPrintable(job.inputPath).c_str(), smfPrintable(job.segyPath).c_str());
    if (job.refusal == Refusal::deviceName)
        appendf(result.console, "ConvertFile : %s not converted : %s is a device name\n",
                smfPrintable(job.inputPath).c_str(), smfPrintable(job.deviceOutput).c_str());
    if (job.refusal != Refusal::none) {
        endedWith(result, FileEnding::refused);
        return result;
    }

    const TracePlan plan =
        planTraces(options, job, result.inputOpened ? input : nullptr, result.inputId, walk);
    if (!openOutputs(result, job)) return result;
    const WritingSession session{writer}; // an exception leaves no block on its way to the result
    startWriting(writer, result.sgy, result.log, traceBytes(plan.traceLength));
    writeHeaders(writer, job, options, plan);
    // An input that cannot be opened gives the two headers and no trace.
    result.lastResult = 1;
    if (result.inputOpened) {
        TraceRun run{options, job, plan, result, writer, progress};
        if (!writeTraces(run, walk, *input)) {
            stopWriting(writer);
            result.ending = FileEnding::stopped; // its temporaries go with the result
            return result;
        }
    }
    finishOutputs(result, writer);
    return result;
}

void finishKeptOutputs(FileResult& result) {
    WriteBehind* writer = std::exchange(result.kept.writer, nullptr);
    if (writer == nullptr) return;
    try {
        writeKept(*writer, result.sgy, result.log);
        flushOutputs(result);
    } catch (const std::bad_alloc&) { // the text of a failed write could not be held: the run ends
        endedWith(result, FileEnding::noMemory); // writeKept gave the writer back all the same
    }
}
