// The converter run as a program on directories of recordings: which names it converts and in what order, the
// names and sizes of its outputs, the numbering of traces across files, the console lines and exit statuses.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace {

using namespace e2e;
using fixture::SbpFrame;

// One frame with the fixture's defaults, numbered by the sounder as `trameNumber`.
SbpFrame numbered(std::int32_t trameNumber) {
    SbpFrame frame;
    frame.trameNumber = trameNumber;
    return frame;
}

std::vector<SbpFrame> numberedFrames(std::size_t count, std::int32_t firstNumber) {
    std::vector<SbpFrame> frames;
    for (std::size_t i = 0; i < count; ++i)
        frames.push_back(numbered(firstNumber + static_cast<std::int32_t>(i)));
    return frames;
}

TEST(BatchDriver, DirectoryWithoutRecordingsConvertsNothing) {
    Dirs d;
    for (const char* name : {"a.txt", "b.sbp.bak", "noext", "sbp", "c.sbpx", "d.sb"})
        writeRecording(d.in / name, {SbpFrame{}});
    fs::create_directory(d.in / "sub");

    const fixture::Result r = d.convert();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(listDir(d.out).empty());
}

TEST(BatchDriver, KeepsSbpInAnyCaseAndNamesTheOutputsFromTheInputName) {
    Dirs d;
    for (const char* name : {"a.b.sbp", "C.SBP", "d.Sbp", "e.sbp.bak", "noext", "f.sbpx", "g.sb"})
        writeRecording(d.in / name, {SbpFrame{}});

    const fixture::Result r = d.convert();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readingLine((d.in / "C.SBP").string()) + "\n" +
                         readingLine((d.in / "a.b.sbp").string()) + "\n" +
                         readingLine((d.in / "d.Sbp").string()) + "\n");
    const std::vector<std::string> expected{"C.SBP.log",  "C_F3.sgy",  "a.b.sbp.log",
                                            "a.b_F3.sgy", "d.Sbp.log", "d_F3.sgy"};
    EXPECT_EQ(listDir(d.out), expected);
    for (const char* sgy : {"C_F3.sgy", "a.b_F3.sgy", "d_F3.sgy"})
        EXPECT_TRUE(hasLayout(d.out / sgy, false, 1, 2048));
}

TEST(BatchDriver, ConvertsInBytewiseNameOrder) {
    Dirs d;
    // Created out of order; the order of conversion shows in the Reading File lines and in tracl.
    const std::vector<std::string> sorted{"1.sbp",  "Lx.sbp", "Z.sbp",     "_u.sbp",      "ax.sbp",
                                          "bx.sbp", "x.sbp",  "x.sbp.sbp", "\xC3\xA9.sbp"};
    for (const std::size_t i : {5u, 8u, 1u, 4u, 7u, 0u, 3u, 6u, 2u})
        writeRecording(d.in / sorted[i], {numbered(static_cast<std::int32_t>(100 + i))});

    const fixture::Result r = d.convert();
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (const std::string& name : sorted)
        expected += readingLine((d.in / name).string()) + "\n";
    EXPECT_EQ(r.out, expected);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const fs::path sgy = d.out / (sorted[i].substr(0, sorted[i].size() - 4) + "_F3.sgy");
        ASSERT_TRUE(hasLayout(sgy, false, 1, 2048));
        const SegyFile file(sgy, false);
        EXPECT_EQ(file.i32(0, 1), static_cast<std::int32_t>(i + 1)) << sorted[i];
        EXPECT_EQ(file.i32(0, 13), static_cast<std::int32_t>(100 + i)) << sorted[i];
    }
}

// The input path is always the -di text, one "/" and the name; the outputs go beside the -do text with a "/"
// only when it does not end with one.
TEST(BatchDriver, BuildsPathsFromTheDirectoryTexts) {
    struct Case {
        std::string diSuffix, doSuffix, inputShown;
    };
    for (const Case& c : {Case{"", "", "in/a.sbp"}, Case{"/", "/", "in//a.sbp"}, Case{"/", "", "in//a.sbp"},
                          Case{"", "/", "in/a.sbp"}}) {
        SCOPED_TRACE("-di suffix '" + c.diSuffix + "', -do suffix '" + c.doSuffix + "'");
        Dirs d;
        writeRecording(d.in / "a.sbp", {SbpFrame{}});
        const fixture::Result r =
            sf11segy({"-di", d.in.string() + c.diSuffix, "-do", d.out.string() + c.doSuffix});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, readingLine((d.root.path() / c.inputShown).string()) + "\n");
        EXPECT_EQ(listDir(d.out), (std::vector<std::string>{"a.sbp.log", "a_F3.sgy"}));

        // A missing output directory shows the output path as built.
        const fs::path missing = d.root / "missing";
        const fixture::Result m =
            sf11segy({"-di", d.in.string() + c.diSuffix, "-do", missing.string() + c.doSuffix});
        EXPECT_EQ(m.status, 255);
        EXPECT_EQ(linesOf(m.out).at(1), "Unable to open : " + (missing / "a_F3.sgy").string());
    }
}

