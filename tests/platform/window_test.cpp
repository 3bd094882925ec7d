// The host layer's window onto a file: the bytes it shows, the arguments it refuses, what becomes of it when
// the file is cut shorter under it (from one thread and from several at once), whether the file still holds
// what was read through it, and a SIGBUS outside every window, which must still end the process.
#include "platform.h"
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

using fixture::kAddressSanitizer;

constexpr auto kAlign = static_cast<std::int64_t>(PLAT_WINDOW_ALIGN);
constexpr auto kWindowBytes = static_cast<std::int64_t>(PLAT_WINDOW_BYTES);
const std::int64_t kPage = ::sysconf(_SC_PAGESIZE);

// Byte i of every test file: never 0, so that a byte that reads as zero is never the file's.
std::uint8_t patternAt(std::int64_t i) {
    const std::uint64_t mixed = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::uint8_t>(1 + (mixed >> 56) % 255);
}

// Writes `size` pattern bytes to `path` and opens the file for reading.
void makeFile(const fs::path& path, std::int64_t size, PlatFile& file) {
    fixture::Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = patternAt(static_cast<std::int64_t>(i));
    fixture::writeFile(path, bytes);
    const PlatError error = platOpenRead(path.string(), file);
    ASSERT_FALSE(error) << path << ": " << error.reason;
}

void cutFile(const fs::path& path, std::int64_t size) {
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// The byte at file offset `at`, read through the window as the program reads it: from memory.
std::uint8_t byteAt(const PlatWindow& window, std::int64_t at) {
    const volatile std::uint8_t* bytes = window.bytes;
    return bytes[at - window.offset];
}

// Whether the window shows the file bytes [from, to) as `expected` gives them.
::testing::AssertionResult reads(const PlatWindow& window, std::int64_t from, std::int64_t to,
                                 const std::function<std::uint8_t(std::int64_t)>& expected) {
    if (window.bytes == nullptr) return ::testing::AssertionFailure() << "the window shows nothing";
    for (std::int64_t at = from; at < to; ++at) {
        const std::uint8_t got = byteAt(window, at);
        if (got != expected(at))
            return ::testing::AssertionFailure()
                   << "the byte at " << at << " reads " << int{got} << ", not " << int{expected(at)}
                   << " (window at " << window.offset << ", " << window.size << " bytes)";
    }
    return ::testing::AssertionSuccess();
}
::testing::AssertionResult showsFile(const PlatWindow& window, std::int64_t from, std::int64_t to) {
    return reads(window, from, to, patternAt);
}
::testing::AssertionResult readsZeros(const PlatWindow& window, std::int64_t from, std::int64_t to) {
    return reads(window, from, to, [](std::int64_t) { return std::uint8_t{0}; });
}

TEST(Window, ShowsTheFilesBytes) {
    fixture::TempDir dir;
    const std::int64_t size = 2 * kAlign + 700001;
    PlatFile file;
    ASSERT_NO_FATAL_FAILURE(makeFile(dir / "f", size, file));
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t size;
    };
    // One window, moved from part to part: each part replaces the last.
    const Case cases[] = {
        {"the first byte", 0, 1},
        {"a page and a byte", 0, kPage + 1},
        {"a whole window at the start", 0, kWindowBytes},
        {"a whole window one alignment in", kAlign, kWindowBytes},
        {"the tail up to the file's end", 2 * kAlign, size - 2 * kAlign},
        {"a whole window at the start again", 0, kWindowBytes},
    };
    PlatWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatError error = platMapWindow(file, c.offset, static_cast<std::size_t>(c.size), window);
        ASSERT_FALSE(error) << error.reason;
        EXPECT_EQ(window.offset, c.offset);
        EXPECT_EQ(window.size, static_cast<std::size_t>(c.size));
        EXPECT_TRUE(showsFile(window, c.offset, c.offset + c.size));
        EXPECT_FALSE(platWindowLost(window));
    }
}

TEST(Window, RefusesWhatItCannotShowAndThenShowsNothing) {
    fixture::TempDir dir;
    PlatFile file;
    ASSERT_NO_FATAL_FAILURE(makeFile(dir / "f", 2 * kAlign + 100, file));
    struct Case {
        const char* name;
        std::int64_t offset;
        std::size_t size;
    };
    const Case cases[] = {
        {"an offset of one byte", 1, 4096},
        {"an offset of one page", kPage, 4096},
        {"an offset of half the alignment", kAlign / 2, 4096},
        {"an offset one page short of the alignment", kAlign - kPage, 4096},
        {"a negative offset", -kAlign, 4096},
        {"a size of 0", 0, 0},
        {"a size of 0 one alignment in", kAlign, 0},
        {"a size one byte above the window's", 0, PLAT_WINDOW_BYTES + 1},
    };
    PlatWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(platMapWindow(file, 0, 4096, window));
        ASSERT_TRUE(showsFile(window, 0, 4096));
        const PlatError error = platMapWindow(file, c.offset, c.size, window);
        EXPECT_TRUE(error);
        EXPECT_FALSE(error.reason.empty());
        EXPECT_EQ(window.bytes, nullptr);
        EXPECT_EQ(window.size, 0u);
        EXPECT_FALSE(platWindowLost(window));
    }
}

