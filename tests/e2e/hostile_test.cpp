// The converter in hostile surroundings: links and FIFOs at output names, standard streams closed or failing,
// signals mid-file, two runs into one directory, read errors, too little memory, a file size limit, files
// converted in parallel and names that would split console lines. Every row checks that the recordings keep
// their bytes, that every output is whole or absent (no temporary file left), the exit status and the
// console.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace {

using namespace e2e;
using fixture::Bytes;
using fixture::SbpFrame;
using namespace std::chrono_literals;

// What a temporary output carries in its name until it is renamed into place.
constexpr std::string_view kTemporaryMark = ".sf11segy-part-";
constexpr const char* kStrace = "/usr/bin/strace";

using fixture::kAddressSanitizer;

// Peak resident memory allowed to the converter; a sanitized build carries its shadow memory and quarantine.
constexpr long kPeakRssKiB = kAddressSanitizer ? 256 * 1024 : 24 * 1024;

// ---- Running a program in a chosen surrounding ----

enum class Stdout { captured, closed, full, pipe };

struct Launch {
    explicit Launch(std::vector<std::string> arguments) : argv(std::move(arguments)) {}
    std::vector<std::string> argv;
    bool stdinClosed = false;
    Stdout out = Stdout::captured;
    bool stderrClosed = false;
    std::optional<rlim_t> addressSpace; // RLIMIT_AS, bytes
    std::optional<rlim_t> fileSize;     // RLIMIT_FSIZE, bytes
    int pipeBytes = 0;                  // the capacity of a standard output pipe, when not the default
    std::vector<std::string> env{};     // NAME=VALUE entries replacing or joining the environment
};

// A program started and not yet waited for; killed when the test ends before waiting for it.
struct Child {
    pid_t pid = -1;
    int pipeRead = -1; // the reading end of a standard output pipe
    std::unique_ptr<fixture::TempDir> capture = std::make_unique<fixture::TempDir>();

    Child() = default;
    Child(Child&& other) noexcept
        : pid(std::exchange(other.pid, -1)), pipeRead(std::exchange(other.pipeRead, -1)),
          capture(std::move(other.capture)) {}
    Child& operator=(Child&&) = delete;
    ~Child() {
        if (pipeRead >= 0) ::close(pipeRead);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Ended {
    bool exited = false;
    int status = -1; // exit status, when it exited
    int signal = 0;  // the signal that ended it, when it did not
    bool timedOut = false;
    std::string out;
    std::string err;
};

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string key = change.substr(0, change.find('=') + 1);
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(key); });
        env.push_back(change);
    }
    return env;
}

Child start(const Launch& launch) {
    Child child;
    const std::string outPath = (child.capture->path() / "out").string();
    const std::string errPath = (child.capture->path() / "err").string();
    std::vector<std::string> envStrings = environmentWith(launch.env);
    std::vector<char*> args, env;
    for (const std::string& arg : launch.argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    for (std::string& entry : envStrings)
        env.push_back(entry.data());
    env.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (launch.out == Stdout::pipe) {
        if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        if (launch.pipeBytes > 0 && ::fcntl(pipeEnds[0], F_SETPIPE_SZ, launch.pipeBytes) < launch.pipeBytes)
            throw std::runtime_error("F_SETPIPE_SZ failed");
    }

    child.pid = ::fork();
    if (child.pid < 0) throw std::runtime_error("fork failed");
    if (child.pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = -1;
        switch (launch.out) {
        case Stdout::captured:
        case Stdout::closed:
            out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case Stdout::full:
            out = ::open("/dev/full", O_WRONLY);
            break;
        case Stdout::pipe:
            out = pipeEnds[1];
            break;
        }
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::close_range(3, ~0u, 0);
        if (launch.stdinClosed) ::close(0);
        if (launch.out == Stdout::closed) ::close(1);
        if (launch.stderrClosed) ::close(2);
        if (launch.addressSpace) {
            const rlimit limit{*launch.addressSpace, *launch.addressSpace};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (launch.fileSize) {
            const rlimit limit{*launch.fileSize, *launch.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The signals as an interactive shell leaves them, also when the suite itself runs in the background
        // (which ignores SIGINT) or under a runner that ignores SIGPIPE.
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            ::signal(signalNumber, SIG_DFL);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    if (launch.out == Stdout::pipe) {
        ::close(pipeEnds[1]);
        child.pipeRead = pipeEnds[0];
    }
    return child;
}

Ended finish(Child& child, std::chrono::seconds timeout = 60s) {
    Ended ended;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        if (done < 0) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            ended.timedOut = true;
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    child.pid = -1;
    if (child.pipeRead >= 0) ::close(child.pipeRead);
    child.pipeRead = -1;
    ended.exited = WIFEXITED(status);
    ended.status = ended.exited ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    ended.out = fixture::readText(child.capture->path() / "out");
    ended.err = fixture::readText(child.capture->path() / "err");
    return ended;
}

Ended run(const Launch& launch, std::chrono::seconds timeout = 60s) {
    Child child = start(launch);
    return finish(child, timeout);
}

std::string describe(const Ended& e) {
    std::string text = e.timedOut ? "timed out; " : "";
    text += e.exited ? "exit status " + std::to_string(e.status) : "signal " + std::to_string(e.signal);
    return text + "\nstdout:\n" + e.out + "\nstderr:\n" + e.err;
}

// The entries of a directory that may vanish while it is read (a process's under /proc); never throws.
std::vector<fs::path> entriesOf(const fs::path& dir) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    return entries;
}

// The converter that strace (process `tracer`) started, once it runs.
pid_t converterUnder(pid_t tracer) {
    return fixture::childRunning(tracer, SF11SEGY_EXE);
}

bool waitFor(const std::function<bool()>& ready, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Why strace cannot serve here, or nullptr.
const char* straceMissing() {
    static const char* const reason = []() -> const char* {
        if (!fs::exists(kStrace)) return "strace is not installed (Debian package strace)";
        const Ended probe = run(Launch({kStrace, "-qq", "-o", "/dev/null", "/bin/true"}));
        if (!probe.exited || probe.status != 0)
            return "strace cannot trace a child process here (ptrace refused)";
        return nullptr;
    }();
    return reason;
}

// strace with `options`, following forks, running `program`.
Launch underStrace(const std::vector<std::string>& options, const std::vector<std::string>& program) {
    std::vector<std::string> argv{kStrace, "-f", "-qq"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), program.begin(), program.end());
    Launch launch(std::move(argv));
    // LeakSanitizer stops the process's threads with ptrace at exit, which a process under strace refuses.
    if (kAddressSanitizer) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        launch.env = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                      "detect_leaks=0"};
    }
    return launch;
}

// The calls of a strace output file (-f, -o: each line begins with the thread's id, padded with blanks to
// the width of the longest), as (thread, line), each line beginning with one blank: " write(...". A call that
// another thread's interrupts is told on two lines, "name(... <unfinished ...>" and "<... name resumed>
// ...", the result on the second.
std::vector<std::pair<long, std::string>> tracedCalls(const fs::path& trace) {
    std::vector<std::pair<long, std::string>> calls;
    for (const std::string& line : linesOf(fixture::readText(trace))) {
        char* end = nullptr;
        const long thread = std::strtol(line.c_str(), &end, 10);
        if (end == line.c_str()) continue;
        const std::size_t call = line.find_first_not_of(' ', static_cast<std::size_t>(end - line.c_str()));
        if (call == std::string::npos) continue;
        std::string text(1, ' '); // appended: g++ 12 warns wrongly of " " + string in a Release build
        text.append(line, call);
        calls.emplace_back(thread, std::move(text));
    }
    return calls;
}

// The thread that strace saw start the converter: its main thread, whose id is the process's.
long mainThreadOf(const std::vector<std::pair<long, std::string>>& calls) {
    for (const auto& [thread, call] : calls)
        if (call.find("execve(") != std::string::npos) return thread;
    return -1;
}

// The threads that `parent` started (traced with clone and clone3): the result of each of its clone calls.
std::set<long> threadsStartedBy(const std::vector<std::pair<long, std::string>>& calls, long parent) {
    std::set<long> started;
    for (const auto& [thread, call] : calls) {
        const std::size_t result = call.rfind(") = ");
        if (thread != parent || call.find("clone") == std::string::npos || result == std::string::npos)
            continue;
        const long child = std::atol(call.c_str() + result + 4);
        if (child > 0) started.insert(child);
    }
    return started;
}

// strace options that hold every write for `micros` microseconds once done, so that a run is seen at work.
std::vector<std::string> writesHeld(int micros) {
    return {"-o", "/dev/null",
            "-e", "trace=write,pwrite64,writev,pwritev",
            "-e", "inject=write,pwrite64,writev,pwritev:delay_exit=" + std::to_string(micros)};
}

// ---- Files and their states ----

std::uint64_t fnv1a(std::uint64_t hash, const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
    return hash;
}

// What a file is: its size, allocated blocks, modification time and a hash of its bytes (of its first and
// last MiB beyond 64 MiB: sparse recordings of several GiB).
struct Fingerprint {
    std::int64_t size = -1;
    std::int64_t blocks = 0;
    std::int64_t mtimeNs = 0;
    std::uint64_t hash = 0;
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprintOf(const fs::path& path) {
    Fingerprint f;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return f;
    f.size = st.st_size;
    f.blocks = st.st_blocks;
    f.mtimeNs = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    f.hash = 0xcbf29ce484222325ull;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    auto hashRange = [&](std::int64_t from, std::int64_t to) {
        in.seekg(from);
        for (std::int64_t at = from; at < to;) {
            const auto n = static_cast<std::streamsize>(std::min<std::int64_t>(to - at, 1 << 20));
            in.read(chunk.data(), n);
            f.hash = fnv1a(f.hash, chunk.data(), static_cast<std::size_t>(in.gcount()));
            if (in.gcount() != n) break;
            at += n;
        }
    };
    if (f.size <= (std::int64_t{64} << 20)) {
        hashRange(0, f.size);
    } else {
        hashRange(0, 1 << 20);
        hashRange(f.size - (1 << 20), f.size);
    }
    return f;
}

// A directory as it stands: each name with its bytes, or the target of the link it is.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const std::string& name : listDir(dir)) {
        const fs::path path = dir / name;
        if (fs::is_symlink(path))
            tree[name] = "link to " + fs::read_symlink(path).string();
        else if (fs::is_regular_file(path))
            tree[name] = fixture::readText(path);
        else
            tree[name] = "not a regular file";
    }
    return tree;
}

// A SEG-Y file of this converter: the two headers and whole traces, each stating the binary header's length.
::testing::AssertionResult isWholeSegy(const fs::path& path) {
    const Bytes bytes = fixture::readFile(path);
    if (bytes.size() < kHeaders)
        return ::testing::AssertionFailure()
               << path << ": " << bytes.size() << " bytes, less than the headers";
    const int littleFormat = bytes[3224] | bytes[3225] << 8;
    const bool big = littleFormat != 1 && littleFormat != 5;
    const SegyFile file(path, big);
    if (file.formatCode() != 1 && file.formatCode() != 5)
        return ::testing::AssertionFailure() << path << ": format code " << file.formatCode();
    if ((bytes.size() - kHeaders) % file.traceBytes() != 0)
        return ::testing::AssertionFailure()
               << path << ": " << bytes.size() << " bytes is no whole number of " << file.traceBytes()
               << "-byte traces";
    for (std::size_t t = 0; t < file.traceCount(); ++t)
        if (file.u16(t, 115) != file.samplesPerTrace())
            return ::testing::AssertionFailure()
                   << path << ": trace " << t << " states ns " << file.u16(t, 115);
    return ::testing::AssertionSuccess();
}

std::vector<SbpFrame> smallFrames(std::size_t count, std::int32_t firstNumber = 1) {
    std::vector<SbpFrame> frames(count);
    for (std::size_t i = 0; i < count; ++i) {
        frames[i].trameNumber = firstNumber + static_cast<std::int32_t>(i);
        frames[i].timeMs += 500 * static_cast<std::uint32_t>(i);
        frames[i].sampleDim1 = 64;
        frames[i].sampleDim2 = 1;
    }
    return frames;
}

// Frames of one beam of 2048 samples, about 8 KiB each.
std::vector<SbpFrame> beamFrames(std::size_t count, std::int32_t firstNumber = 1) {
    std::vector<SbpFrame> frames = smallFrames(count, firstNumber);
    for (SbpFrame& frame : frames)
        frame.sampleDim1 = 2048;
    return frames;
}

// Beam 1, 64 samples per trace: small traces of small frames.
const std::vector<std::string> kSmallOptions{"-f", "1", "-s", "20"};

// ---- One row's surroundings ----

struct Scene {
    fixture::TempDir root;
    fs::path in = root / "in";
    fs::path out = root / "out";
    fs::path ref = root / "ref";
    fs::path refInput = in; // what the clean reference run converts
    std::vector<std::string> options = kSmallOptions;
    std::vector<fs::path> watched{}; // besides the recordings: files that links at output names point to
    std::map<fs::path, Fingerprint> before{};

    Scene() {
        fs::create_directory(in);
        fs::create_directory(out);
        fs::create_directory(ref);
    }

    std::vector<std::string> argv(const fs::path& outDir, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> a{SF11SEGY_EXE, "-di", in.string(), "-do", outDir.string()};
        a.insert(a.end(), options.begin(), options.end());
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    Launch launch(const std::vector<std::string>& extra = {}) const { return Launch(argv(out, extra)); }

    // Records the recordings and the watched files, then converts refInput into ref in a clean surrounding.
    void prepare() {
        for (const std::string& name : listDir(in))
            if (fs::is_regular_file(fs::symlink_status(in / name))) watched.push_back(in / name);
        for (const fs::path& path : watched)
            before[path] = fingerprintOf(path);
        std::vector<std::string> a{SF11SEGY_EXE, "-di", refInput.string(), "-do", ref.string()};
        a.insert(a.end(), options.begin(), options.end());
        run(Launch(a));
    }

    bool isWatched(const fs::path& path) const {
        std::error_code ec;
        return std::any_of(watched.begin(), watched.end(),
                           [&](const fs::path& w) { return fs::equivalent(w, path, ec); });
    }

    void expectWatchedUnchanged() const {
        for (const auto& [path, fingerprint] : before)
            EXPECT_EQ(fingerprintOf(path), fingerprint) << path << " was modified";
    }

    // No temporary file is left, and every regular SEG-Y file and log is whole.
    void expectOutputsWholeOrAbsent(const fs::path& dir) const {
        for (const std::string& name : listDir(dir)) {
            const fs::path path = dir / name;
            EXPECT_EQ(name.find(kTemporaryMark), std::string::npos) << "temporary file left: " << path;
            if (!fs::is_regular_file(fs::symlink_status(path)) || isWatched(path)) continue;
            if (name.ends_with(".sgy")) {
                EXPECT_TRUE(isWholeSegy(path));
            }
            if (name.ends_with(".log")) {
                const std::string log = fixture::readText(path);
                EXPECT_TRUE(log.empty() || log.back() == '\n') << path << " ends inside a line";
            }
        }
    }

    // out/name is a regular file holding what the clean run wrote.
    void expectAsReference(const std::string& name, const fs::path& dir) const {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name)))
            << dir / name << " is no regular file";
        ASSERT_TRUE(fs::exists(ref / name)) << "the clean run wrote no " << name;
        EXPECT_TRUE(fixture::readFile(dir / name) == fixture::readFile(ref / name))
            << dir / name << " differs from the clean run's";
    }
    void expectAsReference(const std::string& name) const { expectAsReference(name, out); }
    void expectAllAsReference(const fs::path& dir) const {
        for (const std::string& name : listDir(ref))
            expectAsReference(name, dir);
    }
    void expectAllAsReference() const { expectAllAsReference(out); }
};

