// The order of a run: the recordings of the input directory in byte-wise name order, converted by one or
// more workers into temporary files, and committed under their final names strictly in that order, each with
// its console lines. A run with N workers is the run with one, but for its time.
#include "run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace {

// Recordings converted ahead of the one being committed: their temporaries wait in the output directory.
constexpr std::size_t LOOKAHEAD_FILES = 32;
// The writers of a run that converts one recording at a time ahead of its commits: a recording whose output
// a writer's blocks hold whole keeps that writer until its commit has written it, so that the next ones are
// read and converted meanwhile.
constexpr std::size_t IN_TURN_WRITERS = 3;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(200);
// Below this mean size, the recordings of a run of many are converted one at a time whatever -j asks: as
// measured on Linux (2,000 recordings of 3 frames), several workers were up to twice as slow as one there,
// where 40 recordings of 500 frames went 2.7 times as fast with 8.
constexpr std::int64_t SMALL_RECORDING_BYTES = std::int64_t{1} << 20;
constexpr std::size_t MANY_RECORDINGS = 100;

// The console: standard output, whose failure (a closed pipe, a full disk) is told at the end of the run.
struct Console {
    bool failed = false;
    int error = 0;

    void print(const std::string& text) {
        platPrint(stdout, text);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            if (!failed) error = errno != 0 ? errno : EIO;
            failed = true;
            std::clearerr(stdout);
        }
    }
};

// Keeps a console window open until the user has read the message.
void waitForReturn(Console& console) {
    console.print("attente return...\n");
    std::getchar();
}

// The progress line of a run on a terminal, on standard error: the recording being committed next, with its
// frames, the share of its bytes read and the rate; left standing when the recording is done.
struct ProgressLine {
    bool shown = platStderrIsTerminal();
    bool escapes = platConsoleHasVt();
    std::int64_t runStart = steadyNanoseconds();

    // Back to the start of the line, and the line erased: by its escape sequence, or by blanks on a console
    // that shows escape sequences as they are.
    const char* erase() const {
        return escapes
                   ? "\r\033[K"
                   : "\r                                                                               \r";
    }

    // `done` draws the line a last time: at the whole recording, or at the share its reading reached when it
    // stopped at a damaged frame (`stopped`).
    void draw(const std::string& name, const FileProgress& progress, bool done, bool stopped = false) const {
        if (!shown) return;
        const std::int64_t total = progress.bytesTotal.load(std::memory_order_relaxed);
        const std::int64_t read =
            done && !stopped ? total : progress.bytesRead.load(std::memory_order_relaxed);
        const std::int64_t started = progress.startedNs.load(std::memory_order_relaxed);
        const std::int64_t ended =
            done ? progress.endedNs.load(std::memory_order_relaxed) : steadyNanoseconds();
        const double seconds =
            started > 0 && ended > started ? static_cast<double>(ended - started) / 1e9 : 0.0;
        const double percent =
            total > 0 ? 100.0 * static_cast<double>(read) / static_cast<double>(total) : 100.0;
        const double rate = seconds > 0 ? static_cast<double>(read) / 1e6 / seconds : 0.0;
        platPrintf(stderr, "%s%s : %d frames, %3.0f %%, %.0f MB/s%s", erase(), smfPrintable(name).c_str(),
                   progress.frames.load(std::memory_order_relaxed), percent, rate, done ? "\n" : "");
        std::fflush(stderr);
    }
    void clear() const {
        if (!shown) return;
        platPrint(stderr, erase());
        std::fflush(stderr);
    }
};

// Everything the workers and the committing thread share.
struct Batch {
    const ConvertOptions& options;
    std::vector<FileJob> jobs;
    // One recording converted at a time, one after the other, each file's first trace number following from
    // the conversion of the file before: by one worker ahead of the commits, or on the committing thread.
    bool chained = true;
    std::int32_t runTracl;
    std::unique_ptr<FileProgress[]> progress;

