#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stream buffers: the input's holds a whole frame of five beams, the outputs' many traces.
constexpr std::size_t INPUT_BUFFER_BYTES = 64 * 1024;
constexpr std::size_t OUTPUT_BUFFER_BYTES = 256 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Keeps a console window open until the user has read the message.
void waitForReturn() {
    std::printf("attente return...\n");
    std::fflush(stdout);
    std::getchar();
}

bool hasSbpExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    static constexpr char sbp[] = ".sbp";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = name[dot + i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != sbp[i]) return false;
    }
    return true;
}

// An output file and the first write error met on it. A full disk or an I/O error shows in the stream's error
// flag, which is looked at after every write so that errno still tells the reason.
struct Output {
    FilePtr file;
    std::string path;
    int error = 0;

    bool open(const std::string& filePath, const char* mode, std::vector<char>& buffer) {
        path = filePath;
        file.reset(std::fopen(path.c_str(), mode));
        if (file) std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
        return file != nullptr;
    }
    void check() {
        if (error == 0 && std::ferror(file.get())) error = errno != 0 ? errno : EIO;
    }
    // Closes the file; false when any write or the close failed.
    bool close() {
        if (!file) return error == 0;
        if (std::fflush(file.get()) != 0 && error == 0) error = errno;
        check();
        if (std::fclose(file.release()) != 0 && error == 0) error = errno;
        return error == 0;
    }
};

// Opens a recording for reading. Only a regular file is a recording: a directory, a FIFO or a device named
// *.sbp is an input that cannot be opened (and a FIFO is opened without waiting for a writer).
FilePtr openInput(const std::string& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    FilePtr input;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) input.reset(fdopen(fd, "rb"));
    if (!input) {
        ::close(fd);
        return nullptr;
    }
    std::setvbuf(input.get(), buffer.data(), _IOFBF, buffer.size());
    // The frames are read front to back: with the hint, the kernel reads ahead in large steps and does not
    // look for missing pages at every read of a file that is already in the page cache.
    posix_fadvise(fileno(input.get()), 0, 0, POSIX_FADV_SEQUENTIAL);
    return input;
}

// The names of the directory's ".sbp" files, in byte-wise order. False when a name cannot be stored.
bool listRecordings(DIR* dir, std::vector<std::string>& names) {
    try {
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (hasSbpExtension(name)) names.push_back(std::move(name));
        }
        std::sort(names.begin(), names.end());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

struct Run {
    const ConvertOptions& options;
    std::string sgySuffix;
    std::string outputSeparator;
    std::int32_t& tracl;
    std::vector<char> inputBuffer = std::vector<char>(INPUT_BUFFER_BYTES);
    std::vector<char> sgyBuffer = std::vector<char>(OUTPUT_BUFFER_BYTES);
    std::vector<char> logBuffer = std::vector<char>(OUTPUT_BUFFER_BYTES);
    std::set<std::string> segyPaths{}; // written so far in this run
    std::vector<std::uint8_t> frameBuffer{};
    std::vector<std::uint32_t> samples{};
    SmfSbpTrame record{};
    SegyTrace trace{};
};

// Trace numbers are 32-bit fields: past the largest, the count wraps as the field does instead of
// overflowing.
std::int32_t nextTraceNumber(std::int32_t number) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
}

// What the conversion of one file leaves: the last frame result, or the end of the run with status -1.
struct FileOutcome {
    int lastResult;
    bool endsRun;
};

FileOutcome endOfExecution() {
    std::printf("End of execution ....\n");
    waitForReturn();
    return {-1, true};
}

// A write that failed leaves no output that looks complete: both files of the name are removed.
FileOutcome writeFailed(const Output& failed, Output& sgy, Output& log) {
    std::printf("Unable to write : %s : %s\n", failed.path.c_str(), std::strerror(failed.error));
    sgy.close();
    log.close();
    std::remove(sgy.path.c_str());
    std::remove(log.path.c_str());
    return endOfExecution();
}