void expectAbsent(const fs::path& path) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " exists";
}

void writeNamed(const Scene& s, const std::vector<std::string>& names, std::size_t frames) {
    std::int32_t number = 1;
    for (const std::string& name : names) {
        writeRecording(s.in / name, smallFrames(frames, number));
        number += static_cast<std::int32_t>(frames);
    }
}

// "r0.sbp" and the like. Appended piece by piece: g++ 12 warns of overlapping copies, wrongly, in a Release
// build of the literal + string + literal form.
std::string numberedName(char letter, int number) {
    std::string name(1, letter);
    name += std::to_string(number);
    name += ".sbp";
    return name;
}

std::string sgyOf(const std::string& stem) {
    return stem + "_F1.sgy";
}

// ---- Rows ----

struct Row {
    const char* name;
    void (*setup)(Scene&);
    void (*act)(Scene&); // runs the converter in its surrounding; checks status, console and outputs
};

// Links at output names: the recording a link reaches is never written through; an output name that is the
// recording itself is refused with one line naming both, and the run goes on.

void setupSymlinkAtSegyToItsRecording(Scene& s) {
    writeNamed(s, {"p1.sbp", "p2.sbp"}, 3);
    fs::create_symlink("../in/p2.sbp", s.out / sgyOf("p2"));
}
void actSymlinkAtSegyToItsRecording(Scene& s) {
    const Ended r = run(s.launch());
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{readingLine(s.in / "p1.sbp"), readingLine(s.in / "p2.sbp"),
                                        "ConvertFile : " + (s.out / sgyOf("p2")).string() +
                                            " not written : it is the recording " +
                                            (s.in / "p2.sbp").string() + " itself"}));
    s.expectAsReference(sgyOf("p1"));
    s.expectAsReference("p1.sbp.log");
    EXPECT_EQ(fs::read_symlink(s.out / sgyOf("p2")), "../in/p2.sbp");
    expectAbsent(s.out / "p2.sbp.log");
}

void setupSymlinkAtLogToItsRecording(Scene& s) {
    writeNamed(s, {"p1.sbp", "p2.sbp"}, 3);
    fs::create_symlink(s.in / "p1.sbp", s.out / "p1.sbp.log");
}
void actSymlinkAtLogToItsRecording(Scene& s) {
    const Ended r = run(s.launch());
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{readingLine(s.in / "p1.sbp"),
                                                        "ConvertFile : " + (s.out / "p1.sbp.log").string() +
                                                            " not written : it is the recording " +
                                                            (s.in / "p1.sbp").string() + " itself",
                                                        readingLine(s.in / "p2.sbp")}));
    EXPECT_EQ(fs::read_symlink(s.out / "p1.sbp.log"), s.in / "p1.sbp");
    // The SEG-Y file of a refused recording is not required; if it is there, it is whole.
    if (fs::exists(s.out / sgyOf("p1"))) s.expectAsReference(sgyOf("p1"));
    s.expectAsReference(sgyOf("p2"));
    s.expectAsReference("p2.sbp.log");
}

void setupHardLinkWithInputAsOutput(Scene& s) {
    writeNamed(s, {"a.sbp", "b.sbp"}, 3);
    fs::create_hard_link(s.in / "a.sbp", s.in / sgyOf("a"));
}
void actHardLinkWithInputAsOutput(Scene& s) {
    const Ended r = run(Launch(s.argv(s.in)));
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{readingLine(s.in / "a.sbp"),
                                                        "ConvertFile : " + (s.in / sgyOf("a")).string() +
                                                            " not written : it is the recording " +
                                                            (s.in / "a.sbp").string() + " itself",
                                                        readingLine(s.in / "b.sbp")}));
    EXPECT_TRUE(fs::equivalent(s.in / "a.sbp", s.in / sgyOf("a")));
    if (fs::exists(s.in / "a.sbp.log")) s.expectAsReference("a.sbp.log", s.in);
    s.expectAsReference(sgyOf("b"), s.in);
    s.expectAsReference("b.sbp.log", s.in);
    s.expectOutputsWholeOrAbsent(s.in);
}

void setupSymlinkAtSegyToOtherFile(Scene& s) {
    writeNamed(s, {"a.sbp"}, 3);
    fs::create_directory(s.root / "notes");
    fixture::writeFile(s.root / "notes" / "cruise.txt", Bytes(5000, 'n'));
    s.watched.push_back(s.root / "notes" / "cruise.txt");
    fs::create_symlink("../notes/cruise.txt", s.out / sgyOf("a"));
}
void actLinkReplaced(Scene& s) {
    const Ended r = run(s.launch());
    EXPECT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> reading;
    for (const std::string& name : listDir(s.in))
        if (name.ends_with(".sbp")) reading.push_back(readingLine(s.in / name));
    EXPECT_EQ(linesOf(r.out), reading);
    s.expectAllAsReference();
}

void setupHardLinkAtSegyToAnotherRecording(Scene& s) {
    writeNamed(s, {"a.sbp", "b.sbp"}, 3);
    fs::create_hard_link(s.in / "b.sbp", s.out / sgyOf("a"));
}

// A FIFO at an output name is replaced like any other name, never opened and waited on.
void setupFifoAtSegy(Scene& s) {
    writeNamed(s, {"a.sbp", "b.sbp"}, 3);
    ASSERT_EQ(::mkfifo((s.out / sgyOf("a")).c_str(), 0644), 0);
}
void setupFifoAtLog(Scene& s) {
    writeNamed(s, {"a.sbp", "b.sbp"}, 3);
    ASSERT_EQ(::mkfifo((s.out / "b.sbp.log").c_str(), 0644), 0);
}
void actFifo(Scene& s) {
    const Ended r = run(s.launch(), 10s);
    ASSERT_FALSE(r.timedOut) << "the converter waited on a FIFO";
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{readingLine(s.in / "a.sbp"), readingLine(s.in / "b.sbp")}));
    s.expectAllAsReference();
}

// Closed standard streams (a run from cron): no output file gets descriptor 0, 1 or 2, so no console line
// lands inside one.
void setupFourRecordings(Scene& s) {
    writeNamed(s, {"a.sbp", "b.sbp", "c.sbp", "d.sbp"}, 3);
}
// Many recordings, each cut short in its last frame: console lines while outputs are open, more than a stdio
// buffer holds.
void setupManyDamaged(Scene& s) {
    for (int i = 0; i < 60; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "%02d_%s.sbp", i, std::string(90, 'd').c_str());
        writeRecording(s.in / name, smallFrames(2, 10 * i));
        Bytes cut = fixture::readFile(s.in / name);
        cut.resize(cut.size() - 10);
        fixture::writeFile(s.in / name, cut);
    }
}
// Once the converter has created its first output, the standard streams that were closed are the null device
// (not closed, not an output). Every write is held for 60 ms, so that the converter is seen at work.
void expectClosedStreamsOnNull(const Scene& s, const Launch& closed) {
    if (const char* reason = straceMissing()) {
        std::printf("descriptors not inspected: %s\n", reason);
        return;
    }
    const fs::path in = s.root / "probe-in", out = s.root / "probe-out";
    fs::create_directory(in);
    fs::create_directory(out);
    writeRecording(in / "a.sbp", beamFrames(3));
    writeRecording(in / "b.sbp", beamFrames(3, 10));
    Launch launch =
        underStrace(writesHeld(60000), {SF11SEGY_EXE, "-di", in.string(), "-do", out.string(), "-f", "1"});
    launch.stdinClosed = closed.stdinClosed;
    launch.out = closed.out;
    launch.stderrClosed = closed.stderrClosed;
    Child child = start(launch);
    pid_t converter = -1;
    std::map<int, fs::path> streams;
    const bool seen = waitFor(
        [&] {
            if (converter < 0) converter = converterUnder(child.pid);
            if (converter < 0 || listDir(out).empty()) return false;
            const std::string fds = "/proc/" + std::to_string(converter) + "/fd/";
            for (int fd = 0; fd <= 2; ++fd) {
                std::error_code ec;
                streams[fd] = fs::read_symlink(fds + std::to_string(fd), ec);
            }
            // Read while the process lives: its descriptor table is still there.
            return !entriesOf(fds).empty();
        },
        30s);
    const Ended r = finish(child);
    ASSERT_TRUE(seen) << "the converter was never seen at work\n" << describe(r);
    for (const auto& [fd, wasClosed] : std::map<int, bool>{
             {0, closed.stdinClosed}, {1, closed.out == Stdout::closed}, {2, closed.stderrClosed}})
        if (wasClosed) {
            EXPECT_EQ(streams[fd], "/dev/null") << "standard descriptor " << fd << " (empty: closed)";
        }
    EXPECT_EQ(r.status, 0) << describe(r);
}
void actStdinStdoutClosed(Scene& s) {
    Launch launch = s.launch();
    launch.stdinClosed = true;
    launch.out = Stdout::closed;
    const Ended r = run(launch);
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listDir(s.out), listDir(s.ref));
    s.expectAllAsReference();
    expectClosedStreamsOnNull(s, launch);
}
void actAllStreamsClosed(Scene& s) {
    Launch launch = s.launch();
    launch.stdinClosed = true;
    launch.out = Stdout::closed;
    launch.stderrClosed = true;
    const Ended r = run(launch);
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_EQ(listDir(s.out), listDir(s.ref));
    s.expectAllAsReference();
    expectClosedStreamsOnNull(s, launch);
}