    // The worker that converts one recording at a time walks with one walk, and writes with the first of
    // its writers that keeps no recording's blocks (declared before the results that may keep them).
    SmfWalk inTurnWalk{};
    std::array<WriteBehind, IN_TURN_WRITERS> inTurnWriters{};
    std::mutex mutex{};
    // The workers wait for something to convert or to number, the committing thread for the result of the
    // recording it commits next. Each change wakes one worker, which wakes the next while more is there to
    // take: a wake-up interrupts another CPU, and waking every idle worker at each commit of many small
    // recordings made the committing thread, which each commit waits for, take a third longer.
    std::condition_variable workReady{};
    std::condition_variable resultReady{};
    std::vector<std::optional<FileResult>> results{};
    std::size_t nextToTake = 0;
    std::size_t committed = 0;
    // The numbering walks (several workers): each recording's frames are counted, by walking their headers,
    // before it is converted, since the trace numbers run on across the files of the run and a worker writes
    // them into each trace. The workers walk at most numberingAhead recordings ahead of the next to convert,
    // so that a recording read from the disk by its numbering walk is still in the page cache when its
    // conversion reads it, whatever the size of the folder.
    std::size_t nextToNumber = 0;
    std::size_t numbered = 0;         // recordings [0, numbered) have their first trace numbers
    std::vector<bool> walked{};       // whose numbering walk is done
    std::uint32_t numberingTracl = 0; // the trace number before recording `numbered`'s first
    std::size_t numberingAhead = 0;
    bool cancelled = false;
    // One recording at a time, its lines are printed as they come once the recordings before it are
    // committed: held until then (`held`), and remembered (`told`) so that a recording converted again on
    // the committing thread does not tell them twice (`retold`: how much of them it has repeated).
    std::function<void(const std::string&)> printLocked{}; // under the lock
    std::vector<std::string> held{};
    std::vector<std::string> told{};
    std::vector<std::size_t> retold{};
    std::size_t drawing = SIZE_MAX; // the recording whose progress line the ticker draws, if any
};

FileResult convertGuarded(const ConvertOptions& options, const FileJob& job, SmfWalk& walk, WriteBehind& writer,
                          FileProgress* progress, const LiveConsole* live) {
    progress->startedNs.store(steadyNanoseconds(), std::memory_order_relaxed);
    try {
        FileResult result = convertRecording(options, job, walk, writer, progress, live);
        progress->endedNs.store(steadyNanoseconds(), std::memory_order_relaxed);
        return result;
    } catch (const std::bad_alloc&) {
        FileResult result;
        result.ending = FileEnding::noMemory;
        result.firstTracl = job.firstTracl;
        return result;
    }
}

bool mayConvertNext(const Batch& batch) {
    return batch.nextToTake < batch.numbered && batch.nextToTake < batch.committed + LOOKAHEAD_FILES;
}

bool mayNumberNext(const Batch& batch) {
    return batch.nextToNumber < batch.jobs.size() &&
           batch.nextToNumber < batch.nextToTake + batch.numberingAhead;
}

// Under the lock, by a worker that has just taken a recording: one more worker wakes while more is there to
// take, and passes the wake on in turn.
void wakeAnotherWorker(Batch& batch) {
    if (mayConvertNext(batch) || mayNumberNext(batch)) batch.workReady.notify_one();
}

// The numbering walk of recording `index` is done (under the batch's lock): the recordings whose walks are
// all done from the first on get their first trace numbers.
void numbered(Batch& batch, std::size_t index) {
    batch.walked[index] = true;
    while (batch.numbered < batch.jobs.size() && batch.walked[batch.numbered]) {
        FileJob& job = batch.jobs[batch.numbered++];
        job.firstTracl = static_cast<std::int32_t>(batch.numberingTracl);
        if (job.prescan) batch.numberingTracl += static_cast<std::uint32_t>(job.prescan->frames);
    }
}