TEST(BatchDriver, OutputDirectoryThatCannotHoldFilesEndsTheRun) {
    for (const bool regularFile : {false, true}) {
        SCOPED_TRACE(regularFile ? "-do names a regular file" : "-do names nothing");
        Dirs d;
        writeRecording(d.in / "a.sbp", {SbpFrame{}});
        writeRecording(d.in / "b.sbp", {SbpFrame{}});
        const fs::path target = d.root / "target";
        if (regularFile) fixture::writeFile(target, {'x'});

        const fixture::Result r = sf11segy({"-di", d.in.string(), "-do", target.string()});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, readingLine((d.in / "a.sbp").string()) + "\nUnable to open : " +
                             (target / "a_F3.sgy").string() + "\nEnd of execution ....\nattente return...\n");
        const std::vector<std::string> left = regularFile ? std::vector<std::string>{"in", "out", "target"}
                                                          : std::vector<std::string>{"in", "out"};
        EXPECT_EQ(listDir(d.root.path()), left);
        EXPECT_TRUE(listDir(d.out).empty());
        if (regularFile) {
            EXPECT_EQ(fixture::readText(target), "x");
        }
    }
}

// An input name that does not open as a file still gets its headers-only SEG-Y file and an empty log; the
// status is that of the last name. A FIFO is no recording either, and the run must not wait for its writer.
// A recording that cannot be opened is told with the host's reason; it gets the two headers and an empty log.
TEST(BatchDriver, InputThatCannotBeOpened) {
    enum class Kind { Directory, DanglingLink, Fifo };
    struct Case {
        Kind kind;
        std::vector<std::string> valid; // recordings of one frame beside x.sbp
        int status;
    };
    for (const Case& c : {Case{Kind::Directory, {}, 1}, Case{Kind::DanglingLink, {}, 1},
                          Case{Kind::Fifo, {}, 1}, Case{Kind::Directory, {"a.sbp"}, 1},
                          Case{Kind::DanglingLink, {"z.sbp"}, 0}, Case{Kind::Fifo, {"z.sbp"}, 0}}) {
        for (const bool pad : {false, true}) {
            const char* kind = c.kind == Kind::Directory      ? "directory"
                               : c.kind == Kind::DanglingLink ? "dangling link"
                                                              : "fifo";
            SCOPED_TRACE(std::string(kind) + " x.sbp with " + std::to_string(c.valid.size()) + " other" +
                         (pad ? ", -pad" : ""));
            Dirs d;
            if (c.kind == Kind::Directory)
                fs::create_directory(d.in / "x.sbp");
            else if (c.kind == Kind::DanglingLink)
                fs::create_symlink(d.root / "nowhere", d.in / "x.sbp");
            else
                ASSERT_EQ(::mkfifo((d.in / "x.sbp").c_str(), 0600), 0);
            for (const std::string& name : c.valid)
                writeRecording(d.in / name, {SbpFrame{}});

            const fixture::Result r = d.convert(pad ? std::vector<std::string>{"-pad", "-s", "300"}
                                                    : std::vector<std::string>{"-s", "300"});
            EXPECT_EQ(r.status, c.status);
            // The reading line, then the host's reason right after it.
            const int error = c.kind == Kind::Directory      ? EISDIR
                              : c.kind == Kind::DanglingLink ? ENOENT
                                                             : ENODEV;
            const std::string input = (d.in / "x.sbp").string();
            EXPECT_NE(r.out.find(readingLine(input) + "\nUnable to read : " + input + " : " +
                                 std::strerror(error) + "\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(linesOf(r.out).size(), 2 + c.valid.size()) << r.out;
            // 300 m give 960 points; no frame was read to widen the window.
            EXPECT_TRUE(hasLayout(d.out / "x_F3.sgy", false, 0, 960));
            EXPECT_EQ(fixture::readText(d.out / "x.sbp.log"), "");
            for (const std::string& name : c.valid) {
                const fs::path sgy = d.out / (name.substr(0, name.size() - 4) + "_F3.sgy");
                EXPECT_TRUE(hasLayout(sgy, false, 1, 960));
                EXPECT_EQ(SegyFile(sgy, false).i32(0, 1), 1); // the unread input numbered no trace
            }
        }
    }
}

// a.sbp and a.SBP both name a_F3.sgy: the later name is refused with a line, and the earlier one's traces
// stay.
TEST(BatchDriver, NamesSharingASegyFileDoNotReplaceEachOther) {
    Dirs d;
    SbpFrame upper, lower;
    upper.trameNumber = 7;
    lower.trameNumber = 8;
    writeRecording(d.in / "a.SBP", {upper});
    writeRecording(d.in / "a.sbp", {lower, lower});
    const fixture::Result r = d.convert({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(linesOf(r.out),
              (std::vector<std::string>{
                  readingLine((d.in / "a.SBP").string()), readingLine((d.in / "a.sbp").string()),
                  "ConvertFile : " + (d.in / "a.sbp").string() + " not converted : " +
                      (d.out / "a_F3.sgy").string() + " already holds another recording"}));
    EXPECT_EQ(listDir(d.out), (std::vector<std::string>{"a.SBP.log", "a_F3.sgy"}));
    ASSERT_TRUE(hasLayout(d.out / "a_F3.sgy", false, 1, 2048));
    EXPECT_EQ(SegyFile(d.out / "a_F3.sgy", false).i32(0, 13), 7);
}

// tracl counts the traces of the run, tracr/fldr/cdpt those of the file; the log repeats them in decimal.
TEST(BatchDriver, NumbersTracesAcrossFilesAndWithinEachFile) {
    for (const Mode& mode : {kModes[0], kModes[2]}) {
        SCOPED_TRACE(mode.name);
        Dirs d;
        writeRecording(d.in / "a.sbp", numberedFrames(120, 500));
        writeRecording(d.in / "b.sbp", numberedFrames(80, 9000));
        std::vector<std::string> options = mode.args();
        options.insert(options.end(), {"-s", "10"}); // 32 points
        const fixture::Result r = d.convert(options);
        ASSERT_EQ(r.status, 0);

        struct Expected {
            const char* sgy;
            const char* log;
            std::int32_t traces, firstNumber, firstTracl;
        };
        for (const Expected& e : {Expected{"a_F3.sgy", "a.sbp.log", 120, 500, 1},
                                  Expected{"b_F3.sgy", "b.sbp.log", 80, 9000, 121}}) {
            ASSERT_TRUE(hasLayout(d.out / e.sgy, mode.big, static_cast<std::size_t>(e.traces), 32));
            const SegyFile file(d.out / e.sgy, mode.big);
            const std::vector<std::string> log = linesOf(fixture::readText(d.out / e.log));
            ASSERT_EQ(log.size(), static_cast<std::size_t>(e.traces));
            for (std::int32_t i = 0; i < e.traces; ++i) {
                const auto t = static_cast<std::size_t>(i);
                EXPECT_EQ(file.i32(t, 1), e.firstTracl + i);
                for (const int byte : {5, 9, 25})
                    EXPECT_EQ(file.i32(t, byte), i + 1) << "byte " << byte;
                EXPECT_EQ(file.i32(t, 13), e.firstNumber + i);
                // Position, date and time of the fixture's frames: -4123456 and 48654321 millionths of a
                // degree, 15 March 2007, 08:30:05.123.
                EXPECT_EQ(log[t], "-4.123456 48.654320 20070315T083005 " + std::to_string(e.firstNumber + i) +
                                      " " + std::to_string(i + 1) + " " + std::to_string(e.firstTracl + i));
            }
        }
    }
}

TEST(BatchDriver, RerunReplacesTheOutputs) {
    Dirs d;
    writeRecording(d.in / "a.sbp", numberedFrames(5, 1));
    ASSERT_EQ(d.convert().status, 0);
    ASSERT_TRUE(hasLayout(d.out / "a_F3.sgy", false, 5, 2048));

    writeRecording(d.in / "a.sbp", numberedFrames(2, 70));
    ASSERT_EQ(d.convert().status, 0);
    EXPECT_TRUE(hasLayout(d.out / "a_F3.sgy", false, 2, 2048));
    const SegyFile file(d.out / "a_F3.sgy", false);
    EXPECT_EQ(file.i32(0, 1), 1); // a new run numbers from 1 again
    EXPECT_EQ(file.i32(1, 13), 71);
    EXPECT_EQ(linesOf(fixture::readText(d.out / "a.sbp.log")).size(), 2u);
}

TEST(BatchDriver, BeamNumberNamesTheSegyFile) {
    struct Case {
        std::vector<std::string> options;
        const char* sgy;
    };
    for (const Case& c : {Case{{}, "a_F3.sgy"}, Case{{"-f", "1"}, "a_F1.sgy"}, Case{{"-f", "6"}, "a_F6.sgy"},
                          Case{{"-f", "7"}, "a_F7.sgy"}, Case{{"-f", "0"}, "a_F3.sgy"},
                          Case{{"-f", "8"}, "a_F3.sgy"}, Case{{"-F", "5"}, "a_F5.sgy"}}) {
        SCOPED_TRACE(c.sgy);
        Dirs d;
        writeRecording(d.in / "a.sbp", {SbpFrame{}});
        EXPECT_EQ(d.convert(c.options).status, 0);
        EXPECT_EQ(listDir(d.out), (std::vector<std::string>{"a.sbp.log", c.sgy}));
        EXPECT_TRUE(hasLayout(d.out / c.sgy, false, 1, 2048));
    }
}

SbpFrame delayed(float delay) {
    SbpFrame frame;
    frame.recordingDelay = delay;
    return frame;
}

// With -pad each file gets the trace length its own delays need, and each frame's samples sit at the distance
// of its delay from the file's smallest one; without it every trace is nbPoints long and starts at its delay.
TEST(BatchDriver, PaddingSetsTheTraceLengthOfEachFile) {
    struct Expected {
        const char* sgy;
        std::uint16_t ns;
        std::vector<std::int16_t> delrt;
        std::vector<std::size_t> shift;
        float f1;
    };
    struct Case {
        bool pad;
        std::vector<Expected> files;
    };
    // At 2400 Hz, 0.150 s is 120 samples after 0.100 s, and the float 0.125 lies 59.99 samples after it.
    const Case cases[] = {
        {true,
         {{"a_F3.sgy", 2168, {100, 100, 100}, {0, 120, 59}, 0.1f},
          {"b_F3.sgy", 2048, {200, 200}, {0, 0}, 0.2f}}},
        {false,
         {{"a_F3.sgy", 2048, {100, 150, 125}, {0, 0, 0}, -0.001f},
          {"b_F3.sgy", 2048, {200, 200}, {0, 0}, -0.001f}}},
    };
    for (const Case& c : cases) {
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(c.pad ? "-pad " : "") + mode.name);
            Dirs d;
            writeRecording(d.in / "a.sbp", {delayed(0.100f), delayed(0.150f), delayed(0.125f)});
            writeRecording(d.in / "b.sbp", {delayed(0.2f), delayed(0.2f)});
            std::vector<std::string> options = mode.args();
            if (c.pad) options.push_back("-pad");
            ASSERT_EQ(d.convert(options).status, 0);

            for (const Expected& e : c.files) {
                SCOPED_TRACE(e.sgy);
                ASSERT_TRUE(hasLayout(d.out / e.sgy, mode.big, e.delrt.size(), e.ns));
                const SegyFile file(d.out / e.sgy, mode.big);
                EXPECT_EQ(file.formatCode(), mode.ibm ? 1 : 5);
                for (std::size_t t = 0; t < e.delrt.size(); ++t) {
                    EXPECT_EQ(file.i16(t, 109), e.delrt[t]);
                    EXPECT_EQ(file.f32(t, 185), e.f1);
                    for (std::size_t i = 0; i < e.ns; ++i) {
                        const bool placed = i >= e.shift[t] && i < e.shift[t] + 2048;
                        // Beam 3 of the fixture's frames.
                        const float want = placed ? fixture::sampleValue(2 * 2048 + i - e.shift[t]) : 0.0f;
                        ASSERT_TRUE(encodes(file.word(t, i), want, mode.ibm))
                            << "trace " << t << " sample " << i;
                    }
                }
            }
        }
    }
}

SbpFrame timed(float delay, float frequency) {
    SbpFrame frame = delayed(delay);
    frame.samplingFrequency = frequency;
    return frame;
}

// Delays and frequencies beyond what the 16-bit fields hold: the fields saturate, the trace length stops at
// 65535 samples, and every trace still fits the length that the binary header states.
TEST(BatchDriver, ValuesBeyondTheirFieldsSaturate) {
    struct Expected {
        const char* sgy;
        std::uint16_t ns;
        std::vector<std::int16_t> delrt;
        std::vector<std::uint16_t> dt;
        std::vector<std::size_t> shift;
    };
    struct Case {
        bool pad;
        std::vector<std::string> height;
        std::uint16_t points;
        std::vector<Expected> files;
    };
    // a.sbp: 0 s and 0.5 s at 2400 Hz and 10 Hz, then 40 s at 2400 Hz: a spread of 96000 samples. b.sbp: -40
    // s.
    const Case cases[] = {
        {false,
         {},
         2048,
         {{"a_F3.sgy", 2048, {0, 500, 32767}, {417, 65535, 417}, {0, 0, 0}},
          {"b_F3.sgy", 2048, {-32768}, {417}, {0}}}},
        {true,
         {},
         2048,
         {{"a_F3.sgy", 65535, {0, 0, 0}, {417, 65535, 417}, {0, 5, 65535 - 2048}},
          {"b_F3.sgy", 2048, {-32768}, {417}, {0}}}},
        {true,
         {"-s", "300"},
         960,
         {{"a_F3.sgy", 65535, {0, 0, 0}, {417, 65535, 417}, {0, 5, 65535 - 960}},
          {"b_F3.sgy", 960, {-32768}, {417}, {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pad ? "-pad, " : "") + std::to_string(c.points) + " points");
        Dirs d;
        writeRecording(d.in / "a.sbp", {timed(0.0f, 2400.0f), timed(0.5f, 10.0f), timed(40.0f, 2400.0f)});
        writeRecording(d.in / "b.sbp", {timed(-40.0f, 2400.0f)});
        std::vector<std::string> options = c.height;
        if (c.pad) options.push_back("-pad");
        ASSERT_EQ(d.convert(options).status, 0);

        for (const Expected& e : c.files) {
            SCOPED_TRACE(e.sgy);
            ASSERT_TRUE(hasLayout(d.out / e.sgy, false, e.delrt.size(), e.ns));
            const SegyFile file(d.out / e.sgy, false);
            for (std::size_t t = 0; t < e.delrt.size(); ++t) {
                EXPECT_EQ(file.i16(t, 109), e.delrt[t]) << "trace " << t;
                EXPECT_EQ(file.u16(t, 117), e.dt[t]) << "trace " << t;
                for (const std::size_t i : {e.shift[t], e.shift[t] + c.points - 1})
                    EXPECT_TRUE(
                        encodes(file.word(t, i), fixture::sampleValue(2 * 2048 + i - e.shift[t]), false))
                        << "trace " << t << " sample " << i;
                EXPECT_TRUE(e.shift[t] == 0 || file.word(t, e.shift[t] - 1) == 0) << "trace " << t;
            }
        }
    }
}

} // namespace

namespace {

// On a terminal, standard error shows one progress line per recording and a summary at the end; the outputs
// and the standard output are those of a run without a terminal, whose standard error stays empty.
TEST(BatchDriver, ProgressAndSummaryOnlyOnATerminal) {
    Dirs plain, shown;
    for (const Dirs* dirs : {&plain, &shown}) {
        writeRecording(dirs->in / "a.sbp", numberedFrames(3, 1));
        writeRecording(dirs->in / "b.sbp", numberedFrames(2, 4));
        writeRecording(dirs->in / "b.SBP", numberedFrames(1, 9)); // refused: its SEG-Y name is b.sbp's
    }
    const fixture::Result withoutTerminal = plain.convert();
    EXPECT_EQ(withoutTerminal.err, "");

    // script(1) runs the converter on a pseudo-terminal: both streams come back mixed, with CR LF line ends.
    const std::string command = std::string(SF11SEGY_EXE) + " -di " + shown.in.string() + " -do " +
                                shown.out.string() + " < /dev/null";
    const fixture::Result onTerminal =
        fixture::run({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"});
    ASSERT_EQ(onTerminal.status, withoutTerminal.status) << onTerminal.out << onTerminal.err;
    const std::string& screen = onTerminal.out;
    for (const char* expected :
         {"a.sbp : 3 frames, 100 %, ", "b.SBP : 1 frames, 100 %, ",
          "sf11segy : 2 recordings converted, 4 traces written, 0 damaged, 1 refused, "})
        EXPECT_NE(screen.find(expected), std::string::npos) << expected << " not in:\n" << screen;
    EXPECT_EQ(screen.find("b.sbp : "), std::string::npos) << "a refused recording shows no progress";
    for (const std::string& line : linesOf(withoutTerminal.out)) {
        const std::string onScreen =
            line.substr(0, line.find(plain.root.path().string())) + shown.root.path().string();
        EXPECT_NE(screen.find(onScreen), std::string::npos) << line;
    }
    // The SEG-Y files differ only in card 7, the input path.
    for (const char* name : {"a_F3.sgy", "b_F3.sgy"}) {
        const fixture::Bytes a = fixture::readFile(shown.out / name), b = fixture::readFile(plain.out / name);
        ASSERT_EQ(a.size(), b.size()) << name;
        EXPECT_TRUE(std::equal(a.begin() + kTextHeader, a.end(), b.begin() + kTextHeader)) << name;
    }
    for (const char* name : {"a.sbp.log", "b.SBP.log"})
        EXPECT_EQ(fixture::readFile(shown.out / name), fixture::readFile(plain.out / name)) << name;
}

} // namespace

namespace {

// An existing output that the user running the converter may not write is not replaced: the run ends as for
// an output that cannot be created. Root may write any file, so the run goes through setpriv as "nobody".
TEST(BatchDriver, ReadOnlyOutputIsNotReplaced) {
    std::vector<std::string> asUser;
    if (::geteuid() == 0) {
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv to drop privileges";
        asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    Dirs d;
    writeRecording(d.in / "a.sbp", numberedFrames(2, 1));
    const fs::path earlier = d.out / "a_F3.sgy";
    fixture::writeFile(earlier, fixture::Bytes(10, 0x55));
    // Everyone may list the folders and write into the output folder; nobody may write the earlier file.
    for (const fs::path& dir : {d.root.path(), d.in, d.out})
        fs::permissions(dir, fs::perms::all);
    fs::permissions(earlier, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    std::vector<std::string> argv = asUser;
    for (const std::string& arg :
         {std::string(SF11SEGY_EXE), std::string("-di"), d.in.string(), std::string("-do"), d.out.string()})
        argv.push_back(arg);
    const fixture::Result r = fixture::run(argv);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{readingLine((d.in / "a.sbp").string()),
                                                        "Unable to open : " + earlier.string(),
                                                        "End of execution ....", "attente return..."}));
    EXPECT_EQ(fixture::readFile(earlier), fixture::Bytes(10, 0x55));
    EXPECT_EQ(listDir(d.out), std::vector<std::string>{"a_F3.sgy"});
}

// Arguments that the command line ignores, and a beam replaced by 3, are told to a person at a terminal, with
// the nearest option when one is close; a script's console (no terminal) stays as it was.
TEST(CommandLine, MistakesAreToldOnATerminalOnly) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> told;
    } cases[] = {
        {{"--pad"}, {"sf11segy : argument '--pad' ignored (did you mean -pad?)"}},
        {{"-padd", "-IBMM"},
         {"sf11segy : argument '-padd' ignored (did you mean -pad?)",
          "sf11segy : argument '-IBMM' ignored (did you mean -ibm?)"}},
        {{"-f", "9"}, {"sf11segy : -f 9 is not a beam 1 to 7 : beam 3 used"}},
        {{"-f", "beam2"}, {"sf11segy : -f beam2 is not a beam 1 to 7 : beam 3 used"}},
        {{"stray", "-scalc", "-10"},
         {"sf11segy : argument 'stray' ignored",
          "sf11segy : argument '-scalc' ignored (did you mean -scalco?)",
          "sf11segy : argument '-10' ignored"}},
        {{"-s", "300", "-j", "2", "-f", "7", "-pad"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Dirs d;
        const fixture::Result plain = d.convert(c.args);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.out, "");
        EXPECT_EQ(plain.err, "");

        std::string command = std::string(SF11SEGY_EXE) + " -di " + d.in.string() + " -do " + d.out.string();
        for (const std::string& arg : c.args)
            command += " '" + arg + "'";
        const fixture::Result onTerminal =
            fixture::run({"/usr/bin/script", "-q", "-e", "-c", command + " < /dev/null", "/dev/null"});
        EXPECT_EQ(onTerminal.status, 0);
        std::vector<std::string> screen;
        for (std::string line : linesOf(onTerminal.out)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("sf11segy : ", 0) == 0 && line.find("recordings converted") == std::string::npos)
                screen.push_back(line);
        }
        EXPECT_EQ(screen, c.told) << onTerminal.out;
    }
}

} // namespace