// A console that cannot be written: the run goes on, its outputs are whole, the failure is told on standard
// error and the status is 255; a closed pipe never kills the run.
void expectConsoleFailure(const Scene& s, const Ended& r, int error) {
    EXPECT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_NE(r.err.find(std::strerror(error)), std::string::npos) << describe(r);
    EXPECT_EQ(linesOf(r.err).size(), 1u) << describe(r);
    EXPECT_EQ(listDir(s.out), listDir(s.ref));
    s.expectAllAsReference();
}
// cppcheck-suppress constParameter ; an act of kRows, whose type takes a Scene&
void actStdoutOnFullDevice(Scene& s) {
    Launch launch = s.launch();
    launch.out = Stdout::full;
    expectConsoleFailure(s, run(launch), ENOSPC);
}
// cppcheck-suppress constParameter ; an act of kRows, whose type takes a Scene&
void actStdoutPipeClosedAtOnce(Scene& s) {
    Launch launch = s.launch();
    launch.out = Stdout::pipe;
    Child child = start(launch);
    ::close(child.pipeRead); // `sf11segy ... | true`
    child.pipeRead = -1;
    expectConsoleFailure(s, finish(child), EPIPE);
}

// `sf11segy ... | head -c1`: more console bytes than the pipe holds, so that a write after the reader went
// must fail.
void setupManyLongNames(Scene& s) {
    for (int i = 0; i < 60; ++i) {
        char name[128];
        std::snprintf(name, sizeof name, "%02d_%s.sbp", i, std::string(90, 'p').c_str());
        writeRecording(s.in / name, smallFrames(1, i));
    }
}
void actStdoutPipeReadOneByte(Scene& s) {
    Launch launch = s.launch();
    launch.out = Stdout::pipe;
    launch.pipeBytes = 4096;
    Child child = start(launch);
    char first = 0;
    EXPECT_EQ(::read(child.pipeRead, &first, 1), 1);
    ::close(child.pipeRead);
    child.pipeRead = -1;
    EXPECT_EQ(first, 'R');
    expectConsoleFailure(s, finish(child), EPIPE);
}

// Signals mid-file: the recording being converted leaves no final name half-written, and the outputs of an
// earlier run under its names stay as they were.
void setupSignalMidFile(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", beamFrames(400, 10));
    // An earlier run left outputs under b's names.
    const fs::path earlier = s.root / "earlier";
    fs::create_directory(earlier);
    writeRecording(earlier / "b.sbp", beamFrames(2, 900));
    const Ended r = run(Launch({SF11SEGY_EXE, "-di", earlier.string(), "-do", s.out.string(), "-f", "1"}));
    ASSERT_EQ(r.status, 0) << describe(r);
    fs::copy_file(s.out / sgyOf("b"), s.root / "earlier.sgy");
    fs::copy_file(s.out / "b.sbp.log", s.root / "earlier.log");
}
void actSignalMidFile(Scene& s, int signal) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    // Every write is held for 100 ms once done, so that the signal comes while b's SEG-Y file is being
    // written.
    Child child = start(underStrace(writesHeld(100000), s.argv(s.out)));
    pid_t converterPid = -1;
    const bool midFile = waitFor(
        [&] {
            if (converterPid < 0) converterPid = converterUnder(child.pid);
            if (converterPid < 0 || !fs::exists(s.out / "a.sbp.log")) return false;
            for (const std::string& name : listDir(s.out)) {
                std::error_code ec;
                if (name.starts_with(sgyOf("b")) && name.find(kTemporaryMark) != std::string::npos &&
                    fs::file_size(s.out / name, ec) > 0 && !ec)
                    return true;
            }
            return false;
        },
        30s);
    if (converterPid > 0) ::kill(converterPid, signal);
    const Ended r = finish(child);
    ASSERT_TRUE(midFile) << "b's temporary SEG-Y file never held bytes\n" << describe(r);
    EXPECT_FALSE(r.exited) << describe(r);
    EXPECT_EQ(r.signal, signal) << describe(r);
    s.expectAsReference(sgyOf("a"));
    s.expectAsReference("a.sbp.log");
    EXPECT_TRUE(fixture::readFile(s.out / sgyOf("b")) == fixture::readFile(s.root / "earlier.sgy"))
        << "b's SEG-Y file of the earlier run was replaced";
    EXPECT_EQ(fixture::readText(s.out / "b.sbp.log"), fixture::readText(s.root / "earlier.log"));
}
void actSigterm(Scene& s) {
    actSignalMidFile(s, SIGTERM);
}
void actSigint(Scene& s) {
    actSignalMidFile(s, SIGINT);
}
void actSighup(Scene& s) {
    actSignalMidFile(s, SIGHUP);
}

// Two runs into one directory, in different encodings: every file is one run's, whole.
void setupConcurrent(Scene& s) {
    s.options = {"-f", "1"};
    for (int i = 0; i < 4; ++i)
        writeRecording(s.in / numberedName('r', i), beamFrames(24, 100 * i));
}
void actConcurrent(Scene& s) {
    const fs::path refIbm = s.root / "ref-ibm-big";
    fs::create_directory(refIbm);
    run(Launch(s.argv(refIbm, {"-ibm", "-big"})));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child ieee = start(s.launch());
        Child ibm = start(s.launch({"-ibm", "-big"}));
        const Ended a = finish(ieee), b = finish(ibm);
        EXPECT_EQ(a.status, 0) << describe(a);
        EXPECT_EQ(b.status, 0) << describe(b);
        EXPECT_EQ(listDir(s.out), listDir(s.ref));
        for (const std::string& name : listDir(s.ref)) {
            const Bytes got = fixture::readFile(s.out / name);
            if (name.ends_with(".log"))
                EXPECT_TRUE(got == fixture::readFile(s.ref / name)) << name;
            else
                EXPECT_TRUE(got == fixture::readFile(s.ref / name) || got == fixture::readFile(refIbm / name))
                    << name << " is neither run's file";
        }
    }
}

// A read error (EIO) is a failure: status 255 and one line naming the recording, the frame's offset and the
// reason; the whole traces before it are kept, and the run goes on.
constexpr std::size_t kFiveBeamFrameBytes = 140 + 8 + 4 * 5 * 2048;
constexpr std::size_t kReadErrorFrames = 120; // about 5 MB: read in several pieces

void setupReadError(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    std::vector<SbpFrame> frames(kReadErrorFrames);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].trameNumber = static_cast<std::int32_t>(i + 10);
    writeRecording(s.in / "b.sbp", frames);
}

// strace options that refuse the reads of only what the page cache holds (preadv2 with RWF_NOWAIT) of
// `input`: the converter then reads the recording in whole blocks, with the reads that wait for the disk,
// into which strace can inject read errors.
std::vector<std::string> refusingCachedReads(const fs::path& input, const std::string& calls) {
    return {"-P", input.string(), "-e", "trace=preadv2," + calls, "-e", "inject=preadv2:error=EOPNOTSUPP"};
}

// The reads of the input that the converter makes in whole blocks, as strace names them, and how many of
// each.
std::map<std::string, int> readsOf(const Scene& s, const fs::path& input) {
    const fs::path dir = s.root / "count", trace = s.root / "count.trace";
    fs::create_directory(dir);
    std::vector<std::string> options = {"-o", trace.string()};
    for (std::string& option : refusingCachedReads(input, "read,pread64,readv,preadv"))
        options.push_back(std::move(option));
    run(underStrace(options, s.argv(dir)));
    std::map<std::string, int> counts;
    for (const std::string& line : linesOf(fixture::readText(trace))) {
        std::size_t at = line.find_first_not_of("0123456789 ");
        const std::size_t paren = line.find('(', at);
        if (at != std::string::npos && paren != std::string::npos &&
            line.compare(at, paren - at, "preadv2") != 0)
            ++counts[line.substr(at, paren - at)];
    }
    fs::remove_all(dir);
    return counts;
}

// Whether `text` holds `number` as a whole number, not inside a longer one.
bool holdsNumber(const std::string& text, std::uint64_t number) {
    const std::string digits = std::to_string(number);
    for (std::size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
        const bool before = at > 0 && std::isdigit(static_cast<unsigned char>(text[at - 1]));
        const bool after = at + digits.size() < text.size() &&
                           std::isdigit(static_cast<unsigned char>(text[at + digits.size()]));
        if (!before && !after) return true;
    }
    return false;
}

// Injects EIO into one read of b.sbp, by the syscall the converter reads it with.
// `early`: at its second read (with -pad, in the pre-scan of the delays); otherwise halfway through its
// reads.
Ended runWithReadError(const Scene& s, bool early, int& whenOut, int& readsOut) {
    const std::map<std::string, int> reads = readsOf(s, s.in / "b.sbp");
    const auto most = std::max_element(reads.begin(), reads.end(),
                                       [](const auto& x, const auto& y) { return x.second < y.second; });
    if (most == reads.end()) return Ended{};
    readsOut = most->second;
    whenOut = early ? 2 : std::max(2, most->second / 2 + 1);
    std::vector<std::string> options = {"-o", "/dev/null"};
    for (std::string& option : refusingCachedReads(s.in / "b.sbp", most->first))
        options.push_back(std::move(option));
    options.insert(options.end(),
                   {"-e", "inject=" + most->first + ":error=EIO:when=" + std::to_string(whenOut)});
    return run(underStrace(options, s.argv(s.out)));
}

// `early`: the row with -pad, whose error may come in the pre-scan of the delays.
void actReadErrorAt(Scene& s, bool early) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    int when = 0, reads = 0;
    const Ended r = runWithReadError(s, early, when, reads);
    ASSERT_GT(reads, 0) << "no read of b.sbp seen";
    SCOPED_TRACE("EIO at read " + std::to_string(when) + " of " + std::to_string(reads));
    s.expectAsReference(sgyOf("a"));
    const std::vector<std::string> lines = linesOf(r.out);
    if (early && r.status == 0) {
        EXPECT_EQ(lines.size(), 2u) << describe(r);
        s.expectAsReference(sgyOf("b"));
        s.expectAsReference("b.sbp.log");
        return;
    }
    EXPECT_EQ(r.status, 255) << describe(r);
    ASSERT_EQ(lines.size(), 3u) << describe(r);
    EXPECT_NE(lines[2].find((s.in / "b.sbp").string()), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(std::strerror(EIO)), std::string::npos) << lines[2];
    if (early) return;
    EXPECT_EQ(lines[0], readingLine(s.in / "a.sbp"));
    EXPECT_EQ(lines[1], readingLine(s.in / "b.sbp"));
    s.expectAsReference("a.sbp.log");

    // b keeps the clean run's first k traces and log lines, k the frame at whose offset the read failed.
    ASSERT_TRUE(isWholeSegy(s.out / sgyOf("b")));
    const Bytes sgy = fixture::readFile(s.out / sgyOf("b")), clean = fixture::readFile(s.ref / sgyOf("b"));
    const std::size_t traces = (sgy.size() - kHeaders) / (kTraceHeader + 4 * 2048);
    EXPECT_LT(traces, kReadErrorFrames);
    if (reads >= 3) {
        EXPECT_GE(traces, 1u) << "no trace kept before the read error";
    }
    ASSERT_LE(sgy.size(), clean.size());
    EXPECT_TRUE(std::equal(sgy.begin(), sgy.end(), clean.begin()))
        << "b's traces differ from the clean run's";
    const std::vector<std::string> log = linesOf(fixture::readText(s.out / "b.sbp.log"));
    const std::vector<std::string> cleanLog = linesOf(fixture::readText(s.ref / "b.sbp.log"));
    ASSERT_EQ(log.size(), traces);
    EXPECT_TRUE(std::equal(log.begin(), log.end(), cleanLog.begin()));
    EXPECT_TRUE(holdsNumber(lines[2], traces * kFiveBeamFrameBytes))
        << lines[2] << "\ndoes not name offset " << traces * kFiveBeamFrameBytes;
}
void actReadError(Scene& s) {
    actReadErrorAt(s, false);
}

