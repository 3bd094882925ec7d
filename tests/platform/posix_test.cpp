// The host layer's hold on a POSIX process: every catchable signal that ends a process ends it by that signal
// and leaves no temporary, whichever threads created them; a signal that comes while a pair of outputs is
// being committed, or while a temporary is being created, waits for it; a signal ignored from the start stays
// ignored; and the flushes that reach the system (the temporary's before its rename, the folder's after).
#include "child.h"
#include "platform.h"
#include "support.h"
#include "tracked.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kStrace = "/usr/bin/strace";

struct Signal {
    int number;
    const char* name;
};
const Signal kTerminatingSignals[] = {
    {SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};

std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(TEMPORARY_MARK) != std::string::npos)
            names.push_back(entry.path().filename().string());
    return names;
}

// A folder for the outputs, and the helper's marks beside it.
struct Scene {
    fixture::TempDir root;
    fs::path out = root / "out";
    fs::path ready = root / "ready";
    Scene() { fs::create_directory(out); }
    bool isReady() const {
        return child::waitFor([&] { return fs::exists(ready); });
    }
};

// Every pair pK.sgy / pK.log in `dir` is wholly one commit's: both there with one generation, or neither.
::testing::AssertionResult pairsWhole(const fs::path& dir, int pairs) {
    for (int k = 0; k < pairs; ++k) {
        const fs::path sgy = dir / ("p" + std::to_string(k) + ".sgy"),
                       log = dir / ("p" + std::to_string(k) + ".log");
        if (fs::exists(sgy) != fs::exists(log))
            return ::testing::AssertionFailure() << "pair " << k << ": only one of its files was committed";
        if (fs::exists(sgy) && fixture::readText(sgy) != fixture::readText(log))
            return ::testing::AssertionFailure()
                   << "pair " << k << ": .sgy of generation " << fixture::readText(sgy)
                   << ", .log of generation " << fixture::readText(log);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult endedBy(const child::Ended& end, int signalNumber) {
    if (!end.exited && end.signal == signalNumber) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "ended by " << child::describe(end) << ", not by signal " << signalNumber;
}

// ---- Signals ----

TEST(Signals, EachEndsTheProcessByItselfAndNoTemporaryIsLeft) {
    for (const Signal& s : kTerminatingSignals) {
        SCOPED_TRACE(s.name);
        Scene scene;
        // Temporaries created by the main thread and by three others started after the signals were blocked.
        child::Process helper(
            {HOST_HELPER_EXE, "hold", scene.out.string(), "a_F3.sgy", "3", scene.ready.string()});
        ASSERT_TRUE(scene.isReady()) << helper.out();
        ASSERT_EQ(temporariesIn(scene.out).size(), 4u);
        helper.signal(s.number);
        const child::Ended end = helper.wait();
        EXPECT_TRUE(endedBy(end, s.number));
        EXPECT_EQ(temporariesIn(scene.out), std::vector<std::string>{});
    }
}

TEST(Signals, OneIgnoredFromTheStartStaysIgnored) {
    // As nohup leaves SIGHUP, and a shell's background job SIGINT: the ignored signal changes nothing, the
    // next one ends the run.
    const Signal ignored[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
    for (const Signal& s : ignored) {
        SCOPED_TRACE(s.name);
        Scene scene;
        child::Process helper(
            {HOST_HELPER_EXE, "hold", scene.out.string(), "a_F3.sgy", "1", scene.ready.string()}, {s.number});
        ASSERT_TRUE(scene.isReady()) << helper.out();
        helper.signal(s.number);
        helper.signal(SIGTERM);
        const child::Ended end = helper.wait();
        EXPECT_TRUE(endedBy(end, SIGTERM));
        EXPECT_EQ(temporariesIn(scene.out), std::vector<std::string>{});
    }
}

TEST(Signals, ACommitInFlightIsFinishedBeforeTheProcessEnds) {
    // The helper stops between the two renames of a pair, inside its commit, and goes on only once the signal
    // has been sent: the signal must wait for the commit's end.
    const Signal cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGUSR1, "SIGUSR1"}};
    for (const Signal& s : cases) {
        SCOPED_TRACE(s.name);
        Scene scene;
        const fs::path go = scene.root / "go", between = scene.root / "ready.between";
        child::Process helper(
            {HOST_HELPER_EXE, "pairs", scene.out.string(), "2", go.string(), scene.ready.string()});
        ASSERT_TRUE(scene.isReady()) << helper.out();
        ASSERT_TRUE(child::waitFor([&] { return fs::exists(between); })) << helper.out();
        helper.signal(s.number);
        std::ofstream(go) << "go\n";
        const child::Ended end = helper.wait();
        EXPECT_TRUE(endedBy(end, s.number));
        EXPECT_TRUE(pairsWhole(scene.out, 8));
        EXPECT_EQ(temporariesIn(scene.out), std::vector<std::string>{});
    }
}

TEST(Signals, AtARandomMomentAmongWorkersEveryPairIsWholeAndNoTemporaryLeft) {
    // Free-running: four threads create, write and commit pairs; the signal comes at a random moment after
    // every pair was committed once. Each signal a few times.
    std::random_device seeder;
    const unsigned seed = seeder();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> micros(0, 20000);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const Signal& s : kTerminatingSignals) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(s.name) + ", round " + std::to_string(round));
            Scene scene;
            child::Process helper(
                {HOST_HELPER_EXE, "pairs", scene.out.string(), "4", "-", scene.ready.string()});
            ASSERT_TRUE(scene.isReady()) << helper.out();
            std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
            helper.signal(s.number);
            const child::Ended end = helper.wait();
            EXPECT_TRUE(endedBy(end, s.number));
            EXPECT_TRUE(pairsWhole(scene.out, 16));
            EXPECT_EQ(temporariesIn(scene.out), std::vector<std::string>{});
        }
    }
}

