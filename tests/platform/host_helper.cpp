// A process that uses the host layer as the converter does, for the tests that must end a process, signal it
// or make it wait: each mode does one thing, tells how far it got by creating a file named in its arguments,
// and ends by its exit status.
//
//   hold DIR NAME THREADS READY       protected; THREADS threads (and the main one) each hold a tracked
//                                     temporary of DIR/NAME, then READY appears and the process waits
//   pairs DIR THREADS GO READY        protected; THREADS threads commit pairs DIR/pK.sgy and DIR/pK.log over
//                                     and over, each pair's two files holding one generation number; READY
//                                     appears once every pair was committed once. With GO other than "-", one
//                                     thread's next commit then stops between its two renames: READY.between
//                                     appears, and the commit goes on once GO appears
//   lock DIR                          takes DIR's lock, printing "waiting" before a wait and then
//                                     "locked, waited N" (N 0 or 1)
//   flush DIR                         writes DIR/out.sgy through a temporary, flushed before its rename, the
//                                     folder flushed after
#include "platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "host_helper: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(3);
}

void check(const PlatError& error, const std::string& what) {
    if (error) fail(what + ": " + error.reason);
}

// Creates `path` whole: written under another name, then renamed, so that whoever sees it sees it all.
void announce(const std::string& path) {
    const std::string part = path + ".new";
    std::ofstream(part) << "ready\n";
    check(platRenameOver(part, path), "announcing " + path);
}

// Waits for the end that the test brings (a signal, a kill); ends by itself, failing, when none comes.
[[noreturn]] void waitForTheEnd() {
    std::this_thread::sleep_for(120s);
    fail("no end came");
}

// Threads that wait until a count of them has arrived (std::latch, whose waits MinGW's library can miss).
class Meeting {
  public:
    explicit Meeting(int count) : left_(count) {}
    void arrive() {
        std::lock_guard held(mutex_);
        if (--left_ == 0) allThere_.notify_all();
    }
    void wait() {
        std::unique_lock held(mutex_);
        allThere_.wait(held, [this] { return left_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable allThere_;
    int left_;
};

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Held {
    PlatFile file;
    std::string path;
    int slot = -1;
};

Held holdTemporary(const std::string& finalPath) {
    Held held;
    check(platCreateTemporary(finalPath, held.file, held.path, held.slot), "creating a temporary");
    if (held.slot < 0) fail("a temporary not tracked");
    check(platWrite(held.file, bytesOf("held\n")), "writing " + held.path);
    return held;
}

int hold(const std::string& dir, const std::string& name, int threads, const std::string& ready) {
    platProtectProcess();
    const std::string finalPath = dir + PLAT_PATH_SEPARATOR + name;
    Meeting created(threads + 1);
    std::vector<std::thread> holders;
    holders.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        holders.emplace_back([&] {
            Held held = holdTemporary(finalPath);
            created.arrive();
            waitForTheEnd();
        });
    [[maybe_unused]] const Held own = holdTemporary(finalPath); // held open until the end
    created.arrive();
    created.wait();
    announce(ready);
    waitForTheEnd();
}

// One output of a pair under its temporary name.
struct Pending {
    PlatFile file;
    std::string path;
    int slot = -1;
};

Pending writePending(const std::string& finalPath, const std::string& text) {
    Pending pending;
    check(platCreateTemporary(finalPath, pending.file, pending.path, pending.slot), "creating a temporary");
    check(platWrite(pending.file, bytesOf(text)), "writing " + pending.path);
    return pending;
}

// Renamed into place while open, then closed: the order that keeps each temporary locked until its rename.
void commitPair(Pending& sgy, Pending& log, const std::string& sgyPath, const std::string& logPath,
                const std::string& between, const std::string& go) {
    {
        PlatCommitGuard guard;
        check(platRenameOver(sgy.path, sgyPath), "renaming " + sgy.path);
        if (!go.empty()) {
            announce(between);
            for (int waits = 0; !std::filesystem::exists(go); ++waits) {
                if (waits == 60000) fail("no go came");
                std::this_thread::sleep_for(1ms);
            }
        }
        check(platRenameOver(log.path, logPath), "renaming " + log.path);
        platUntrackTemporary(sgy.slot);
        platUntrackTemporary(log.slot);
    }
    check(platClose(sgy.file), "closing " + sgyPath);
    check(platClose(log.file), "closing " + logPath);
}

int pairs(const std::string& dir, int threads, const std::string& go, const std::string& ready) {
    platProtectProcess();
    constexpr int PAIRS_PER_THREAD = 4;
    Meeting firstRound(threads);
    std::atomic<bool> announced{false};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int generation = 1; generation < 1000000; ++generation) {
                for (int k = t * PAIRS_PER_THREAD; k < (t + 1) * PAIRS_PER_THREAD; ++k) {
                    const std::string stem = dir + PLAT_PATH_SEPARATOR + "p" + std::to_string(k);
                    const std::string text = std::to_string(generation) + "\n";
                    Pending sgy = writePending(stem + ".sgy", text);
                    Pending log = writePending(stem + ".log", text);
                    const bool stops = go != "-" && t == 0 && announced.load();
                    commitPair(sgy, log, stem + ".sgy", stem + ".log", ready + ".between", stops ? go : "");
                }
                if (generation == 1) {
                    firstRound.arrive();
                    if (t == 0) {
                        firstRound.wait();
                        announce(ready);
                        announced = true;
                    }
                }
            }
            fail("no end came");
        });
    waitForTheEnd();
}

int lock(const std::string& dir) {
    PlatFolderLock folderLock;
    bool waited = false;
    check(platLockFolder(dir, folderLock, waited,
                         [] {
                             std::printf("waiting\n");
                             std::fflush(stdout);
                         }),
          "locking " + dir);
    if (!folderLock.held()) fail("no lock held");
    std::printf("locked, waited %d\n", waited ? 1 : 0);
    return 0;
}

int flush(const std::string& dir) {
    const std::string finalPath = dir + PLAT_PATH_SEPARATOR + "out.sgy";
    Pending out = writePending(finalPath, "flushed\n");
    check(platFlushFile(out.file), "flushing " + out.path);
    check(platRenameOver(out.path, finalPath), "renaming " + out.path);
    check(platClose(out.file), "closing " + finalPath);
    check(platFlushDirectory(dir), "flushing " + dir);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "hold" && args.size() == 5)
        return hold(args[1], args[2], std::atoi(args[3].c_str()), args[4]);
    if (mode == "pairs" && args.size() == 5)
        return pairs(args[1], std::atoi(args[2].c_str()), args[3], args[4]);
    if (mode == "lock" && args.size() == 2) return lock(args[1]);
    if (mode == "flush" && args.size() == 2) return flush(args[1]);
    fail("unknown mode or arguments");
}