// With -pad the delays are read first: a read error there must not give a file aligned on some frames only
// that passes for whole.
void setupReadErrorPad(Scene& s) {
    setupReadError(s);
    s.options = {"-f", "1", "-pad"};
    std::vector<SbpFrame> frames(kReadErrorFrames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].trameNumber = static_cast<std::int32_t>(i + 10);
        frames[i].recordingDelay = 0.1f + 0.004f * static_cast<float>(i % 9);
    }
    writeRecording(s.in / "b.sbp", frames);
}
void actReadErrorPad(Scene& s) {
    actReadErrorAt(s, true);
}

// A recording that another program cuts shorter while it is converted: the frames before the cut are
// converted, the frame across it is cut short, and the run says so, ending by itself. With two workers the
// conversion reads the file that b's numbering walk opened, up to the size that the walk took: the outputs
// and the console are those of one worker.
constexpr std::size_t kCutFrames = 700;                         // 8340-byte frames: 5.6 MiB
constexpr std::size_t kCutFrame = kCutFrames / 2;               // the frame that the cut goes through
constexpr std::uintmax_t kCutIntoFrame = 4000;                  // inside its samples of beam 1
constexpr std::size_t kCutTraceBytes = kTraceHeader + 4 * 2048; // -f 1: 2048 samples per trace

void setupRecordingCut(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", beamFrames(kCutFrames, 10));
}
void actRecordingCut(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path recording = s.in / "b.sbp";
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        writeRecording(recording, beamFrames(kCutFrames, 10));
        const std::uintmax_t frameBytes = fs::file_size(recording) / kCutFrames;
        ASSERT_EQ(frameBytes, fixture::sbpFrame(beamFrames(1)[0]).size());
        const std::uintmax_t cutAt = kCutFrame * frameBytes + kCutIntoFrame;
        // Every write is held for 300 ms once done. b's temporary SEG-Y file gets its first bytes when its
        // first block is full, some 31 traces in: the walk of b has started (its size was taken before the
        // cut) and, with that write held, fills at most the three blocks after it, far before the frame that
        // the cut goes through; the recording is cut then. The traces kept (exactly those before that frame)
        // show that the walk had not passed it.
        Child child = start(underStrace(writesHeld(300000), s.argv(s.out, {"-j", jobs})));
        pid_t converter = -1;
        std::uintmax_t written = 0;
        bool holdsRecording = false;
        const bool reading = waitFor(
            [&] {
                if (converter < 0) converter = converterUnder(child.pid);
                if (converter < 0) return false;
                for (const std::string& name : listDir(s.out)) {
                    std::error_code ec;
                    if (!name.starts_with(sgyOf("b")) || name.find(kTemporaryMark) == std::string::npos)
                        continue;
                    written = fs::file_size(s.out / name, ec);
                    if (ec || written == 0) continue;
                    std::error_code canonical;
                    const fs::path opened = fs::canonical(recording, canonical);
                    for (const fs::path& fd : entriesOf("/proc/" + std::to_string(converter) + "/fd"))
                        holdsRecording = holdsRecording || fs::read_symlink(fd, ec) == opened;
                    return true;
                }
                return false;
            },
            30s);
        if (reading) fs::resize_file(recording, cutAt);
        // The cut recording is watched from here on: the converter never writes to it.
        s.before[recording] = fingerprintOf(recording);
        const Ended r = finish(child);
        ASSERT_TRUE(reading) << "b's temporary SEG-Y file never held bytes\n" << describe(r);
        EXPECT_TRUE(holdsRecording) << "the converter did not hold b.sbp open when it was cut";
        EXPECT_LT(written, kHeaders + kCutFrame * kCutTraceBytes)
            << "the traces of the frame that the cut goes through were written before the cut";

        EXPECT_TRUE(r.exited) << describe(r);
        EXPECT_EQ(r.status, 255) << describe(r);
        EXPECT_EQ(linesOf(r.out),
                  (std::vector<std::string>{
                      readingLine(s.in / "a.sbp"), readingLine(recording),
                      "ReadSmfTrame : frame cut short at offset " + std::to_string(kCutFrame * frameBytes) +
                          " : trameSize " + std::to_string(frameBytes) + ", " +
                          std::to_string(kCutIntoFrame) + " bytes left : " + recording.string()}))
            << describe(r);
        s.expectAsReference(sgyOf("a"));
        s.expectAsReference("a.sbp.log");
        // b keeps the clean run's traces and log lines of the frames before the cut.
        ASSERT_TRUE(isWholeSegy(s.out / sgyOf("b")));
        const Bytes sgy = fixture::readFile(s.out / sgyOf("b")),
                    clean = fixture::readFile(s.ref / sgyOf("b"));
        ASSERT_EQ(clean.size(), kHeaders + kCutFrames * kCutTraceBytes);
        ASSERT_EQ(sgy.size(), kHeaders + kCutFrame * kCutTraceBytes)
            << (sgy.size() - kHeaders) / kCutTraceBytes << " traces kept";
        EXPECT_TRUE(std::equal(sgy.begin(), sgy.end(), clean.begin()))
            << "b's traces differ from the clean run's";
        const std::vector<std::string> log = linesOf(fixture::readText(s.out / "b.sbp.log"));
        const std::vector<std::string> cleanLog = linesOf(fixture::readText(s.ref / "b.sbp.log"));
        ASSERT_EQ(cleanLog.size(), kCutFrames);
        ASSERT_EQ(log.size(), kCutFrame);
        EXPECT_TRUE(std::equal(log.begin(), log.end(), cleanLog.begin()))
            << "b's log differs from the clean run's";
    }
}

// Too little memory, at every address-space limit from the smallest that starts the program: each run ends
// converted, with a line for the damage, or with the allocation message; never by a signal, never with a
// final name half-written or a status 0 for fewer traces.
void setupThreeRecordings(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", beamFrames(20, 10));
    writeRecording(s.in / "c.sbp", beamFrames(3, 40));
}
void actAddressSpaceLimits(Scene& s) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit applies";
    constexpr rlim_t MiB = rlim_t{1} << 20;
    rlim_t smallest = 0;
    for (rlim_t limit = 4 * MiB; limit <= 512 * MiB && smallest == 0; limit += 2 * MiB) {
        Launch help({SF11SEGY_EXE, "-h"});
        help.addressSpace = limit;
        if (run(help).status == 0) smallest = limit;
    }
    ASSERT_NE(smallest, 0u) << "the help screen never showed under 512 MiB of address space";
    int converted = 0, failed = 0;
    for (rlim_t limit = smallest; limit <= smallest + 96 * MiB; limit += 2 * MiB) {
        SCOPED_TRACE("address space " + std::to_string(limit / MiB) + " MiB");
        const fs::path out = s.root / ("out-" + std::to_string(limit / MiB));
        fs::create_directory(out);
        Launch launch(s.argv(out));
        launch.addressSpace = limit;
        const Ended r = run(launch);
        ASSERT_TRUE(r.exited) << describe(r);
        s.expectOutputsWholeOrAbsent(out);
        if (r.status == 0) {
            EXPECT_EQ(listDir(out), listDir(s.ref));
            s.expectAllAsReference(out);
            ++converted;
        } else {
            ++failed;
            // What a failed run leaves is the clean run's files, the last one possibly cut after a whole
            // trace.
            for (const std::string& name : listDir(out)) {
                const Bytes got = fixture::readFile(out / name), clean = fixture::readFile(s.ref / name);
                EXPECT_TRUE(got.size() <= clean.size() && std::equal(got.begin(), got.end(), clean.begin()))
                    << name << " is not the start of the clean run's";
            }
            if (r.status == 1) {
                EXPECT_NE(r.out.find(" Memory allocation failed. Program terminated."), std::string::npos)
                    << describe(r);
            } else {
                EXPECT_EQ(r.status, 255) << describe(r);
                const std::vector<std::string> lines = linesOf(r.out);
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [&](const std::string& line) {
                                            return !line.starts_with("Reading File : ") &&
                                                   line.find(s.in.string()) != std::string::npos;
                                        }))
                    << "no line names the recording that could not be read\n"
                    << describe(r);
            }
        }
        fs::remove_all(out);
    }
    EXPECT_GT(converted, 0) << "no limit up to " << (smallest + 96 * MiB) / MiB << " MiB was enough";
    std::printf("address space from %llu MiB: %d runs converted, %d ended for lack of memory\n",
                static_cast<unsigned long long>(smallest / MiB), converted, failed);
}

// A sparse recording whose first frame claims 0xFFFFFFF0 bytes, followed there by a second frame: both are
// converted, in bounded memory (no 4 GiB frame buffer).
constexpr std::uint64_t kHugeClaim = 0xFFFFFFF0u;

void setupHugeClaim(Scene& s) {
    s.options = {};
    std::vector<SbpFrame> frames(2);
    frames[0].trameNumber = 1;
    frames[1].trameNumber = 2;
    frames[1].recordingDelay = 0.125f;
    s.refInput = s.root / "clean";
    fs::create_directory(s.refInput);
    writeRecording(s.refInput / "huge.sbp", frames);

    frames[0].trameSize = static_cast<std::uint32_t>(kHugeClaim);
    const Bytes first = fixture::sbpFrame(frames[0]), second = fixture::sbpFrame(frames[1]);
    const int fd = ::open((s.in / "huge.sbp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // cppcheck-suppress resourceLeak ; the assertion returns only when open gave no descriptor
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    EXPECT_EQ(::pwrite(fd, second.data(), second.size(), static_cast<off_t>(kHugeClaim)),
              static_cast<ssize_t>(second.size()));
    ::close(fd);
}
void setupHugeClaimPad(Scene& s) {
    setupHugeClaim(s);
    s.options = {"-pad"};
}
void actHugeClaim(Scene& s) {
    const fs::path report = s.root / "peak-rss";
    Launch launch({PEAK_RSS_EXE, report.string()});
    const std::vector<std::string> converter = s.argv(s.out);
    launch.argv.insert(launch.argv.end(), converter.begin(), converter.end());
    if (!kAddressSanitizer) launch.addressSpace = rlim_t{256} << 20;
    const Ended r = run(launch);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(linesOf(r.out), std::vector<std::string>{readingLine(s.in / "huge.sbp")});
    const long peakKiB = std::atol(fixture::readText(report).c_str());
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, kPeakRssKiB) << "peak resident memory " << peakKiB << " KiB";
    ASSERT_TRUE(isWholeSegy(s.out / "huge_F3.sgy"));
    // The clean recording lies in another directory, named on the textual header's card 7.
    const SegyFile got(s.out / "huge_F3.sgy", false), clean(s.ref / "huge_F3.sgy", false);
    EXPECT_EQ(clean.traceCount(), 2u);
    EXPECT_TRUE(std::ranges::equal(got.fromBinaryHeader(), clean.fromBinaryHeader()));
    s.expectAsReference("huge.sbp.log");
}

// A file size limit (`ulimit -f`): SIGXFSZ does not kill the run; the write fails, that recording's outputs
// go, the run ends there.
void setupFileSizeLimit(Scene& s) {
    writeNamed(s, {"a.sbp"}, 2);
    writeRecording(s.in / "b.sbp", smallFrames(40, 10));
    writeRecording(s.in / "c.sbp", smallFrames(2, 60));
}
void actFileSizeLimit(Scene& s) {
    Launch launch = s.launch();
    launch.fileSize = 12000;
    const Ended r = run(launch);
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{readingLine(s.in / "a.sbp"), readingLine(s.in / "b.sbp"),
                                        "Unable to write : " + (s.out / sgyOf("b")).string() + " : " +
                                            std::strerror(EFBIG),
                                        "End of execution ....", "attente return..."}));
    EXPECT_EQ(listDir(s.out), (std::vector<std::string>{"a.sbp.log", sgyOf("a")}));
    s.expectAsReference(sgyOf("a"));
    s.expectAsReference("a.sbp.log");
}

