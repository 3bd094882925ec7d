// The conversion of one recording: its frames walked as views, each turned into one trace written straight
// into the SEG-Y file's buffer and one navigation line, both files under temporary names.
#include "run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Output buffers: many traces, and many log lines, per write.
constexpr std::size_t SEGY_BUFFER_BYTES = std::size_t{1} << 20;
constexpr std::size_t LOG_BUFFER_BYTES = std::size_t{64} << 10;

std::span<const std::uint8_t> bytesOf(const char* text, std::size_t size) {
    return {reinterpret_cast<const std::uint8_t*>(text), size};
}

void writeFailed(FileResult& result, const PendingOutput& failed) {
    appendf(result.console, "Unable to write : %s : %s\n", smfPrintable(failed.finalPath).c_str(),
            failed.error.reason.c_str());
    discardPending(result.sgy);
    discardPending(result.log);
    result.ending = FileEnding::writeFailed;
    result.lastResult = -1;
}

// The SEG-Y buffer and the log buffer of one recording, written out whenever the next trace or line would
// not fit.
struct Writer {
    FileResult& result;
    std::vector<std::uint8_t>& sgy;
    std::vector<char>& log;
    std::size_t sgyUsed = 0;
    std::size_t logUsed = 0;

    void flushSegy() {
        writePending(result.sgy, {sgy.data(), sgyUsed});
        sgyUsed = 0;
    }
    void flushLog() {
        writePending(result.log, bytesOf(log.data(), logUsed));
        logUsed = 0;
    }
    std::span<std::uint8_t> segyRoom(std::size_t bytes) {
        if (sgy.size() - sgyUsed < bytes) flushSegy();
        const std::span<std::uint8_t> room(sgy.data() + sgyUsed, bytes);
        sgyUsed += bytes;
        return room;
    }
    std::span<char, LOG_LINE_MAX_BYTES> logRoom() {
        if (log.size() - logUsed < LOG_LINE_MAX_BYTES) flushLog();
        return std::span<char, LOG_LINE_MAX_BYTES>(log.data() + logUsed, LOG_LINE_MAX_BYTES);
    }
    bool failed() const { return result.sgy.error || result.log.error; }
};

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

Prescan prescanRecording(const std::string& inputPath, std::uint16_t nbPoints, SmfWalk& walk) {
    PlatFile input;
    const bool opened = !platOpenRead(inputPath, input);
    return prescanDelays(opened ? &input : nullptr, nbPoints, walk);
}