// ---- Under strace ----

// `text` as a regular expression that matches it alone.
std::string literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Why strace cannot serve here, or nullptr.
const char* straceMissing() {
    static const char* const reason = []() -> const char* {
        if (!fs::exists(kStrace)) return "strace is not installed (Debian package strace)";
        child::Process probe({kStrace, "-qq", "-o", "/dev/null", "/bin/true"});
        const child::Ended end = probe.wait();
        if (!end.exited || end.status != 0)
            return "strace cannot trace a child process here (ptrace refused)";
        return nullptr;
    }();
    return reason;
}

// strace, following threads, quiet, with `options`, running the helper with `helperArgs`. LeakSanitizer stops
// the process's threads with ptrace at exit, which a process under strace refuses: it is left out there.
std::vector<std::string> underStrace(std::vector<std::string> options,
                                     const std::vector<std::string>& helperArgs) {
    std::vector<std::string> argv{kStrace, "-f", "-qq"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (fixture::kAddressSanitizer) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        argv.insert(argv.end(),
                    {"-E", std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                               "detect_leaks=0"});
    }
    argv.push_back(HOST_HELPER_EXE);
    argv.insert(argv.end(), helperArgs.begin(), helperArgs.end());
    return argv;
}

// The helper that strace (process `tracer`) runs, once it runs it.
pid_t helperUnder(pid_t tracer) {
    return fixture::childRunning(tracer, HOST_HELPER_EXE);
}

TEST(Signals, ACreationInFlightIsTrackedBeforeTheProcessEnds) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    // Each temporary's lock is held back half a second once taken: the file stands in the folder while its
    // creation has not returned, and the signal comes then. It must wait until the file is tracked.
    for (const Signal& s : {Signal{SIGTERM, "SIGTERM"}, Signal{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(s.name);
        Scene scene;
        child::Process tracer(
            underStrace({"-o", "/dev/null", "-e", "trace=flock", "-e", "inject=flock:delay_exit=500000"},
                        {"hold", scene.out.string(), "a_F3.sgy", "2", scene.ready.string()}));
        pid_t helper = -1;
        const bool creating = child::waitFor([&] {
            if (helper < 0) helper = helperUnder(tracer.pid());
            return helper > 0 && !temporariesIn(scene.out).empty();
        });
        ASSERT_TRUE(creating) << "no temporary appeared";
        EXPECT_FALSE(fs::exists(scene.ready)) << "every creation had returned before the signal";
        ::kill(helper, s.number);
        const child::Ended end = tracer.wait();
        // strace ends as its tracee did.
        EXPECT_TRUE(endedBy(end, s.number));
        EXPECT_EQ(temporariesIn(scene.out), std::vector<std::string>{});
    }
}

TEST(Flushes, TheTemporaryIsFlushedBeforeItsRenameAndTheFolderAfter) {
    if (const char* reason = straceMissing()) GTEST_SKIP() << reason;
    Scene scene;
    const fs::path trace = scene.root / "trace";
    child::Process tracer(
        underStrace({"-o", trace.string(), "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2"},
                    {"flush", scene.out.string()}));
    const child::Ended end = tracer.wait();
    ASSERT_TRUE(end.exited && end.status == 0) << child::describe(end);
    const std::string out = literal(scene.out.string()), sgy = literal((scene.out / "out.sgy").string());
    EXPECT_EQ(fixture::readText(scene.out / "out.sgy"), "flushed\n");

    // The steps, in the order of the trace: created (its descriptor), flushed, renamed, the folder opened
    // (its descriptor), flushed.
    const std::regex created("openat\\(AT_FDCWD, \"" + sgy +
                             "\\.sf11segy-part-[^\"]+\", O_WRONLY\\|O_CREAT\\|O_EXCL[^)]*\\)\\s*= (\\d+)");
    const std::regex renamed("rename(at2?)?\\(.*\"" + sgy + "\\.sf11segy-part-[^\"]+\", .*\"" + sgy +
                             "\".*\\)\\s*= 0");
    const std::regex folder("openat\\(AT_FDCWD, \"" + out +
                            "\", O_RDONLY[^)]*O_DIRECTORY[^)]*\\)\\s*= (\\d+)");
    const std::regex flushed("f(data)?sync\\((\\d+)\\)\\s*= 0");
    std::vector<std::string> steps;
    std::map<std::string, std::string> openAt; // what each descriptor was last opened on
    std::istringstream lines(fixture::readText(trace));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, created)) {
            openAt[m[1]] = "temporary";
            steps.push_back("created");
        } else if (std::regex_search(line, m, renamed)) {
            steps.push_back("renamed");
        } else if (std::regex_search(line, m, folder)) {
            openAt[m[1]] = "folder";
            steps.push_back("folder opened");
        } else if (std::regex_search(line, m, flushed)) {
            const auto opened = openAt.find(m[2]);
            steps.push_back((opened != openAt.end() ? opened->second : "another file") + " flushed");
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"created", "temporary flushed", "renamed", "folder opened",
                                               "folder flushed"}))
        << fixture::readText(trace);
}

} // namespace