// -j N against -j 1: the same files, bytes, console and status, also when a recording is damaged, refused or
// ends the run.
void setupParallel(Scene& s) {
    for (int i = 0; i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "r%02d.sbp", i);
        writeRecording(s.in / name, smallFrames(4 + static_cast<std::size_t>(i), 100 * i));
    }
    Bytes cut = fixture::readFile(s.in / "r03.sbp");
    cut.resize(cut.size() - 100);
    fixture::writeFile(s.in / "r03.sbp", cut);
    writeRecording(s.in / "r06.SBP",
                   smallFrames(2, 5000)); // shares r06_F1.sgy with r06.sbp, which is refused
}
void actParallel(Scene& s, bool endsMidway) {
    auto prepareOut = [&] {
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        fs::create_symlink("../in/r08.sbp", s.out / sgyOf("r08"));
        if (endsMidway) fs::create_directory(s.out / "r05.sbp.log"); // its log cannot take that name
    };
    prepareOut();
    const Ended serial = run(s.launch({"-j", "1"}));
    const auto serialTree = treeOf(s.out);
    EXPECT_EQ(serial.status, endsMidway ? 255 : 0) << describe(serial);
    EXPECT_EQ(linesOf(serial.out).size(), endsMidway ? 10u : 14u) << describe(serial);
    for (const char* jobs : {"4", "0"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        prepareOut();
        const Ended parallel = run(s.launch({"-j", jobs}));
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_EQ(parallel.out, serial.out);
        EXPECT_EQ(parallel.err, serial.err);
        const auto tree = treeOf(s.out);
        std::vector<std::string> names, serialNames;
        for (const auto& [name, bytes] : tree)
            names.push_back(name);
        for (const auto& [name, bytes] : serialTree)
            serialNames.push_back(name);
        EXPECT_EQ(names, serialNames);
        for (const auto& [name, bytes] : serialTree)
            EXPECT_TRUE(tree.count(name) != 0 && tree.at(name) == bytes) << name << " differs";
    }
}
void actParallelDamagedAndRefused(Scene& s) {
    actParallel(s, false);
}
void actParallelRunEnds(Scene& s) {
    actParallel(s, true);
}

// strace options that refuse every thread the converter starts from its `from`-th on, with EAGAIN, as a limit
// of processes or threads (`ulimit -u`) refuses them. The converter's first thread starts them all.
std::vector<std::string> threadsRefusedFrom(int from) {
    return {"-o", "/dev/null",
            "-e", "trace=clone,clone3",
            "-e", "inject=clone,clone3:error=EAGAIN:when=" + std::to_string(from) + "+"};
}

// The summary line of a terminal's screen, without the time it gives at its end.
std::string summaryOf(const std::string& screen) {
    const std::size_t from = screen.rfind("sf11segy : ");
    if (from == std::string::npos) return {};
    const std::size_t time = screen.rfind(", ", screen.find('\r', from));
    return time == std::string::npos || time < from ? std::string{} : screen.substr(from, time - from);
}

// Threads that the host will not start: -j 4 goes on with those it could start, down to none beside the
// committing one, with the outputs, console and status of -j 1. -j 4 asks for the thread that takes the
// signals (1) and four workers (2 to 5), which number the recordings and convert them: refused from each of
// these on. On a terminal the progress ticker is refused too: only its lines are missing.
void actThreadsThatCannotStart(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const Ended serial = run(s.launch({"-j", "1"}));
    const auto serialTree = treeOf(s.out);
    ASSERT_EQ(serial.status, 0) << describe(serial);
    for (const int from : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("threads refused from number " + std::to_string(from) + " on");
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        const Ended r = run(underStrace(threadsRefusedFrom(from), s.argv(s.out, {"-j", "4"})));
        EXPECT_EQ(r.status, serial.status) << describe(r);
        EXPECT_EQ(r.out, serial.out);
        EXPECT_EQ(r.err, serial.err);
        EXPECT_TRUE(treeOf(s.out) == serialTree) << "the files differ from those of one worker";
    }
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to run the converter on a terminal";
    // script(1) gives the converter a terminal for standard error; its standard output goes to a file.
    const auto onTerminal = [&](const std::vector<std::string>& strace, const std::string& jobs) {
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        const fs::path stdoutFile = s.root / "stdout";
        Launch launch = underStrace(strace, s.argv(s.out, {"-j", jobs}));
        std::string command;
        for (const std::string& arg : launch.argv)
            command += arg + " ";
        command += "> " + stdoutFile.string() + " < /dev/null";
        launch.argv = {"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"};
        const Ended r = run(launch);
        EXPECT_EQ(r.status, serial.status) << describe(r);
        EXPECT_EQ(fixture::readText(stdoutFile), serial.out);
        EXPECT_TRUE(treeOf(s.out) == serialTree) << "the files differ from those of one worker";
        return summaryOf(r.out);
    };
    const std::string summary = onTerminal({"-o", "/dev/null"}, "1");
    ASSERT_NE(summary, "") << "no summary line on the terminal";
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("on a terminal, -j ") + jobs + ", threads refused from number 2 on");
        EXPECT_EQ(onTerminal(threadsRefusedFrom(2), jobs), summary);
    }
}

// Names holding control characters or bytes that are not UTF-8: every console line stays one line.
void setupStrangeNames(Scene& s) {
    const std::vector<std::string> names{"a\nb.sbp",      "c\rd.sbp", "caf\xe9.sbp",
                                         "e\x1b[2Jf.sbp", "g\th.sbp", "z\x7f.sbp"};
    writeNamed(s, names, 2);
    Bytes cut = fixture::readFile(s.in / names[0]);
    cut.resize(cut.size() - 10);
    fixture::writeFile(s.in / names[0], cut);
}
void actStrangeNames(Scene& s) {
    const Ended r = run(s.launch());
    EXPECT_EQ(r.status, 0) << describe(r);
    const std::string in = s.in.string() + "/";
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 7u) << describe(r);
    EXPECT_EQ(lines[0], "Reading File : " + in + "a\\nb.sbp ... ");
    EXPECT_NE(lines[1].find(in + "a\\nb.sbp"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Reading File : " + in + "c\\rd.sbp ... ");
    EXPECT_EQ(lines[3], "Reading File : " + in + "caf\xe9.sbp ... ");
    EXPECT_EQ(lines[4], "Reading File : " + in + "e\\x1B[2Jf.sbp ... ");
    EXPECT_EQ(lines[5], "Reading File : " + in + "g\\th.sbp ... ");
    EXPECT_EQ(lines[6], "Reading File : " + in + "z\\x7F.sbp ... ");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) << line;
    EXPECT_EQ(listDir(s.out), listDir(s.ref));
    s.expectAllAsReference();
}

const Row kRows[] = {
    {"SymlinkAtSegyNameToItsRecording", setupSymlinkAtSegyToItsRecording, actSymlinkAtSegyToItsRecording},
    {"SymlinkAtLogNameToItsRecording", setupSymlinkAtLogToItsRecording, actSymlinkAtLogToItsRecording},
    {"HardLinkAtSegyNameInputDirectoryAsOutput", setupHardLinkWithInputAsOutput,
     actHardLinkWithInputAsOutput},
    {"SymlinkAtSegyNameToAnotherFile", setupSymlinkAtSegyToOtherFile, actLinkReplaced},
    {"HardLinkAtSegyNameToAnotherRecording", setupHardLinkAtSegyToAnotherRecording, actLinkReplaced},
    {"FifoAtSegyName", setupFifoAtSegy, actFifo},
    {"FifoAtLogName", setupFifoAtLog, actFifo},
    {"StdinAndStdoutClosed", setupManyDamaged, actStdinStdoutClosed},
    {"AllStandardStreamsClosed", setupManyDamaged, actAllStreamsClosed},
    {"StdoutOnFullDevice", setupFourRecordings, actStdoutOnFullDevice},
    {"StdoutPipeClosedAtOnce", setupFourRecordings, actStdoutPipeClosedAtOnce},
    {"StdoutPipeReadOneByte", setupManyLongNames, actStdoutPipeReadOneByte},
    {"SigtermMidFile", setupSignalMidFile, actSigterm},
    {"SigintMidFile", setupSignalMidFile, actSigint},
    {"SighupMidFile", setupSignalMidFile, actSighup},
    {"TwoConcurrentRuns", setupConcurrent, actConcurrent},
    {"ReadErrorInjected", setupReadError, actReadError},
    {"ReadErrorInjectedWithPad", setupReadErrorPad, actReadErrorPad},
    {"RecordingCutShorterWhileConverted", setupRecordingCut, actRecordingCut},
    {"AddressSpaceLimits", setupThreeRecordings, actAddressSpaceLimits},
    {"HugeClaimedFrameSize", setupHugeClaim, actHugeClaim},
    {"HugeClaimedFrameSizeWithPad", setupHugeClaimPad, actHugeClaim},
    {"FileSizeLimit", setupFileSizeLimit, actFileSizeLimit},
    {"ParallelDamagedAndRefused", setupParallel, actParallelDamagedAndRefused},
    {"ParallelRunEndsMidway", setupParallel, actParallelRunEnds},
    {"ThreadsThatCannotStart", setupParallel, actThreadsThatCannotStart},
    {"NamesThatWouldSplitLines", setupStrangeNames, actStrangeNames},
};

// A row shows as its name in failure messages.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, Surrounding) {
    const Row& row = GetParam();
    Scene scene;
    row.setup(scene);
    if (HasFatalFailure()) return;
    scene.prepare();
    row.act(scene);
    if (IsSkipped()) return;
    scene.expectWatchedUnchanged();
    scene.expectOutputsWholeOrAbsent(scene.out);
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// ---- While the run goes on: recordings that change, a disk that fills, earlier outputs ----
//
// A second table of surroundings, each changing something while the converter works. Every row also checks
// that the recordings it does not change stay as they were and that no temporary is left.

// Waits until the temporary SEG-Y file of `stem` stands in `dir` holding at least `bytes` bytes.
bool temporaryHolds(const fs::path& dir, const std::string& stem, std::uintmax_t bytes) {
    return waitFor(
        [&] {
            for (const std::string& name : listDir(dir)) {
                std::error_code ec;
                if (name.starts_with(sgyOf(stem)) && name.find(kTemporaryMark) != std::string::npos &&
                    fs::file_size(dir / name, ec) >= bytes && !ec)
                    return true;
            }
            return false;
        },
        30s);
}

void setupLongRecording(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", beamFrames(200, 10));
    writeRecording(s.root / "other.sbp", beamFrames(200, 5000));
}

// b.sbp is replaced while its traces are written (every write held 300 ms): `replace` puts other.sbp's
// bytes in its place. The outputs of b are not committed, one line tells it, and the run goes on.
void actRecordingChanged(Scene& s, const std::function<void(const fs::path&, const fs::path&)>& replace) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path recording = s.in / "b.sbp";
    Child child = start(underStrace(writesHeld(300000), s.argv(s.out)));
    const bool writing = temporaryHolds(s.out, "b", 1);
    if (writing) replace(s.root / "other.sbp", recording);
    s.before[recording] = fingerprintOf(recording);
    const Ended r = finish(child);
    ASSERT_TRUE(writing) << "b's temporary SEG-Y file never held bytes\n" << describe(r);
    EXPECT_EQ(r.status, 255) << describe(r);
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 3u) << describe(r);
    EXPECT_EQ(lines[0], readingLine(s.in / "a.sbp"));
    EXPECT_EQ(lines[1], readingLine(recording));
    EXPECT_EQ(lines.back(), "ConvertFile : " + recording.string() + " changed while it was converted");
    s.expectAsReference(sgyOf("a"));
    s.expectAsReference("a.sbp.log");
    expectAbsent(s.out / sgyOf("b"));
    expectAbsent(s.out / "b.sbp.log");
}
void actRecordingRenamedOver(Scene& s) {
    actRecordingChanged(s, [](const fs::path& other, const fs::path& recording) {
        fs::copy_file(other, recording.string() + ".new");
        fs::rename(recording.string() + ".new", recording);
    });
}
void actRecordingRewrittenInPlace(Scene& s) {
    actRecordingChanged(s, [](const fs::path& other, const fs::path& recording) {
        fs::copy_file(other, recording, fs::copy_options::overwrite_existing);
    });
}