TEST(Window, PagesBeyondACutReadAsZerosAndMarkOnlyTheirWindow) {
    fixture::TempDir dir;
    const std::int64_t size = kWindowBytes + 5000;
    const std::int64_t cut = kAlign / 2 + 100;
    const std::int64_t cutPage = cut / kPage * kPage; // where the page that holds the new end starts
    const std::int64_t beyond = cutPage + 3 * kPage + 17;
    PlatFile cutOne, other;
    ASSERT_NO_FATAL_FAILURE(makeFile(dir / "cut", size, cutOne));
    ASSERT_NO_FATAL_FAILURE(makeFile(dir / "other", size, other));
    PlatWindow overCut, overOther, beforeCut;
    ASSERT_FALSE(platMapWindow(cutOne, 0, PLAT_WINDOW_BYTES, overCut));
    ASSERT_FALSE(platMapWindow(other, 0, PLAT_WINDOW_BYTES, overOther));
    ASSERT_FALSE(platMapWindow(cutOne, 0, static_cast<std::size_t>(cutPage), beforeCut));
    ASSERT_TRUE(showsFile(overCut, 0, kWindowBytes)); // its pages were in before the cut
    cutFile(dir / "cut", cut);

    EXPECT_EQ(byteAt(overCut, beyond), 0);
    EXPECT_TRUE(platWindowLost(overCut));
    EXPECT_TRUE(showsFile(overCut, 0, cut));
    EXPECT_TRUE(readsZeros(overCut, cut, kWindowBytes));
    EXPECT_TRUE(showsFile(overOther, 0, kWindowBytes));
    EXPECT_FALSE(platWindowLost(overOther)) << "a window on another file was marked";
    EXPECT_TRUE(showsFile(beforeCut, 0, cutPage));
    EXPECT_FALSE(platWindowLost(beforeCut)) << "a window on the pages before the cut was marked";

    // The loss stays marked while the window shows another part, until it is cleared.
    ASSERT_FALSE(platMapWindow(cutOne, 0, static_cast<std::size_t>(cut), overCut));
    EXPECT_TRUE(showsFile(overCut, 0, cut));
    EXPECT_TRUE(platWindowLost(overCut));
    platClearWindow(overCut);
    EXPECT_EQ(overCut.bytes, nullptr);
    EXPECT_FALSE(platWindowLost(overCut));
    ASSERT_FALSE(platMapWindow(cutOne, 0, static_cast<std::size_t>(cut), overCut));
    EXPECT_TRUE(showsFile(overCut, 0, cut));
    EXPECT_FALSE(platWindowLost(overCut));

    // A window that goes while marked leaves no mark to the window that comes after it.
    {
        PlatWindow gone;
        ASSERT_FALSE(platMapWindow(cutOne, 0, PLAT_WINDOW_BYTES, gone));
        EXPECT_EQ(byteAt(gone, beyond), 0);
        EXPECT_TRUE(platWindowLost(gone));
    }
    PlatWindow next;
    ASSERT_FALSE(platMapWindow(other, 0, PLAT_WINDOW_BYTES, next));
    EXPECT_TRUE(showsFile(next, 0, kWindowBytes));
    EXPECT_FALSE(platWindowLost(next));
}