FileResult convertRecording(const ConvertOptions& options, const FileJob& job, WorkerBuffers& buffers,
                            FileProgress* progress) {
    FileResult result;
    result.firstTracl = job.firstTracl;
    result.lastTracl = job.firstTracl;
    result.sgy.finalPath = job.segyPath;
    result.log.finalPath = job.logPath;
    PlatFile input;
    result.inputOpened = !platOpenRead(job.inputPath, input);
    if (result.inputOpened) platFileIdentity(input, result.inputId);
    appendf(result.console, "Reading File : %s ... \n", smfPrintable(job.inputPath).c_str());

    // Names that differ only in the case of their extension (a.sbp, a.SBP) share one SEG-Y name: the later
    // one must not replace the traces of the earlier.
    if (job.refused) {
        appendf(result.console, "ConvertFile : %s not converted : %s already holds another recording\n",
                smfPrintable(job.inputPath).c_str(), smfPrintable(job.segyPath).c_str());
        result.ending = FileEnding::refused;
        result.lastResult = -1;
        return result;
    }

    DelayWindow window;
    std::uint16_t traceLength = options.nbPoints;
    // A read that failed in the pre-scan (a disk or share error, no memory) may well succeed in the write
    // pass: both passes must walk the same frames, so the write pass then stops where the pre-scan stopped
    // and tells its fault.
    std::optional<Prescan> stopsEarly;
    if (options.padding) {
        const Prescan prescan = job.prescan ? *job.prescan
                                            : prescanDelays(result.inputOpened ? &input : nullptr,
                                                            options.nbPoints, buffers.walk);
        window = prescan.window;
        traceLength = static_cast<std::uint16_t>(options.nbPoints + window.nbPadPoints);
        if (prescan.fault.kind == SmfFaultKind::readError || prescan.fault.kind == SmfFaultKind::noMemory)
            stopsEarly = prescan;
    }

    if (createPending(result.sgy, job.segyPath)) {
        appendf(result.console, "Unable to open : %s\n", smfPrintable(job.segyPath).c_str());
        result.ending = FileEnding::cannotCreate;
        result.lastResult = -1;
        return result;
    }
    if (createPending(result.log, job.logPath)) {
        appendf(result.console, "Unable to open : %s\n", smfPrintable(job.logPath).c_str());
        discardPending(result.sgy);
        result.ending = FileEnding::cannotCreate;
        result.removeSegyFinal = true;
        result.lastResult = -1;
        return result;
    }

    buffers.sgy.resize(SEGY_BUFFER_BYTES);
    buffers.log.resize(LOG_BUFFER_BYTES);
    Writer writer{result, buffers.sgy, buffers.log};
    const auto reel = segBuildReel(job.inputPath);
    std::span<std::uint8_t> headerRoom = writer.segyRoom(reel.size());
    std::copy(reel.begin(), reel.end(), headerRoom.begin());
    const SegyBinHeader binHeader =
        segBuildBinHeader(traceLength, options.formatCode, static_cast<std::int16_t>(options.intelOrder));
    headerRoom = writer.segyRoom(sizeof binHeader);
    std::memcpy(headerRoom.data(), &binHeader, sizeof binHeader);

    // An input that cannot be opened gives the two headers and no trace.
    result.lastResult = 1;
    if (result.inputOpened) {
        SmfWalk& walk = buffers.walk;
        traceSampleRange(options.beam, options.nbPoints, walk.sampleBegin, walk.sampleEnd);
        SmfFault fault;
        SmfSbpView view;
        int frameResult = smfWalkStart(walk, input, SmfReach::trace, fault);
        if (progress != nullptr) progress->bytesTotal.store(walk.dataSize, std::memory_order_relaxed);
        std::int32_t trameCounter = 0;
        bool shortFrameReported = false;
        while (frameResult == 1) {
            if (stopsEarly && result.traces == stopsEarly->frames) {
                fault = stopsEarly->fault;
                frameResult = -1;
                break;
            }
            if ((frameResult = smfWalkNext(walk, view, fault)) != 1) break;
            const std::int32_t counter = nextTraceNumber(trameCounter);
            const std::int32_t tracl = nextTraceNumber(result.lastTracl);
            const std::span<std::uint8_t> room = writer.segyRoom(traceBytes(traceLength));
            const std::size_t missing =
                assembleTrace(view, options, window, traceLength, counter, tracl, room);
            // Samples that the file no longer held when they were read: the trace goes, and the walk reads
            // the frame again.
            if (!smfWalkKept(walk, view)) {
                writer.sgyUsed -= room.size();
                continue;
            }
            trameCounter = counter;
            result.lastTracl = tracl;
            if (missing != 0 && !shortFrameReported) {
                appendf(result.console,
                        "AssembleTrace : frame %d of %s holds %" PRIu64
                        " samples, too few for beam %d : missing samples written as 0.0\n",
                        view.trameNumber, smfPrintable(job.inputPath).c_str(), view.nbSamples, options.beam);
                shortFrameReported = true;
            }
            writer.logUsed += formatLogLine(view, trameCounter, tracl, writer.logRoom());
            ++result.traces;
            if (writer.failed()) break;
            if (progress != nullptr) {
                if (progress->stop.load(std::memory_order_relaxed)) {
                    result.ending = FileEnding::stopped; // its temporaries go with the result
                    return result;
                }
                progress->frames.store(trameCounter, std::memory_order_relaxed);
                progress->bytesRead.store(view.offset + view.trameSize, std::memory_order_relaxed);
            }
        }
        if (frameResult == -1) {
            result.console += smfFaultText(fault, job.inputPath);
            result.console += '\n';
            result.damaged = true;
        }
        result.lastResult = frameResult == -1 ? -1 : 0;
    }

    writer.flushSegy();
    writer.flushLog();
    // The first failure is told: a write, else the close, of the SEG-Y file, then of the log.
    const bool whole =
        !result.sgy.error && !result.log.error && finishPending(result.sgy) && finishPending(result.log);
    if (!whole) writeFailed(result, result.sgy.error ? result.sgy : result.log);
    return result;
}