// b.sbp replaced between its numbering walk and its conversion, with two workers: strace stops the converter
// (SIGSTOP) at the walk's first read of b, the test renames another recording over b or rewrites b in place
// with it (more frames, other delays), and lets the converter go on. b is converted as it stands when its
// conversion begins, with and without -pad, and c's traces carry the numbers that follow b's: the run is the
// run of one worker over the folder as it now stands.
std::vector<SbpFrame> framesDelayedBy(std::size_t count, std::int32_t firstNumber, float delay, float step) {
    std::vector<SbpFrame> frames = beamFrames(count, firstNumber);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].recordingDelay = delay + step * static_cast<float>(i % 7);
    return frames;
}
void setupReplacedBeforeConversion(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", framesDelayedBy(40, 10, 0.1f, 0.002f));
    writeRecording(s.in / "c.sbp", beamFrames(5, 900));
    writeRecording(s.root / "other.sbp", framesDelayedBy(60, 5000, 0.2f, 0.01f));
}
void actReplacedBeforeConversion(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path recording = s.in / "b.sbp", other = s.root / "other.sbp", trace = s.root / "trace";
    // b's first read, the numbering walk's (of only what the page cache holds): the walk goes on with the
    // file it opened, which the path no longer names once b is renamed over.
    const std::vector<std::string> stoppedAfterNumbering = {
        "-o", trace.string(),  "-P", recording.string(),
        "-e", "trace=preadv2", "-e", "inject=preadv2:signal=SIGSTOP:when=1"};
    for (const bool renamed : {true, false})
        for (const bool pad : {false, true}) {
            SCOPED_TRACE(std::string(renamed ? "renamed over" : "rewritten in place") +
                         (pad ? ", -pad" : ""));
            for (const fs::path& dir : {s.out, s.root / "after"}) {
                fs::remove_all(dir);
                fs::create_directory(dir);
            }
            fs::remove(trace);
            writeRecording(recording, framesDelayedBy(40, 10, 0.1f, 0.002f));
            std::vector<std::string> extra{"-j", "2"};
            if (pad) extra.push_back("-pad");
            Child child = start(underStrace(stoppedAfterNumbering, s.argv(s.out, extra)));
            const bool stopped = waitFor(
                [&] { return fixture::readText(trace).find("stopped by SIGSTOP") != std::string::npos; },
                30s);
            if (stopped && renamed) {
                fs::copy_file(other, recording.string() + ".new");
                fs::rename(recording.string() + ".new", recording);
            } else if (stopped) {
                fs::copy_file(other, recording, fs::copy_options::overwrite_existing);
            }
            const pid_t converter = converterUnder(child.pid);
            std::atomic<bool> ended{false};
            std::thread goOn([&] {
                for (; !ended && converter > 0; std::this_thread::sleep_for(5ms))
                    ::kill(converter, SIGCONT);
            });
            const Ended r = finish(child);
            ended = true;
            goOn.join();
            ASSERT_TRUE(stopped) << "the converter was not stopped after b's numbering walk\n" << describe(r);
            std::vector<std::string> serialArgv = s.argv(s.root / "after", {"-j", "1"});
            if (pad) serialArgv.push_back("-pad");
            const Ended serial = run(Launch(serialArgv));
            EXPECT_EQ(r.status, serial.status) << describe(r);
            EXPECT_EQ(r.out, serial.out);
            EXPECT_EQ(listDir(s.out), listDir(s.root / "after"));
            for (const std::string& name : listDir(s.root / "after"))
                EXPECT_TRUE(fixture::readFile(s.out / name) == fixture::readFile(s.root / "after" / name))
                    << name << " differs from one worker's";
        }
    s.before[recording] = fingerprintOf(recording);
}

// Frames appended to b.sbp, with later delays, between its delay pre-scan and its write pass (the creation
// of each temporary held 400 ms): -pad converts b as it stood when its conversion began, so every trace fits
// the pre-scan's window; the appended frames wait for the next run.
void setupGrowingRecording(Scene& s) {
    s.options = {"-f", "1", "-pad"};
    std::vector<SbpFrame> frames = beamFrames(40, 10);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i].recordingDelay = 0.1f + 0.002f * static_cast<float>(i % 5);
    writeRecording(s.in / "b.sbp", frames);
}
void actGrowingRecording(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path recording = s.in / "b.sbp";
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        writeRecording(recording, {}); // emptied, then written as the scene set it up
        setupGrowingRecording(s);
        const std::vector<std::string> held = {
            "-o", "/dev/null", "-e", "trace=openat", "-e", "inject=openat:delay_exit=400000"};
        Child child = start(underStrace(held, s.argv(s.out, {"-j", jobs})));
        const bool created = temporaryHolds(s.out, "b", 0);
        if (created) {
            std::vector<SbpFrame> later = beamFrames(20, 100);
            for (SbpFrame& frame : later)
                frame.recordingDelay = 0.5f;
            Bytes bytes = fixture::readFile(recording);
            for (const SbpFrame& frame : later) {
                const Bytes more = fixture::sbpFrame(frame);
                bytes.insert(bytes.end(), more.begin(), more.end());
            }
            fixture::writeFile(recording, bytes);
        }
        const Ended r = finish(child);
        ASSERT_TRUE(created) << "b's temporary SEG-Y file never appeared\n" << describe(r);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(linesOf(r.out), std::vector<std::string>{readingLine(recording)}) << describe(r);
        s.expectAllAsReference();
    }
    s.before[recording] = fingerprintOf(recording);
}

// An earlier run's complete pair stays when the new run fails before the commit: here its log name has
// become a folder, so the new log cannot be created.
void setupEarlierPair(Scene& s) {
    writeNamed(s, {"a.sbp"}, 3);
}
void actEarlierPairKept(Scene& s) {
    run(s.launch());
    const Bytes earlier = fixture::readFile(s.out / sgyOf("a"));
    fs::remove(s.out / "a.sbp.log");
    fs::create_directory(s.out / "a.sbp.log");
    const Ended r = run(s.launch({"-ibm"}));
    EXPECT_EQ(r.status, 255) << describe(r);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{readingLine(s.in / "a.sbp"),
                                                        "Unable to open : " + (s.out / "a.sbp.log").string(),
                                                        "End of execution ....", "attente return..."}))
        << describe(r);
    EXPECT_TRUE(fixture::readFile(s.out / sgyOf("a")) == earlier) << "the earlier SEG-Y file was not kept";
}

// With two workers each recording is opened once by the workers: the file that its numbering walk opened is
// the one its conversion reads (a share that drops a file's cached pages at each open sends it once). The
// committing thread opens it once more, to tell whether it changed. The outputs are one worker's.
void actNumberedRecordingsOpenedOnce(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path trace = s.root / "trace";
    const Ended r =
        run(underStrace({"-o", trace.string(), "-e", "trace=execve,openat"}, s.argv(s.out, {"-j", "2"})));
    ASSERT_EQ(r.status, 0) << describe(r);
    const auto calls = tracedCalls(trace);
    const long main = mainThreadOf(calls);
    for (const std::string& name : listDir(s.in)) {
        std::string opened(1, '"'); // the path as strace quotes it
        opened += (s.in / name).string();
        opened += '"';
        std::size_t byWorkers = 0;
        for (const auto& [thread, call] : calls)
            if (thread != main && call.starts_with(" openat(") && call.find(opened) != std::string::npos)
                ++byWorkers;
        EXPECT_EQ(byWorkers, 1u) << name << " opened " << byWorkers << " times by the workers";
    }
    s.expectAllAsReference();
}

// A run of two workers that ends at its first recording (a folder stands at its log name) while the other
// worker walks b to number it, every read of b held 50 ms: the walk ends with the run, with fewer reads than
// the whole walk makes, instead of holding the end of the run until b is read to its end. The console and
// status are those of one worker.
void setupRunEndsWhileNumbering(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", std::vector<SbpFrame>(200));
}
void actRunEndsWhileNumbering(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path recording = s.in / "b.sbp", trace = s.root / "trace";
    const auto tracingB = [&](const std::vector<std::string>& more) {
        std::vector<std::string> options = {
            "-o", trace.string(), "-P", recording.string(), "-e", "trace=openat,close,preadv2,pread64"};
        options.insert(options.end(), more.begin(), more.end());
        return underStrace(options, s.argv(s.out, {"-j", "2"}));
    };
    const auto isRead = [](const std::string& call) {
        return call.starts_with(" preadv2(") || call.starts_with(" pread64(");
    };
    // The reads of the whole walk: those of the first thread that opens b, until it closes it.
    ASSERT_EQ(run(tracingB({})).status, 0);
    std::size_t walkReads = 0;
    long walker = -1;
    for (const auto& [thread, call] : tracedCalls(trace)) {
        if (walker < 0 && call.starts_with(" openat(")) walker = thread;
        if (thread == walker && call.starts_with(" close(")) break;
        if (thread == walker && isRead(call)) ++walkReads;
    }
    ASSERT_GE(walkReads, 10u) << "b's numbering walk is too short to be ended early";

    fs::remove_all(s.out);
    fs::create_directory(s.out);
    fs::create_directory(s.out / "a.sbp.log");
    const Ended serial = run(s.launch({"-j", "1"}));
    ASSERT_EQ(serial.status, 255) << describe(serial);
    const Ended r = run(tracingB({"-e", "inject=preadv2,pread64:delay_exit=50000"}));
    EXPECT_EQ(r.status, serial.status) << describe(r);
    EXPECT_EQ(r.out, serial.out);
    const auto calls = tracedCalls(trace);
    EXPECT_LT(
        std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return isRead(call.second); }),
        static_cast<std::ptrdiff_t>(walkReads))
        << "b was read to its end after the run had ended";
}

// The renames of a commit made to fail (EIO, by strace): a recording's commit renames its new log, then its
// new SEG-Y file, then, when that failed, the earlier log back from where it was moved aside. The earlier
// SEG-Y file stays; the earlier log is back at its name, or the line after the failure tells where it is.
void actEarlierLogPutBackOrTold(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    run(s.launch());
    const Bytes earlierSgy = fixture::readFile(s.out / sgyOf("a"));
    const std::string earlierLog = fixture::readText(s.out / "a.sbp.log");
    struct Case {
        const char* renamesFailing; // strace's `when`
        std::string failed;         // the output the failure line names
        bool putBack;
    };
    for (const Case& c :
         {Case{"2", sgyOf("a"), true}, Case{"2+", sgyOf("a"), false}, Case{"1+", "a.sbp.log", false}}) {
        SCOPED_TRACE(std::string("renames failing: ") + c.renamesFailing);
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        fixture::writeFile(s.out / sgyOf("a"), earlierSgy);
        std::ofstream(s.out / "a.sbp.log", std::ios::binary) << earlierLog;
        const Ended r = run(underStrace({"-o", "/dev/null", "-e", "trace=rename", "-e",
                                         std::string("inject=rename:error=EIO:when=") + c.renamesFailing},
                                        s.argv(s.out, {"-ibm"})));
        EXPECT_EQ(r.status, 255) << describe(r);
        EXPECT_TRUE(fixture::readFile(s.out / sgyOf("a")) == earlierSgy)
            << "the earlier SEG-Y file was not kept";
        std::vector<std::string> lines = linesOf(r.out);
        std::vector<std::string> names{"a.sbp.log", sgyOf("a")};
        if (!c.putBack) {
            ASSERT_GE(lines.size(), 3u) << describe(r);
            const std::string told = "Earlier log kept as : " + s.out.string() + "/";
            ASSERT_TRUE(lines[2].starts_with(told)) << describe(r);
            names[0] = lines[2].substr(told.size());
            lines.erase(lines.begin() + 2);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{readingLine(s.in / "a.sbp"),
                                                   "Unable to write : " + (s.out / c.failed).string() +
                                                       " : " + std::strerror(EIO),
                                                   "End of execution ....", "attente return..."}))
            << describe(r);
        EXPECT_EQ(listDir(s.out), names);
        EXPECT_EQ(fixture::readText(s.out / names[0]), earlierLog) << names[0] << " is not the earlier log";
    }
}

// A file system that cannot rename without replacing (renameat2's RENAME_NOREPLACE answered EINVAL, by
// strace, as older NFS and FUSE file systems answer): the commits take the road for an earlier log that may
// be there, into an empty folder and over a first run's outputs, with one worker and with four. Every output
// is the reference's, earlier logs are replaced, and nothing is left beside them.
void actCommitsWithoutNoReplace(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) std::ofstream(s.out / "b.sbp.log", std::ios::binary) << "an earlier log\n";
            const Ended r = run(underStrace({"-o", "/dev/null", "-e", "trace=renameat2", "-e",
                                             "inject=renameat2:error=EINVAL"},
                                            s.argv(s.out, {"-j", jobs})));
            ASSERT_EQ(r.status, 0) << describe(r);
            EXPECT_EQ(listDir(s.out), listDir(s.ref)) << "pass " << pass;
            s.expectAllAsReference();
        }
    }
}

