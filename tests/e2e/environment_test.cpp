// Faults of the surroundings rather than of the recordings: outputs that cannot be written or created, inputs
// beside their outputs, many recordings and long paths. Chosen so that they hold when the tests run as root.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using namespace e2e;
using fixture::SbpFrame;

std::vector<SbpFrame> frames(std::size_t count) {
    std::vector<SbpFrame> list(count);
    for (std::size_t i = 0; i < count; ++i)
        list[i].trameNumber = static_cast<std::int32_t>(i);
    return list;
}

// A write that fails (here a file size limit, as a full disk would) ends the run and takes that name's
// outputs with it; the outputs of the names before stay whole, the names after are not converted. A link at
// an output name is replaced, never written through: a full device linked there is no full disk.
TEST(EnvironmentFaults, FailedWriteRemovesThatNamesOutputs) {
    const Dirs d;
    for (const char* name : {"a.sbp", "c.sbp"})
        writeRecording(d.in / name, frames(3));
    writeRecording(d.in / "b.sbp", frames(30)); // 30 traces of 8432 bytes: beyond the limit below
    fs::create_symlink("/dev/full", d.out / "a_F3.sgy");

    // 100 blocks of 512 bytes: the SEG-Y files of three frames (28896 bytes) fit, that of thirty does not.
    std::vector<std::string> argv{"/bin/sh",    "-c",          "ulimit -f 100 && exec \"$0\" \"$@\"",
                                  SF11SEGY_EXE, "-di",         d.in.string(),
                                  "-do",        d.out.string()};
    const fixture::Result r = fixture::run(argv);
    EXPECT_EQ(r.status, 255);
    const std::vector<std::string> expected{readingLine(d.in / "a.sbp"), readingLine(d.in / "b.sbp"),
                                            "Unable to write : " + (d.out / "b_F3.sgy").string() + " : " +
                                                std::strerror(EFBIG),
                                            "End of execution ....", "attente return..."};
    EXPECT_EQ(linesOf(r.out), expected);
    EXPECT_EQ(listDir(d.out), (std::vector<std::string>{"a.sbp.log", "a_F3.sgy"}));
    EXPECT_FALSE(fs::is_symlink(d.out / "a_F3.sgy"));
    EXPECT_TRUE(hasLayout(d.out / "a_F3.sgy", false, 3, 2048));
    EXPECT_EQ(linesOf(fixture::readText(d.out / "a.sbp.log")).size(), 3u);
}

// A log that cannot be created ends the run like a SEG-Y file that cannot, and leaves no SEG-Y file behind.
TEST(EnvironmentFaults, LogThatCannotBeCreated) {
    const Dirs d;
    fs::create_directory(d.out / "b.sbp.log"); // a directory where the log should go
    for (const char* name : {"a.sbp", "b.sbp", "c.sbp"})
        writeRecording(d.in / name, frames(2));

    const fixture::Result r = d.convert();
    EXPECT_EQ(r.status, 255);
    const std::vector<std::string> expected{readingLine(d.in / "a.sbp"), readingLine(d.in / "b.sbp"),
                                            "Unable to open : " + (d.out / "b.sbp.log").string(),
                                            "End of execution ....", "attente return..."};
    EXPECT_EQ(linesOf(r.out), expected);
    EXPECT_EQ(listDir(d.out), (std::vector<std::string>{"a.sbp.log", "a_F3.sgy", "b.sbp.log"}));
    EXPECT_TRUE(fs::is_directory(d.out / "b.sbp.log"));
    EXPECT_TRUE(hasLayout(d.out / "a_F3.sgy", false, 2, 2048));
}

// Outputs written beside the inputs are never taken for inputs, and a second run replaces them.
TEST(EnvironmentFaults, InputDirectoryAsOutputDirectory) {
    fixture::TempDir dir;
    writeRecording(dir / "a.sbp", frames(3));
    writeRecording(dir / "B.SBP", frames(2));
    const fixture::Bytes a = fixture::readFile(dir / "a.sbp"), b = fixture::readFile(dir / "B.SBP");
    const std::string expectedOut = readingLine(dir / "B.SBP") + "\n" + readingLine(dir / "a.sbp") + "\n";
    const std::vector<std::string> expectedNames{"B.SBP", "B.SBP.log", "B_F3.sgy",
                                                 "a.sbp", "a.sbp.log", "a_F3.sgy"};

    const fixture::Result first = sf11segy({"-di", dir.path().string(), "-do", dir.path().string()});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, expectedOut);
    EXPECT_EQ(listDir(dir.path()), expectedNames);
    const fixture::Bytes aSgy = fixture::readFile(dir / "a_F3.sgy");
    const std::string aLog = fixture::readText(dir / "a.sbp.log");
    EXPECT_TRUE(hasLayout(dir / "a_F3.sgy", false, 3, 2048));
    EXPECT_TRUE(hasLayout(dir / "B_F3.sgy", false, 2, 2048));

    const fixture::Result second = sf11segy({"-di", dir.path().string(), "-do", dir.path().string() + "/"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, expectedOut);
    EXPECT_EQ(listDir(dir.path()), expectedNames);
    EXPECT_EQ(fixture::readFile(dir / "a_F3.sgy"), aSgy);
    EXPECT_EQ(fixture::readText(dir / "a.sbp.log"), aLog);
    EXPECT_EQ(fixture::readFile(dir / "a.sbp"), a);
    EXPECT_EQ(fixture::readFile(dir / "B.SBP"), b);
}

TEST(EnvironmentFaults, ManyRecordings) {
    constexpr std::size_t count = 300;
    const Dirs d;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03zu.sbp", i);
        names.push_back(name);
        SbpFrame tiny;
        tiny.sampleDim1 = 32;
        tiny.sampleDim2 = 1;
        tiny.trameNumber = static_cast<std::int32_t>(i);
        writeRecording(d.in / name, {tiny});
    }

    const fixture::Result r = d.convert({"-f", "1", "-s", "10"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(listDir(d.out).size(), 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(lines[i], readingLine(d.in / names[i]));
        const fs::path sgy = d.out / (names[i].substr(0, 4) + "_F1.sgy");
        ASSERT_TRUE(hasLayout(sgy, false, 1, 32));
        const SegyFile file(sgy, false);
        EXPECT_EQ(file.i32(0, 1), static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(file.i32(0, 13), static_cast<std::int32_t>(i));
        EXPECT_EQ(linesOf(fixture::readText(d.out / (names[i] + ".log"))).size(), 1u);
    }
}

TEST(EnvironmentFaults, PathsLongerThan258CharactersAndNamesAtTheFolderLimit) {
    fixture::TempDir root;
    fs::path in = root.path(), out = root.path();
    const std::string segment(60, 'd');
    for (int i = 0; i < 5; ++i) {
        in /= segment + "i" + std::to_string(i);
        out /= segment + "o" + std::to_string(i);
    }
    fs::create_directories(in);
    fs::create_directories(out);
    // The log's name, 253 characters, leaves no room in the folder's 255 for a temporary named after it.
    const std::string name = std::string(245, 'n') + ".sbp";
    writeRecording(in / name, frames(2));
    ASSERT_GT((in / name).string().size(), 300u);

    const fixture::Result r = sf11segy({"-di", in.string(), "-do", out.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readingLine(in / name) + "\n");
    const fs::path sgy = out / (std::string(245, 'n') + "_F3.sgy");
    EXPECT_TRUE(hasLayout(sgy, false, 2, 2048));
    EXPECT_EQ(linesOf(fixture::readText(out / (name + ".log"))).size(), 2u);
}

} // namespace