// A worker of a run with several: it converts the next recording once that one is numbered, while fewer than
// LOOKAHEAD_FILES wait converted for their commit; else it walks the next recording to number. The walk is
// the delay pre-scan: the conversion of a file with -pad takes it instead of walking the headers again, and
// every conversion walks the bytes that its numbering counted.
void work(Batch& batch) {
    WorkerBuffers buffers;
    std::unique_lock lock(batch.mutex);
    for (;;) {
        batch.workReady.wait(lock, [&] {
            return batch.cancelled || batch.nextToTake >= batch.jobs.size() || mayConvertNext(batch) ||
                   mayNumberNext(batch);
        });
        if (batch.cancelled || batch.nextToTake >= batch.jobs.size()) {
            batch.workReady.notify_all(); // the end, for the workers still asleep
            return;
        }
        if (mayConvertNext(batch)) {
            const std::size_t index = batch.nextToTake++;
            wakeAnotherWorker(batch);
            lock.unlock();
            FileResult result =
                convertGuarded(batch.options, batch.jobs[index], buffers.walk, buffers.writer,
                               &batch.progress[index], nullptr);
            lock.lock();
            batch.jobs[index].walkedInput.reset(); // converted again, it is opened again
            if (batch.cancelled) continue; // its temporaries go with it
            batch.results[index] = std::move(result);
            batch.resultReady.notify_one();
        } else {
            const std::size_t index = batch.nextToNumber++;
            wakeAnotherWorker(batch);
            FileJob& job = batch.jobs[index];
            const std::atomic<bool>& stop = batch.progress[index].stop;
            lock.unlock();
            // The end of the run ends the walk too, and what it counted until then is no pre-scan.
            if (job.refusal == Refusal::none) {
                std::shared_ptr<const PlatFile> opened;
                Prescan prescan =
                    prescanRecording(job.inputPath, batch.options.nbPoints, buffers.walk, stop, opened);
                if (!stop.load(std::memory_order_relaxed)) {
                    job.prescan = prescan;
                    job.walkedInput = std::move(opened);
                }
            }
            lock.lock();
            numbered(batch, index);
        }
    }
}