// A disk that fills: six recordings into a 4 MiB file system hold about four. With four workers the run ends
// where it ends with one, with the same console, status and files, on a first run and on a run over the
// first one's outputs; no complete earlier file is lost. So it does when the numbering walk of p1 met a read
// error that its conversion did not (EIO injected into the first read of p1 on each thread: the worker that
// numbers p1 converts it next, and the committing thread reads it once, at its commit): every later
// recording is converted again with the numbers that follow p1's traces, while the temporaries of the
// recordings ahead still fill the disk.
void setupFullDisk(Scene& s) {
    s.options = {"-f", "1"};
    for (int i = 1; i <= 6; ++i)
        writeRecording(s.in / numberedName('p', i), beamFrames(110, 1000 * i));
    // Two recordings whose outputs the disk holds, but not a's twice.
    fs::create_directory(s.root / "two");
    writeRecording(s.root / "two" / "a.sbp", beamFrames(275));
    writeRecording(s.root / "two" / "b.sbp", beamFrames(3, 500));
}
void actFullDisk(Scene& s) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path disk = s.root / "disk";
    fs::create_directory(disk);
    const auto mount = [&] {
        return std::system(
                   ("mount -t tmpfs -o size=4m sf11test " + disk.string() + " 2>/dev/null").c_str()) == 0;
    };
    const auto unmount = [&] { std::system(("umount " + disk.string()).c_str()); };
    if (!mount()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    unmount();
    using Tree = std::map<std::string, Bytes>;
    const auto treeOfDisk = [&] {
        Tree tree;
        for (const std::string& name : listDir(disk))
            tree[name] = fixture::readFile(disk / name);
        return tree;
    };
    // Each run on a new file system: first empty, then holding what a first run with one worker left; under
    // strace with `traced` when it is given; of the recordings of `input` when it is given.
    const auto runOn = [&](const std::string& jobs, const Tree& before,
                           const std::vector<std::string>& traced = {}, const fs::path& input = {}) {
        mount();
        for (const auto& [name, bytes] : before)
            fixture::writeFile(disk / name, bytes);
        std::vector<std::string> argv = s.argv(disk, {"-j", jobs});
        if (!input.empty()) argv[2] = input.string(); // the value of -di
        const Ended r = run(traced.empty() ? Launch(argv) : underStrace(traced, argv));
        const Tree tree = treeOfDisk();
        s.expectOutputsWholeOrAbsent(disk);
        unmount();
        return std::pair{r, tree};
    };
    const auto [serialRun, serialTree] = runOn("1", {});
    ASSERT_EQ(serialRun.status, 255) << describe(serialRun);
    ASSERT_NE(serialRun.out.find(std::strerror(ENOSPC)), std::string::npos) << describe(serialRun);
    // The recording that filled the disk is the last one read: the reading line of the next one, converted
    // while the commit wrote it out, does not show.
    const std::vector<std::string> serialLines = linesOf(serialRun.out);
    ASSERT_GE(serialLines.size(), 4u) << describe(serialRun);
    const std::string& failedLine = serialLines[serialLines.size() - 3];
    ASSERT_EQ(failedLine.rfind("Unable to write : ", 0), 0u) << describe(serialRun);
    const std::string failedStem = fs::path(failedLine.substr(18, failedLine.rfind(" : ") - 18)).stem().string();
    const std::string failedName = failedStem.substr(0, failedStem.rfind('_')) + ".sbp";
    EXPECT_EQ(serialLines[serialLines.size() - 4], readingLine(s.in / failedName)) << describe(serialRun);
    const auto [serialAgain, serialAgainTree] = runOn("1", serialTree);
    for (const char* jobs : {"4", "8"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        for (int trial = 0; trial < 3; ++trial) {
            const auto [first, firstTree] = runOn(jobs, {});
            EXPECT_EQ(first.status, serialRun.status);
            EXPECT_EQ(first.out, serialRun.out);
            EXPECT_TRUE(firstTree == serialTree) << "the files differ from those of one worker";
            const auto [again, againTree] = runOn(jobs, serialTree);
            EXPECT_EQ(again.status, serialAgain.status);
            EXPECT_EQ(again.out, serialAgain.out);
            EXPECT_TRUE(againTree == serialAgainTree)
                << "the files over a first run differ from one worker's";
            for (const auto& [name, bytes] : serialTree)
                EXPECT_TRUE(againTree.count(name) != 0) << name << ", complete before, is gone";
        }
    }
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const std::vector<std::string> numberingReadFails = {"-o", "/dev/null",
                                                         "-P", (s.in / "p1.sbp").string(),
                                                         "-e", "trace=preadv2,pread64",
                                                         "-e", "inject=preadv2:error=EOPNOTSUPP",
                                                         "-e", "inject=pread64:error=EIO:when=1"};
    for (int trial = 0; trial < 2; ++trial) {
        SCOPED_TRACE("-j 4, a read error in the numbering walk of p1, trial " + std::to_string(trial));
        const auto [first, firstTree] = runOn("4", {}, numberingReadFails);
        EXPECT_EQ(first.status, serialRun.status) << describe(first);
        EXPECT_EQ(first.out, serialRun.out);
        EXPECT_TRUE(firstTree == serialTree) << "the files differ from those of one worker";
    }
    // A commit that runs out of space while the workers' temporaries stand ahead (ENOSPC injected into the
    // first rename, that of a's log) is made again alone, a converted anew: the temporaries of a's first
    // conversion go before, or a, which the disk holds once but not twice, would not fit.
    const auto [oneWorker, oneWorkerTree] = runOn("1", {}, {}, s.root / "two");
    ASSERT_EQ(oneWorker.status, 0) << describe(oneWorker);
    const auto [commitFull, commitFullTree] =
        runOn("2", {}, {"-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:error=ENOSPC:when=1"},
              s.root / "two");
    EXPECT_EQ(commitFull.status, 0) << describe(commitFull);
    EXPECT_EQ(commitFull.out, oneWorker.out);
    EXPECT_TRUE(commitFullTree == oneWorkerTree) << "the files differ from those of one worker";
}

// With one worker a recording's reading line is written when its conversion begins (or, while the recording
// before it is still being written out, at that one's commit), not when it ends: a log that is being followed
// shows the recording at work. With several, the lines keep the order of the names and come at each
// recording's commit. Every write is held 200 ms, and b is long: the output is read, then b's final name
// looked for, until one of them shows.
void actReadingLineWhenItHappens(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        fs::remove_all(s.out);
        fs::create_directory(s.out);
        Child child = start(underStrace(writesHeld(200000), s.argv(s.out, {"-j", jobs})));
        const bool writing = temporaryHolds(s.out, "b", 1);
        std::string shown;
        bool told = false;
        const bool settled = waitFor(
            [&] {
                shown = fixture::readText(child.capture->path() / "out");
                const bool committed = fs::exists(s.out / sgyOf("b"));
                told = shown.find(readingLine(s.in / "b.sbp")) != std::string::npos && !committed;
                return told || committed;
            },
            30s);
        const Ended r = finish(child);
        ASSERT_TRUE(writing && settled) << describe(r);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(told, std::string(jobs) == "1") << "while b was written, stdout held:\n" << shown;
        s.expectAllAsReference();
    }
}

// A run that reports success survives a power cut: strace shows each temporary sent to the disk (fsync)
// before it is renamed into place, and the output folder sent after each recording's renames, before the
// next recording's.
void actFlushesBeforeRenames(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path trace = s.root / "trace";
    const Ended r = run(underStrace(
        {"-y", "-o", trace.string(), "-e", "trace=fsync,fdatasync,rename,renameat2"}, s.argv(s.out)));
    ASSERT_EQ(r.status, 0) << describe(r);
    std::set<std::string> flushed;
    bool folderOwed = false; // a recording was renamed into place and the folder not flushed since
    std::size_t renames = 0;
    std::istringstream lines(fixture::readText(trace));
    for (std::string line; std::getline(lines, line);) {
        const auto opened = line.find('<'), closed = line.find('>');
        if (line.find("fsync(") != std::string::npos && opened != std::string::npos && closed > opened) {
            const std::string path = line.substr(opened + 1, closed - opened - 1);
            flushed.insert(path);
            if (fs::path(path) == s.out) folderOwed = false;
            continue;
        }
        // rename("from", "to") over an earlier output, renameat2(AT_FDCWD, "from", ...) where none is.
        const auto call = line.find("rename");
        const auto quote = call == std::string::npos ? call : line.find('"', call);
        const bool done = line.ends_with("= 0");
        if (quote == std::string::npos || !done || line.find(kTemporaryMark) == std::string::npos) continue;
        const std::string source = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        // A recording's commit begins with its log.
        const bool log = source.find(".sbp.log" + std::string(kTemporaryMark)) != std::string::npos;
        EXPECT_FALSE(log && folderOwed) << "renamed before the folder held the last recording's: " << line;
        EXPECT_EQ(flushed.count(source), 1u) << "renamed before it was flushed: " << line;
        ++renames;
        if (source.find("_F1.sgy" + std::string(kTemporaryMark)) != std::string::npos) folderOwed = true;
    }
    EXPECT_EQ(renames, 2 * listDir(s.in).size());
    EXPECT_FALSE(folderOwed) << "the folder was not flushed after the last recording's renames";
    s.expectAllAsReference();
}