TEST(Window, ThreadsReadingAtOnceMarkOnlyTheWindowsThatLostPages) {
    fixture::TempDir dir;
    constexpr int kThreads = 6, kRounds = 20;
    constexpr std::int64_t cut = kAlign / 2 + 100;
    struct Reader {
        bool cut = false;
        PlatFile file{};
        PlatWindow window{};
        bool mapped = true;
        // The first offset that read other than the file holds (zeros beyond a cut).
        std::int64_t wrongAt = -1;
        bool lost = false;
    };
    std::vector<Reader> readers(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        Reader& reader = readers[static_cast<std::size_t>(i)];
        const fs::path path = dir / std::string("f").append(std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(makeFile(path, kWindowBytes, reader.file));
        reader.cut = i % 2 == 0;
        if (reader.cut) cutFile(path, cut);
    }
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(readers.size());
    for (Reader& reader : readers)
        threads.emplace_back([&reader, &start] {
            const std::int64_t holds = reader.cut ? cut : kWindowBytes;
            start.arrive_and_wait();
            // Each round shows the file afresh, so that the pages beyond a cut fault again, in every thread
            // that reads a cut file at once.
            for (int round = 0; round < kRounds && reader.wrongAt < 0; ++round) {
                if (platMapWindow(reader.file, 0, PLAT_WINDOW_BYTES, reader.window)) {
                    reader.mapped = false;
                    break;
                }
                for (std::int64_t at = round; at < kWindowBytes; at += 1021) {
                    const std::uint8_t expected = at < holds ? patternAt(at) : 0;
                    if (byteAt(reader.window, at) != expected) {
                        reader.wrongAt = at;
                        break;
                    }
                }
            }
            reader.lost = platWindowLost(reader.window);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        const Reader& reader = readers[static_cast<std::size_t>(i)];
        SCOPED_TRACE("thread " + std::to_string(i) + (reader.cut ? ", its file cut" : ", its file whole"));
        EXPECT_TRUE(reader.mapped);
        EXPECT_EQ(reader.wrongAt, -1);
        EXPECT_EQ(reader.lost, reader.cut);
    }
}

TEST(Window, HoldsTellsWhetherTheFileStillHoldsTheBytesRead) {
    // A file whose end lies inside a page; the window shows either its first part (the page after the one
    // that holds end - 1 is then in the window and is read) or its tail (the file's size is asked).
    const std::int64_t inPage = kPage / 2 + 7, step = kPage / 8;
    const std::int64_t size = 2 * kAlign + 5 * kPage + inPage;
    const std::int64_t end = 10 * kPage + inPage;
    struct Case {
        const char* name;
        bool tail;
        std::int64_t end;
        std::int64_t cut; // the file's new size; -1: not cut
        bool holds;
        bool grownBack = false; // a page beyond the cut read, then the file given its size again
    };
    const Case cases[] = {
        {"unchanged, end inside the window", false, end, -1, true},
        {"unchanged, end on a page boundary", false, 10 * kPage, -1, true},
        {"unchanged, end at the file's end", true, size, -1, true},
        {"unchanged, end in the file's last page", true, size - step, -1, true},
        {"cut below end, in end's page", false, end, end - step, false},
        {"cut below end, in the file's last page", true, size, size - step, false},
        {"cut below end's page", false, end, 8 * kPage + inPage, false},
        {"cut at end", false, end, end, true},
        {"cut after end, in end's page", false, end, end + step, true},
        {"cut where the next page starts", false, end, 11 * kPage, true},
        {"cut inside the next page", false, end, 11 * kPage + step, true},
        {"cut pages after end", false, end, 20 * kPage, true},
        {"cut at end, in the file's last page", true, size - step, size - step, true},
        {"cut after end, in the file's last page", true, size - 2 * step, size - step, true},
        {"a page lost, the file's size as before", false, end, 8 * kPage + inPage, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        PlatFile file;
        ASSERT_NO_FATAL_FAILURE(makeFile(dir / "f", size, file));
        const std::int64_t offset = c.tail ? 2 * kAlign : 0;
        const std::int64_t shown = c.tail ? size - offset : kWindowBytes;
        PlatWindow window;
        ASSERT_FALSE(platMapWindow(file, offset, static_cast<std::size_t>(shown), window));
        ASSERT_TRUE(showsFile(window, offset, c.end)); // what the caller read
        const std::int64_t endPage = (c.end - 1) / kPage * kPage;
        if (c.cut >= 0) {
            cutFile(dir / "f", c.cut);
            if (c.cut < c.end && c.cut >= endPage) {
                // The case the check exists for: bytes beyond the new end, in its page, read as zeros
                // without any fault.
                EXPECT_TRUE(showsFile(window, offset, c.cut));
                EXPECT_TRUE(readsZeros(window, c.cut, c.end));
                EXPECT_FALSE(platWindowLost(window));
            }
        }
        if (c.grownBack) {
            // A page lost while it was read, and the file as long as before: what a read error of the
            // disk or the share leaves. Its size says nothing; the lost page must.
            EXPECT_EQ(byteAt(window, (c.cut / kPage + 1) * kPage), 0);
            EXPECT_TRUE(platWindowLost(window));
            cutFile(dir / "f", size);
        }
        // When the file now ends between end and the next page, reading that page faults although every
        // byte read is still there: the file's size must decide then.
        EXPECT_EQ(platWindowHolds(file, window, c.end), c.holds)
            << "end " << c.end << ", cut to " << c.cut << ", page " << kPage;
    }
}

// ---- A SIGBUS in no window ----

extern "C" void ownBusHandler(int) {
    static const char text[] = "the process's own SIGBUS handler ran\n";
    static_cast<void>(!::write(STDERR_FILENO, text, sizeof text - 1));
    ::_exit(42);
}

// In a process of its own: maps a window of `path` (which installs the host layer's handler) and has it lose
// a page, then maps the file itself, as some library might, and reads beyond the cut: a fault in no window.
// Never returns.
void faultOutsideEveryWindow(const fs::path& path, bool ownHandler) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    auto fail = [](const char* stage) {
        std::fprintf(stderr, "%s\n", stage);
        ::_exit(3);
    };
    if (ownHandler) {
        struct sigaction action {};
        action.sa_handler = ownBusHandler;
        sigemptyset(&action.sa_mask);
        if (::sigaction(SIGBUS, &action, nullptr) != 0) fail("own handler not installed");
    }
    PlatFile file;
    PlatWindow window;
    if (platOpenRead(path.string(), file) || platMapWindow(file, 0, PLAT_WINDOW_BYTES, window))
        fail("no window");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* own = ::mmap(nullptr, PLAT_WINDOW_BYTES, PROT_READ, MAP_SHARED, fd, 0);
    if (own == MAP_FAILED) fail("the test's own mapping failed");
    cutFile(path, kAlign / 2);
    if (byteAt(window, kAlign) != 0 || !platWindowLost(window)) fail("the window did not lose its page");
    const volatile std::uint8_t* bytes = static_cast<const std::uint8_t*>(own);
    std::fprintf(stderr, "lived past the fault, read %d\n", bytes[kAlign]);
    ::_exit(0);
}

// A flag of ASAN_OPTIONS (the last one given wins), or `otherwise`.
std::string asanOption(std::string_view flag, std::string otherwise) {
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string_view rest = options != nullptr ? options : "";
    while (!rest.empty()) {
        const std::size_t stop = rest.find_first_of(":, ");
        const std::string_view item = rest.substr(0, stop);
        if (item.size() > flag.size() && item.starts_with(flag) && item[flag.size()] == '=')
            otherwise = std::string(item.substr(flag.size() + 1));
        rest = stop == std::string_view::npos ? std::string_view{} : rest.substr(stop + 1);
    }
    return otherwise;
}

TEST(WindowDeathTest, AFaultInNoWindowDoesWhatTheProcessDidBefore) {
    // Each case in a fresh process that runs this test again, so that the host layer's handler is installed
    // after whatever the case sets up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without a handler of its own the process ends as SIGBUS ends it; under AddressSanitizer its handler is
    // the process's, which reports the fault and then aborts or exits as ASAN_OPTIONS say.
    const auto endWithoutHandler = []() -> std::function<bool(int)> {
        if (!kAddressSanitizer) return ::testing::KilledBySignal(SIGBUS);
        const std::string abortOption = asanOption("abort_on_error", "0");
        if (abortOption == "1" || abortOption == "true") return ::testing::KilledBySignal(SIGABRT);
        return ::testing::ExitedWithCode(std::atoi(asanOption("exitcode", "1").c_str()));
    };
    struct Case {
        const char* name;
        bool ownHandler;
        std::function<bool(int)> ends;
        const char* told; // on standard error
    };
    const Case cases[] = {
        {"no handler of the process's own", false, endWithoutHandler(),
         kAddressSanitizer ? "AddressSanitizer: BUS on unknown address" : ""},
        {"a handler the process installed before", true, ::testing::ExitedWithCode(42),
         "the process's own SIGBUS handler ran"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::TempDir dir;
        PlatFile file;
        ASSERT_NO_FATAL_FAILURE(makeFile(dir / "f", kWindowBytes, file));
        EXPECT_EXIT(faultOutsideEveryWindow(dir / "f", c.ownHandler), c.ends, c.told);
    }
}

// In a process of its own: maps a window of `path` (which installs the host layer's handler), then sends
// itself SIGBUS as kill(1) would. Never returns.
void sigbusSentAfterAWindow(const fs::path& path) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    PlatFile file;
    PlatWindow window;
    if (platOpenRead(path.string(), file) || platMapWindow(file, 0, PLAT_WINDOW_BYTES, window)) {
        std::fprintf(stderr, "no window\n");
        ::_exit(3);
    }
    ::kill(::getpid(), SIGBUS);
    std::fprintf(stderr, "lived past a SIGBUS sent to it\n");
    ::_exit(0);
}

TEST(WindowDeathTest, ASigbusSentByKillEndsTheProcessAsBefore) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer takes SIGBUS for its own reports";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fixture::TempDir dir;
    PlatFile file;
    ASSERT_NO_FATAL_FAILURE(makeFile(dir / "f", kWindowBytes, file));
    EXPECT_EXIT(sigbusSentAfterAWindow(dir / "f"), ::testing::KilledBySignal(SIGBUS), "");
}

} // namespace