// Starts `body` on a thread of its own, when the host lets one start: a thread that cannot be started
// (std::system_error, EAGAIN under a limit of processes or threads; no memory for its state) leaves `thread`
// as it was, and its work to the threads that did start.
template <class Body>
bool startThread(std::thread& thread, const Body& body) {
    try {
        thread = std::thread(body);
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Up to `count` threads running `body`: as many as the host lets start, maybe none.
template <class Body>
std::vector<std::thread> startThreads(unsigned count, const Body& body) {
    std::vector<std::thread> threads;
    threads.reserve(count); // before any thread runs: a failure of memory here leaves none to join
    while (threads.size() < count) {
        std::thread thread;
        if (!startThread(thread, body)) break;
        threads.push_back(std::move(thread));
    }
    return threads;
}

// What committing one file leaves: the status it gives, and whether the run ends with it.
struct Committed {
    int status;
    bool endsRun;
    bool again =
        false; // out of space while the temporaries of recordings ahead stood: not told, to be redone
};

bool isOutOfSpace(int error) {
#ifdef EDQUOT
    if (error == EDQUOT) return true; // a quota: no such errno on Windows
#endif
    return error == ENOSPC || error == EFBIG;
}

// The length of the last component of `path` (on Windows also after a bare drive's colon: "D:a_F3.sgy").
std::size_t nameLength(const std::string& path) {
    return platFileName(path).size();
}

// The folder that holds the recording's outputs.
std::string outputDirOf(const FileJob& job) {
    const std::size_t end = job.segyPath.size() - nameLength(job.segyPath);
    return end == 0 ? std::string(".") : job.segyPath.substr(0, end);
}

// Why a converted recording's outputs are not committed, told by one line; empty when they may be.
std::string refusalOf(const FileResult& result, const FileJob& job) {
    // An output name that is the recording itself (a link to it, or -do equal to -di and a hard link) is
    // never replaced: the recording must stay as it is.
    for (const std::string* path : {&job.segyPath, &job.logPath}) {
        PlatFileId id;
        if (result.inputOpened && !platPathIdentity(*path, id) && id == result.inputId) {
            std::string line;
            appendf(line, "ConvertFile : %s not written : it is the recording %s itself\n",
                    smfPrintable(*path).c_str(), smfPrintable(job.inputPath).c_str());
            return line;
        }
    }
    if (!recordingUnchanged(result, job)) {
        std::string line;
        appendf(line, "ConvertFile : %s changed while it was converted\n",
                smfPrintable(job.inputPath).c_str());
        return line;
    }
    return {};
}

// Puts one converted recording under its final names, or tells why not. Runs on the committing thread, in
// name order. A recording that fails before its commit leaves whatever stood at its final names as it was:
// only its temporaries go.
// With `spaceMayReturn` (a run of several workers, whose temporaries ahead take room), a commit that runs out
// of space tells nothing and asks to be made again (`again`) once the recording is converted anew alone.
Committed commit(FileResult& result, const FileJob& job, Console& console, bool spaceMayReturn) {
    switch (result.ending) {
    case FileEnding::refused:
        console.print(result.console);
        return {result.lastResult, false};
    case FileEnding::noMemory:
        console.print(NO_MEMORY_LINE);
        return {1, true};
    case FileEnding::cannotCreate:
    case FileEnding::writeFailed:
        console.print(result.console);
        return {-1, true};
    case FileEnding::stopped: // the run ended before: nothing is left of it, nothing to tell
        return {-1, true};
    case FileEnding::converted:
        break;
    }

    if (const std::string refusal = refusalOf(result, job); !refusal.empty()) {
        discardPending(result.sgy);
        discardPending(result.log);
        console.print(result.console + refusal);
        return {-1, false};
    }
    if (const PairFailure failure = commitPair(result.sgy, result.log)) {
        // An earlier log left under another name is told now: a commit made again would not find it.
        if (spaceMayReturn && isOutOfSpace(failure.error.code) && failure.earlierLog.empty())
            return {-1, false, true};
        appendf(result.console, "Unable to write : %s : %s\n",
                smfPrintable(failure.failed->finalPath).c_str(), failure.error.reason.c_str());
        if (!failure.earlierLog.empty())
            appendf(result.console, "Earlier log kept as : %s\n", smfPrintable(failure.earlierLog).c_str());
        discardPending(result.sgy);
        discardPending(result.log);
        console.print(result.console);
        return {-1, true};
    }
    // The renames themselves go to the disk before the next recording: a run that reported success keeps
    // its outputs through a power cut.
    const std::string folder = outputDirOf(job);
    if (const PlatError error = platFlushDirectory(folder)) {
        appendf(result.console, "Unable to write : %s : %s\n", smfPrintable(folder).c_str(),
                error.reason.c_str());
        console.print(result.console);
        return {-1, true};
    }
    console.print(result.console);
    return {result.lastResult, false};
}

bool ranOutOfSpace(const FileResult& result) {
    const bool outputFailed =
        result.ending == FileEnding::writeFailed || result.ending == FileEnding::cannotCreate;
    return outputFailed && isOutOfSpace(result.outputError);
}

// Whether the run holds many small recordings, told from the sizes of a sample spread over the listing
// before anything is read: the numbering walk that several workers need would cost such a run more than
// they can gain.
bool manySmallRecordings(const Batch& batch) {
    constexpr std::size_t SAMPLE = 64;
    const std::size_t count = batch.jobs.size();
    if (count < MANY_RECORDINGS) return false;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < SAMPLE; ++i) {
        std::int64_t size = 0;
        if (!platPathSize(batch.jobs[i * count / SAMPLE].inputPath, size)) total += size;
    }
    return total / static_cast<std::int64_t>(SAMPLE) < SMALL_RECORDING_BYTES;
}

// Under the lock: lines of recording `index` printed, and remembered as told.
void tellLocked(Batch& batch, std::size_t index, const std::string& text) {
    batch.printLocked(text);
    batch.told[index] += text;
}

// A line of recording `index`, converted by the worker that converts one recording at a time: printed now when
// every recording before it is committed, else held for the commit of the one before; dropped once the run
// has ended.
void tellInTurn(Batch& batch, std::size_t index, const std::string& text) {
    std::lock_guard lock(batch.mutex);
    if (batch.cancelled) return; // the run ended before this recording: not even its reading line shows
    if (batch.committed != index) {
        batch.held[index] += text;
        return;
    }
    tellLocked(batch, index, text);
}

// A line of recording `index`, converted on the committing thread: printed unless it repeats what an earlier
// conversion of the recording told.
void tellOnce(Batch& batch, std::size_t index, const std::string& text) {
    std::lock_guard lock(batch.mutex);
    const std::string& told = batch.told[index];
    std::size_t& retold = batch.retold[index];
    if (told.compare(retold, text.size(), text) == 0) {
        retold += text.size();
        return;
    }
    tellLocked(batch, index, text);
    retold = told.size();
}

// Under the lock: the recording after the one just committed prints the lines it held.
void tellHeld(Batch& batch, std::size_t index) {
    if (index >= batch.held.size() || batch.held[index].empty()) return;
    tellLocked(batch, index, batch.held[index]);
    batch.held[index].clear();
}

// Under the lock: a writer for the next recording, or null while every one keeps a recording's blocks.
WriteBehind* freeInTurnWriter(Batch& batch) {
    for (WriteBehind& writer : batch.inTurnWriters)
        if (!writer.kept.load()) return &writer;
    return nullptr;
}

// The worker of a run that converts one recording at a time: each in turn, numbered by the conversion of the
// one before, at most LOOKAHEAD_FILES ahead of the commits. A recording whose output its buffers hold whole
// leaves the writing to its commit, and the next one is read and converted meanwhile.
void convertInTurn(Batch& batch) {
    std::int32_t tracl = batch.runTracl;
    for (std::size_t index = 0; index < batch.jobs.size(); ++index) {
        WriteBehind* writer = nullptr;
        {
            std::unique_lock lock(batch.mutex);
            batch.workReady.wait(lock, [&] {
                if (batch.cancelled) return true;
                if (index >= batch.committed + LOOKAHEAD_FILES) return false;
                writer = freeInTurnWriter(batch);
                return writer != nullptr;
            });
            if (batch.cancelled) return;
        }
        FileJob job = batch.jobs[index];
        job.firstTracl = tracl;
        const LiveConsole live{[&batch, index](const std::string& text) { tellInTurn(batch, index, text); }};
        FileResult result =
            convertGuarded(batch.options, job, batch.inTurnWalk, *writer, &batch.progress[index], &live);
        result.live = nullptr;
        tracl = result.lastTracl;
        std::lock_guard lock(batch.mutex);
        if (batch.cancelled) return; // its temporaries go with it
        batch.results[index] = std::move(result);
        batch.resultReady.notify_one();
    }
}

void setDrawing(Batch& batch, std::size_t index) {
    std::lock_guard lock(batch.mutex);
    batch.drawing = index;
}

// From here on the recordings are converted one after the other on the committing thread, each as it stands
// when its turn comes: pre-scanned then.
void convertOneAfterAnother(Batch& batch) {
    batch.chained = true;
    for (FileJob& job : batch.jobs) {
        job.prescan.reset();
        job.walkedInput.reset();
    }
}

unsigned workersFor(const ConvertOptions& options, std::size_t files) {
    const unsigned cpus = platCpuCount();
    unsigned workers = options.jobs == 0 ? cpus : std::min(options.jobs, cpus);
    if (files < workers) workers = static_cast<unsigned>(std::max<std::size_t>(files, 1));
    return std::max(workers, 1u);
}

struct RunTally {
    std::size_t converted = 0;
    std::size_t damaged = 0;
    std::size_t refused = 0;
    std::uint64_t traces = 0;
};

int convertAll(Batch& batch, Console& console, PlatFolderLock& folderLock) {
    const std::size_t count = batch.jobs.size();
    const unsigned workers = workersFor(batch.options, count);
    // Many small recordings cost mostly what their outputs cost in the output folder (creations and renames,
    // which the host does one at a time in a folder): several workers only contend there.
    batch.chained = workers == 1 || manySmallRecordings(batch);
    batch.walked.assign(count, false);
    batch.numberingTracl = static_cast<std::uint32_t>(batch.runTracl);
    batch.numberingAhead = workers;
    batch.results.resize(count);
    batch.progress = std::make_unique<FileProgress[]>(count);

    ProgressLine progressLine;
    batch.printLocked = [&](const std::string& text) {
        progressLine.clear();
        console.print(text);
    };
    batch.held.assign(count, {});
    batch.told.assign(count, {});
    batch.retold.assign(count, 0);
    // Fewer workers than asked convert the same recordings; none, and this thread converts them alone.
    std::vector<std::thread> threads;
    if (!batch.chained) {
        threads = startThreads(workers, [&batch] { work(batch); });
        if (threads.empty()) convertOneAfterAnother(batch);
    } else {
        for (WriteBehind& writer : batch.inTurnWriters)
            writer.mayHold = true;
        threads = startThreads(1, [&batch] { convertInTurn(batch); });
    }
    // Recordings converted on this thread have their progress line drawn by a ticker beside it (when one
    // can start: without it, a recording's line shows only when it is done).
    bool tickerStops = false;
    std::condition_variable tickerWakes;
    std::thread ticker;
    if (progressLine.shown)
        startThread(ticker, [&] {
            std::unique_lock lock(batch.mutex);
            while (!tickerWakes.wait_for(lock, PROGRESS_INTERVAL, [&] { return tickerStops; }))
                if (batch.drawing < count)
                    progressLine.draw(batch.jobs[batch.drawing].name, batch.progress[batch.drawing], false);
        });
    const auto stopTicker = [&] {
        if (!ticker.joinable()) return;
        {
            std::lock_guard lock(batch.mutex);
            tickerStops = true;
            tickerWakes.notify_all();
        }
        ticker.join();
    };
    auto stopWorkers = [&] {
        {
            std::lock_guard lock(batch.mutex);
            batch.cancelled = true;
            batch.workReady.notify_all();
        }
        for (std::size_t j = 0; j < count; ++j)
            batch.progress[j].stop.store(true, std::memory_order_relaxed);
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
        for (std::optional<FileResult>& later : batch.results)
            later.reset(); // its temporaries go with it
        for (std::string& lines : batch.held)
            lines.clear();
    };

    RunTally tally;
    WorkerBuffers ownBuffers;
    // A run whose workers could not start converts on this thread. So does every run from a recording
    // converted ahead of its turn that ran out of space (its temporaries stood beside those of the recordings
    // before it) on: the rest of the run goes one recording at a time, so that the disk fills where one
    // conversion alone fills it.
    bool oneAtATime = threads.empty();
    // Converts recording i on this thread into `result`. What an earlier conversion of it left there goes
    // first: its temporaries never take room beside those of the new one.
    auto convertHere = [&](std::optional<FileResult>& result, std::size_t i) {
        result.reset();
        FileJob job = batch.jobs[i];
        job.firstTracl = batch.runTracl;
        batch.progress[i].stop.store(false, std::memory_order_relaxed);
        setDrawing(batch, batch.jobs[i].refusal != Refusal::none ? SIZE_MAX : i);
        const LiveConsole live{[&batch, i](const std::string& text) { tellOnce(batch, i, text); }};
        result = convertGuarded(batch.options, job, ownBuffers.walk, ownBuffers.writer, &batch.progress[i],
                                batch.chained ? &live : nullptr);
        result->live = nullptr;
        setDrawing(batch, SIZE_MAX);
    };
    int lastResult = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::optional<FileResult> result;
        if (oneAtATime) convertHere(result, i);
        if (!result) {
            std::unique_lock lock(batch.mutex);
            // The line of a recording still being converted is drawn again every interval; a recording
            // refused before any reading has none.
            const bool drawn = progressLine.shown && batch.jobs[i].refusal == Refusal::none;
            auto nextDraw = std::chrono::steady_clock::now() + PROGRESS_INTERVAL;
            while (!batch.results[i]) {
                if (!drawn) {
                    batch.resultReady.wait(lock);
                } else if (batch.resultReady.wait_until(lock, nextDraw) == std::cv_status::timeout) {
                    progressLine.draw(batch.jobs[i].name, batch.progress[i], false);
                    nextDraw += PROGRESS_INTERVAL;
                }
            }
            result = std::move(batch.results[i]);
            batch.results[i].reset();
        }
        // A file converted with numbers that the files ahead of it did not end on: one of them wrote another
        // count of traces than its numbering walk counted (a frame that read in one pass and not in the
        // other: a read error that came or went, a recording cut shorter between the two). Its traces must
        // carry the numbers that follow the last committed trace, so it is converted again with them. The
        // workers' temporaries still stand ahead: a full disk met there is that of a recording converted
        // ahead, and is met again alone, below.
        if (result->firstTracl != batch.runTracl) convertHere(result, i);
        // The output that its conversion left in its buffers is written now, while the next recording is
        // being converted.
        finishKeptOutputs(*result);
        if (!oneAtATime && ranOutOfSpace(*result)) {
            stopWorkers(); // the later recordings' temporaries go with their results
            oneAtATime = true;
            convertHere(result, i);
        }
        progressLine.clear();
        Committed outcome = commit(*result, batch.jobs[i], console, !oneAtATime);
        if (outcome.again) {
            stopWorkers(); // the later recordings' temporaries go with their results
            oneAtATime = true;
            convertHere(result, i);
            outcome = commit(*result, batch.jobs[i], console, false);
        }
        if (progressLine.shown && result->ending == FileEnding::converted)
            progressLine.draw(batch.jobs[i].name, batch.progress[i], true, result->damaged);
        {
            // A run that ends here ends before a worker takes the next recording: not even its reading line
            // may show.
            std::lock_guard lock(batch.mutex);
            batch.committed = i + 1;
            batch.told[i] = std::string(); // a committed recording is never converted again
            if (outcome.endsRun) batch.cancelled = true;
            else tellHeld(batch, i + 1);
            batch.workReady.notify_one(); // one more may be converted ahead; stopWorkers wakes them all
        }
        if (outcome.endsRun) {
            stopWorkers();
            stopTicker();
            if (result->ending != FileEnding::noMemory) {
                console.print("End of execution ....\n");
                folderLock = PlatFolderLock{}; // another run need not wait for Return too
                waitForReturn(console);
            }
            return outcome.status;
        }
        batch.runTracl = result->lastTracl;
        lastResult = outcome.status;
        tally.traces += result->traces;
        if (result->ending != FileEnding::converted || !result->inputOpened ||
            (outcome.status == -1 && !result->damaged))
            ++tally.refused;
        else if (result->damaged)
            ++tally.damaged;
        else
            ++tally.converted;
    }
    stopWorkers();
    stopTicker();
    if (progressLine.shown) {
        const double seconds = static_cast<double>(steadyNanoseconds() - progressLine.runStart) / 1e9;
        platPrintf(stderr,
                   "sf11segy : %zu recordings converted, %llu traces written, %zu damaged, %zu refused, "
                   "%.1f s\n",
                   tally.converted, static_cast<unsigned long long>(tally.traces), tally.damaged,
                   tally.refused, seconds);
    }
    return lastResult;
}

} // namespace

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int runConversion(const ConvertOptions& options) {
    // Numbers the traces of the whole run, across files.
    static std::int32_t i_static_Tracl = 0;

    Console console;
    std::vector<std::string> listed;
    PlatError listing = options.inputDir ? platListDirectory(*options.inputDir, listed)
                                         : PlatError{ENOENT, std::strerror(ENOENT)};
    if (listing.code == ENOMEM) {
        console.print(NO_MEMORY_LINE);
        return 1;
    }
    if (listing) {
        std::fflush(stdout);
        platPrintf(stderr, "Unable to open directory: %s\n", listing.reason.c_str());
        waitForReturn(console);
        // A mistyped input directory must not pass for a conversion in a script.
        return -1;
    }

    Batch batch{options, {}, true, i_static_Tracl, nullptr};
    try {
        std::vector<std::string> names;
        for (std::string& name : listed)
            if (smfIsRecordingName(name)) names.push_back(std::move(name));
        std::sort(names.begin(), names.end());

        const std::string& inputDir = *options.inputDir;
        const std::string& outputDir = *options.outputDir;
        const std::string sgySuffix = "_F" + std::to_string(options.beam) + ".sgy";
        std::set<std::string> segyNames;
        for (std::string& name : names) {
            FileJob job;
            // The input path is the directory as typed, one separator and the name (also after a directory
            // text that ends with a separator); a bare drive names the folder its listing showed.
            job.inputPath = !inputDir.empty() && platIsSeparator(inputDir.back())
                                ? inputDir + PLAT_PATH_SEPARATOR + name
                                : platJoinPath(inputDir, name);
            const std::string segyName = name.substr(0, name.size() - 4) + sgySuffix;
            const std::string logName = name + ".log";
            job.segyPath = platJoinPath(outputDir, segyName);
            job.logPath = platJoinPath(outputDir, logName);
            if (!segyNames.insert(platNameKey(job.segyPath)).second)
                job.refusal = Refusal::nameTaken;
            else if (platIsReservedName(logName) || platIsReservedName(segyName)) {
                job.refusal = Refusal::deviceName;
                job.deviceOutput = platIsReservedName(logName) ? job.logPath : job.segyPath;
            }
            job.name = std::move(name);
            batch.jobs.push_back(std::move(job));
        }
    } catch (const std::bad_alloc&) {
        console.print(NO_MEMORY_LINE);
        return 1;
    }

    // Two runs into one output folder take turns; what killed runs left there goes before this one writes.
    PlatFolderLock folderLock;
    bool waited = false;
    platLockFolder(*options.outputDir, folderLock, waited, [&] {
        if (platStderrIsTerminal())
            platPrintf(stderr, "sf11segy : waiting for another run into %s\n",
                       smfPrintable(*options.outputDir).c_str());
    });
    std::vector<std::string> outputNames;
    for (const FileJob& job : batch.jobs)
        for (const std::string* path : {&job.segyPath, &job.logPath})
            outputNames.push_back(path->substr(path->size() - nameLength(*path)));
    platRemoveStaleTemporaries(*options.outputDir, outputNames);

    const int status = convertAll(batch, console, folderLock);
    i_static_Tracl = batch.runTracl;
    if (console.failed) {
        platPrintf(stderr, "sf11segy : the console cannot be written : %s\n", std::strerror(console.error));
        return -1;
    }
    return status;
}