// Two runs with -j 4 from two input folders holding the same names, into one output folder at once: they
// take turns, so every recording's .sgy and .log are one run's pair.
void setupTwoInputsSameNames(Scene& s) {
    std::vector<std::string> names;
    names.reserve(60);
    for (int i = 0; i < 60; ++i)
        names.push_back(numberedName('r', 100 + i));
    writeNamed(s, names, 3);
    const fs::path other = s.root / "in2";
    fs::create_directory(other);
    std::int32_t number = 50000;
    for (const std::string& name : names) {
        writeRecording(other / name, smallFrames(4, number));
        number += 4;
    }
}
void actTwoRunsTakeTurns(Scene& s) {
    const fs::path other = s.root / "in2", otherRef = s.root / "ref2";
    fs::create_directory(otherRef);
    std::vector<std::string> second{SF11SEGY_EXE, "-di", other.string(), "-do", otherRef.string()};
    second.insert(second.end(), s.options.begin(), s.options.end());
    run(Launch(second));
    second[4] = s.out.string();
    second.insert(second.end(), {"-j", "4"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child a = start(s.launch({"-j", "4"}));
        Child b = start(Launch(second));
        const Ended ra = finish(a), rb = finish(b);
        EXPECT_EQ(ra.status, 0) << describe(ra);
        EXPECT_EQ(rb.status, 0) << describe(rb);
        EXPECT_EQ(listDir(s.out), listDir(s.ref));
        for (const std::string& name : listDir(s.in)) {
            const std::string sgy = sgyOf(name.substr(0, name.size() - 4)), log = name + ".log";
            const bool first = fixture::readFile(s.out / sgy) == fixture::readFile(s.ref / sgy) &&
                               fixture::readFile(s.out / log) == fixture::readFile(s.ref / log);
            const bool otherRun = fixture::readFile(s.out / sgy) == fixture::readFile(otherRef / sgy) &&
                                  fixture::readFile(s.out / log) == fixture::readFile(otherRef / log);
            EXPECT_TRUE(first || otherRun) << name << ": its .sgy and .log are not one run's pair";
        }
    }
}

// A terminating signal at a random moment of a run over an earlier run's outputs, with one worker over 300
// small recordings and with eight over 60 others: no temporary is left, and every recording's .sgy and .log
// are one run's pair (the earlier run's, -ibm, or this one's), never one of each. Each signal, twice.
void setupSmallRecordings(Scene& s) {
    std::vector<std::string> names;
    names.reserve(300);
    for (int i = 0; i < 300; ++i)
        names.push_back(numberedName('s', 1000 + i));
    writeNamed(s, names, 2);
    fs::create_directory(s.root / "in8");
    for (int i = 0; i < 60; ++i)
        writeRecording(s.root / "in8" / numberedName('t', i), beamFrames(3, 10 * i));
}
void actSignalsAtRandomMoments(Scene& s) {
    std::mt19937 random(20261221);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
    for (const auto& runOf : {std::pair{s.in, "1"}, std::pair{s.root / "in8", "8"}}) {
        const fs::path& input = runOf.first; // plain names: lambdas below capture them (clang 14)
        const char* const jobs = runOf.second;
        const fs::path earlier = s.root / ("earlier" + std::string(jobs)),
                       now = s.root / ("now" + std::string(jobs));
        for (const fs::path& dir : {earlier, now})
            fs::create_directory(dir);
        const auto argv = [&](const fs::path& out, const std::vector<std::string>& extra) {
            std::vector<std::string> a{SF11SEGY_EXE, "-di", input.string(), "-do", out.string(), "-j", jobs};
            a.insert(a.end(), s.options.begin(), s.options.end());
            a.insert(a.end(), extra.begin(), extra.end());
            return Launch(a);
        };
        run(argv(earlier, {"-ibm"}));
        run(argv(now, {}));
        for (const int signal : signals)
            for (int trial = 0; trial < 2; ++trial) {
                SCOPED_TRACE(std::string("-j ") + jobs + ", signal " + std::to_string(signal));
                fs::remove_all(s.out);
                fs::copy(earlier, s.out);
                Child child = start(argv(s.out, {}));
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
                ::kill(child.pid, signal);
                const Ended r = finish(child);
                EXPECT_TRUE(!r.exited || r.status == 0) << describe(r);
                if (!r.exited) {
                    EXPECT_EQ(r.signal, signal) << describe(r);
                }
                s.expectOutputsWholeOrAbsent(s.out);
                for (const std::string& name : listDir(input)) {
                    const std::string sgy = sgyOf(name.substr(0, name.size() - 4)), log = name + ".log";
                    const Bytes gotSgy = fixture::readFile(s.out / sgy),
                                gotLog = fixture::readFile(s.out / log);
                    const bool fromNow =
                        gotSgy == fixture::readFile(now / sgy) && gotLog == fixture::readFile(now / log);
                    const bool fromEarlier = gotSgy == fixture::readFile(earlier / sgy) &&
                                             gotLog == fixture::readFile(earlier / log);
                    ASSERT_TRUE(fromNow || fromEarlier)
                        << name << ": its .sgy and .log are not one run's pair";
                }
            }
    }
}

// ---- The outputs written behind the conversion ----
//
// A worker hands each full block of its SEG-Y file and log to a writing thread of its own. A third table of
// surroundings: a write that fails in that thread, a thread that cannot be started, and the memory of eight
// workers whose blocks are all in use.

// b's SEG-Y file takes 13 blocks: the writing thread of its conversion makes many more writes than the
// eighth, where no thread that converts or prints gets in this run.
constexpr int kFailedWrite = 8;

void setupWriteFailure(Scene& s) {
    s.options = {"-f", "1"};
    writeRecording(s.in / "a.sbp", beamFrames(3));
    writeRecording(s.in / "b.sbp", beamFrames(400, 10));
}

// The eighth write of every thread fails: the writing thread's is one of b's blocks. The failure is told as
// a write that fails in line tells it: one line naming b's SEG-Y file and the reason, then the end of the
// run; a's outputs stand, the earlier run's pair of b stays, and no temporary is left. With one worker and
// with four (which convert b again alone after a full disk, and meet it again), for an I/O error and a full
// disk.
void actWriteFailsInTheWritingThread(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path trace = s.root / "trace";
    for (const auto& [error, errorName] : {std::pair{EIO, "EIO"}, std::pair{ENOSPC, "ENOSPC"}})
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(errorName) + ", -j " + jobs);
            fs::remove_all(s.out);
            fs::create_directory(s.out);
            ASSERT_EQ(run(s.launch({"-ibm"})).status, 0);
            const Bytes earlierSgy = fixture::readFile(s.out / sgyOf("b"));
            const std::string earlierLog = fixture::readText(s.out / "b.sbp.log");
            const Ended r = run(underStrace(
                {"-o", trace.string(), "-e", "trace=execve,write,clone,clone3", "-e",
                 "inject=write:error=" + std::string(errorName) + ":when=" + std::to_string(kFailedWrite)},
                s.argv(s.out, {"-j", jobs})));
            EXPECT_EQ(r.status, 255) << describe(r);
            EXPECT_EQ(linesOf(r.out),
                      (std::vector<std::string>{readingLine(s.in / "a.sbp"), readingLine(s.in / "b.sbp"),
                                                "Unable to write : " + (s.out / sgyOf("b")).string() + " : " +
                                                    std::strerror(error),
                                                "End of execution ....", "attente return..."}))
                << describe(r);
            s.expectAsReference(sgyOf("a"));
            s.expectAsReference("a.sbp.log");
            EXPECT_TRUE(fixture::readFile(s.out / sgyOf("b")) == earlierSgy)
                << "b's earlier SEG-Y file is gone";
            EXPECT_EQ(fixture::readText(s.out / "b.sbp.log"), earlierLog);
            s.expectOutputsWholeOrAbsent(s.out);
            if (std::string(jobs) != "1") continue;
            // With one worker the recordings are converted on a thread that the main thread starts, and b,
            // too long for its blocks to wait for its commit, is written by the writing thread that the
            // converting thread starts: the write that failed first was made by neither of the first two.
            const auto calls = tracedCalls(trace);
            const auto injected = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
                return call.second.find("(INJECTED)") != std::string::npos;
            });
            ASSERT_NE(injected, calls.end()) << "no write failed";
            const long mainThread = mainThreadOf(calls);
            EXPECT_NE(injected->first, mainThread) << "b's blocks were written by the committing thread";
            EXPECT_FALSE(threadsStartedBy(calls, mainThread).contains(injected->first))
                << "b's blocks were written by the converting thread";
        }
}

// A recording whose first frame is large and the rest small: from the first frame, its traces look few
// enough for its blocks to wait for its commit, and it outgrows them (301 traces where the blocks hold 124).
// With one worker the blocks held so far are written then, in their order, and the rest in line; the files
// are those of two workers, whose conversions never hold their blocks, and so are the files of the small
// recording after it, which holds its blocks for its commit.
void setupOutgrownBlocks(Scene& s) {
    s.options = {"-f", "1"};
    std::vector<SbpFrame> frames = smallFrames(301);
    frames[0].sampleDim2 = 5;
    frames[0].sampleDim1 = 2048;
    writeRecording(s.in / "a.sbp", frames);
    writeRecording(s.in / "b.sbp", beamFrames(20, 500));
}
void actOutgrownBlocks(Scene& s) {
    const fs::path two = s.root / "two";
    fs::create_directory(two);
    const Ended withTwo = run(Launch(s.argv(two, {"-j", "2"})));
    const Ended withOne = run(s.launch());
    ASSERT_EQ(withOne.status, 0) << describe(withOne);
    EXPECT_EQ(withTwo.status, withOne.status) << describe(withTwo);
    EXPECT_EQ(withTwo.out, withOne.out);
    EXPECT_EQ(fs::file_size(s.out / sgyOf("a")), kHeaders + 301 * (kTraceHeader + 4 * 2048));
    EXPECT_TRUE(treeOf(s.out) == treeOf(two)) << "one worker's files differ from two workers'";
    s.expectAllAsReference();
}

// No thread can be started but the first, the one that takes the signals (strace refuses the others): the
// converter writes every block itself, and the run is the run with a writing thread.
void actWritingThreadRefused(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path trace = s.root / "trace";
    const Ended r = run(underStrace({"-o", trace.string(), "-e", "trace=execve,clone,clone3,write", "-e",
                                     "inject=clone,clone3:error=EAGAIN:when=2+"},
                                    s.argv(s.out)));
    EXPECT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{readingLine(s.in / "a.sbp"), readingLine(s.in / "b.sbp")}));
    EXPECT_EQ(listDir(s.out), listDir(s.ref));
    s.expectAllAsReference();
    const auto calls = tracedCalls(trace);
    const long main = mainThreadOf(calls);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const auto& call) {
                                return call.second.find("clone") != std::string::npos &&
                                       call.second.find("(INJECTED)") != std::string::npos;
                            }))
        << "no thread was refused\n"
        << fixture::readText(trace);
    for (const auto& [thread, call] : calls)
        if (call.starts_with(" write(") || call.starts_with(" <... write resumed>")) {
            EXPECT_EQ(thread, main) << "written by another thread:" << call;
        }
}

// Eight workers on recordings of 2.5 MB of SEG-Y each, every write held 20 ms so that each worker's four
// SEG-Y blocks all wait for its writing thread, and each recording read in whole blocks as from a disk (reads
// of only what the page cache holds refused): peak resident memory stays under the limit.
void setupEightLongRecordings(Scene& s) {
    s.options = {"-f", "1"};
    for (int i = 0; i < 8; ++i)
        writeRecording(s.in / numberedName('m', i), beamFrames(300, 1000 * i));
}
void actEightWorkersMemory(Scene& s) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    const fs::path report = s.root / "peak-rss";
    std::vector<std::string> measured{PEAK_RSS_EXE, report.string()};
    for (std::string& arg : s.argv(s.out, {"-j", "8"}))
        measured.push_back(std::move(arg));
    // One set of traced calls: a second trace= would replace the first.
    const std::vector<std::string> options = {"-o", "/dev/null",
                                              "-e", "trace=write,pwrite64,writev,pwritev,preadv2",
                                              "-e", "inject=write,pwrite64,writev,pwritev:delay_exit=20000",
                                              "-e", "inject=preadv2:error=EOPNOTSUPP"};
    const Ended r = run(underStrace(options, measured));
    EXPECT_EQ(r.status, 0) << describe(r);
    const long peakKiB = std::atol(fixture::readText(report).c_str());
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, kPeakRssKiB) << "peak resident memory " << peakKiB << " KiB";
    EXPECT_EQ(listDir(s.out), listDir(s.ref));
    s.expectAllAsReference();
}

const Row kWritingRows[] = {
    {"WriteFailsInTheWritingThread", setupWriteFailure, actWriteFailsInTheWritingThread},
    {"WritingThreadCannotBeStarted", setupWriteFailure, actWritingThreadRefused},
    {"BlocksHeldForTheCommitOutgrown", setupOutgrownBlocks, actOutgrownBlocks},
    {"EightWorkersWithEveryBlockInUse", setupEightLongRecordings, actEightWorkersMemory},
};

INSTANTIATE_TEST_SUITE_P(WrittenBehind, Hostile, ::testing::ValuesIn(kWritingRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

const Row kRunningRows[] = {
    {"SignalsAtRandomMomentsAmongWorkers", setupSmallRecordings, actSignalsAtRandomMoments},
    {"TwoRunsIntoOneFolderTakeTurns", setupTwoInputsSameNames, actTwoRunsTakeTurns},
    {"OutputsFlushedBeforeTheirRenames", setupFourRecordings, actFlushesBeforeRenames},
    {"ReadingLineWhenTheConversionBegins", setupLongRecording, actReadingLineWhenItHappens},
    {"RecordingRenamedOverWhileConverted", setupLongRecording, actRecordingRenamedOver},
    {"RecordingRewrittenInPlaceWhileConverted", setupLongRecording, actRecordingRewrittenInPlace},
    {"RecordingGrowsBetweenPrescanAndWritePass", setupGrowingRecording, actGrowingRecording},
    {"RecordingReplacedBetweenNumberingAndConversion", setupReplacedBeforeConversion,
     actReplacedBeforeConversion},
    {"EarlierPairKeptWhenTheNewRunFails", setupEarlierPair, actEarlierPairKept},
    {"RunEndsWhileARecordingIsNumbered", setupRunEndsWhileNumbering, actRunEndsWhileNumbering},
    {"NumberedRecordingsOpenedOnceByTheWorkers", setupFourRecordings, actNumberedRecordingsOpenedOnce},
    {"EarlierLogPutBackOrToldWhenACommitFails", setupEarlierPair, actEarlierLogPutBackOrTold},
    {"CommitsWhereRenamesCannotRefuseToReplace", setupFourRecordings, actCommitsWithoutNoReplace},
    {"FullDiskWithWorkersAsWithOne", setupFullDisk, actFullDisk},
};

INSTANTIATE_TEST_SUITE_P(WhileRunning, Hostile, ::testing::ValuesIn(kRunningRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