FileOutcome convertFile(Run& run, const std::string& name) {
    const ConvertOptions& options = run.options;
    const std::string inputPath = *options.inputDir + "/" + name;
    FilePtr input = openInput(inputPath, run.inputBuffer);
    std::printf("Reading File : %s ... \n", inputPath.c_str());

    // Names that differ only in the case of their extension (a.sbp, a.SBP) share one SEG-Y name: the later
    // one must not replace the traces of the earlier.
    const std::string outputStem = *options.outputDir + run.outputSeparator;
    const std::string segyPath = outputStem + name.substr(0, name.size() - 4) + run.sgySuffix;
    if (!run.segyPaths.insert(segyPath).second) {
        std::printf("ConvertFile : %s not converted : %s already holds another recording\n",
                    inputPath.c_str(), segyPath.c_str());
        return {-1, false};
    }

    DelayWindow window;
    std::uint16_t traceLength = options.nbPoints;
    if (options.padding) {
        window = prescanDelays(input.get(), options.nbPoints, run.frameBuffer);
        traceLength = static_cast<std::uint16_t>(options.nbPoints + window.nbPadPoints);
    }

    Output sgy, log;
    if (!sgy.open(segyPath, "wb", run.sgyBuffer)) {
        std::printf("Unable to open : %s\n", sgy.path.c_str());
        return endOfExecution();
    }
    if (!log.open(outputStem + name + ".log", "w", run.logBuffer)) {
        std::printf("Unable to open : %s\n", log.path.c_str());
        sgy.close();
        std::remove(sgy.path.c_str());
        return endOfExecution();
    }

    segCreateReel(sgy.file.get(), inputPath);
    segCreateBinHeader(sgy.file.get(), traceLength, options.formatCode,
                       static_cast<std::int16_t>(options.intelOrder));
    sgy.check();
    if (sgy.error != 0) return writeFailed(sgy, sgy, log);

    std::int32_t trameCounter = 0;
    std::int64_t trameOffset = 0;
    int lastResult = 1;
    bool shortFrameReported = false;
    run.samples.resize(traceLength);
    while (input && lastResult == 1) {
        lastResult = readSmfTrame(input.get(), &run.record, SMF_TRAME_SBP, &trameOffset, run.frameBuffer);
        if (lastResult == 1) {
            trameCounter = nextTraceNumber(trameCounter);
            run.tracl = nextTraceNumber(run.tracl);
            const std::size_t missing = assembleTrace(run.record, options, window, traceLength, trameCounter,
                                                      run.tracl, run.trace, run.samples);
            if (missing != 0 && !shortFrameReported) {
                std::printf("AssembleTrace : frame %d of %s holds %zu samples, too few for beam %d : missing "
                            "samples written as 0.0\n",
                            run.record.trameNumber, inputPath.c_str(), run.record.sbpSample.size(),
                            options.beam);
                shortFrameReported = true;
            }
            segWriteRecord(&run.trace, traceLength, sgy.file.get());
            sgy.check();
            writeLogLine(log.file.get(), run.record, trameCounter, run.tracl);
            log.check();
        }
        smfRelease(&run.record);
        if (sgy.error != 0) return writeFailed(sgy, sgy, log);
        if (log.error != 0) return writeFailed(log, sgy, log);
    }

    input.reset();
    if (!sgy.close()) return writeFailed(sgy, sgy, log);
    if (!log.close()) return writeFailed(log, sgy, log);
    return {lastResult, false};
}

} // namespace

int runConversion(const ConvertOptions& options) {
    // Numbers the traces of the whole run, across files.
    static std::int32_t i_static_Tracl = 0;

    Run run{options, "_F" + std::to_string(options.beam) + ".sgy", "", i_static_Tracl};

    std::unique_ptr<DIR, DirCloser> dir;
    if (options.inputDir)
        dir.reset(opendir(options.inputDir->c_str()));
    else
        errno = ENOENT;
    if (!dir) {
        std::perror("Unable to open directory");
        waitForReturn();
        return 0;
    }
    const std::string& outputDir = *options.outputDir;
    if (outputDir.empty() || outputDir.back() != '/') run.outputSeparator.push_back('/');

    std::vector<std::string> names;
    if (!listRecordings(dir.get(), names)) {
        std::printf(" Memory allocation failed. Program terminated.\n");
        return 1;
    }
    dir.reset();

    int lastResult = 0;
    for (const std::string& name : names) {
        const FileOutcome outcome = convertFile(run, name);
        if (outcome.endsRun) return outcome.lastResult;
        lastResult = outcome.lastResult;
    }
    return lastResult;
}
