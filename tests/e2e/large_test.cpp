// A recording larger than 2 GiB: frames that begin beyond 2^31 bytes are converted, in both passes of -pad.
// The file is made of a few frames of 600 MB whose unread tails are holes, so that it costs little disk.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace e2e;
using fixture::SbpFrame;

constexpr std::uint32_t kHugeFrame = 600'000'000;
constexpr int kHugeFrames = 4; // 2.4 GB
constexpr int kTailFrames = 3; // all beyond 2^31

void writeAt(int fd, const fixture::Bytes& bytes, off_t offset) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
}

TEST(LargeRecording, FramesBeyondTwoGibibytesAreConverted) {
    const Dirs d;
    const fs::path recording = d.in / "big.sbp";

    const int fd = ::open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // cppcheck-suppress resourceLeak ; the assertion returns only when open gave no descriptor
    ASSERT_GE(fd, 0);
    off_t offset = 0;
    std::int32_t number = 0;
    for (int i = 0; i < kHugeFrames; ++i, ++number) {
        SbpFrame frame;
        frame.trameNumber = number;
        frame.recordingDelay = 0.100f;
        frame.trameSize = kHugeFrame; // the bytes behind the samples are a hole
        writeAt(fd, fixture::sbpFrame(frame), offset);
        offset += kHugeFrame;
    }
    ASSERT_GT(offset, off_t{1} << 31);
    for (int i = 0; i < kTailFrames; ++i, ++number) {
        SbpFrame frame;
        frame.trameNumber = number;
        frame.recordingDelay = i == 1 ? 0.150f : 0.100f; // the largest delay of the file lies beyond 2 GiB
        const fixture::Bytes bytes = fixture::sbpFrame(frame);
        writeAt(fd, bytes, offset);
        offset += static_cast<off_t>(bytes.size());
    }
    ASSERT_EQ(::close(fd), 0);
    struct stat st;
    ASSERT_EQ(::stat(recording.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, offset);

    struct Case {
        bool pad;
        std::uint16_t ns; // 0.150 s is 120 samples after 0.100 s at 2400 Hz
    };
    for (const Case& c : {Case{false, 2048}, Case{true, 2168}}) {
        SCOPED_TRACE(c.pad ? "-pad" : "no -pad");
        const fixture::Result r =
            d.convert(c.pad ? std::vector<std::string>{"-pad"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "Reading File : " + recording.string() + " ... \n");

        const std::size_t traces = kHugeFrames + kTailFrames;
        ASSERT_TRUE(hasLayout(d.out / "big_F3.sgy", false, traces, c.ns));
        const SegyFile file(d.out / "big_F3.sgy", false);
        for (std::size_t t = 0; t < traces; ++t) {
            EXPECT_EQ(file.i32(t, 13), static_cast<std::int32_t>(t)) << "trace " << t;
            const std::int16_t delrt =
                c.pad ? std::int16_t{100} : (t == kHugeFrames + 1 ? std::int16_t{150} : std::int16_t{100});
            EXPECT_EQ(file.i16(t, 109), delrt) << "trace " << t;
        }
        const std::size_t shift = c.pad ? 120 : 0;
        for (std::size_t i = 0; i < 2048; ++i)
            ASSERT_TRUE(
                encodes(file.word(kHugeFrames + 1, shift + i), fixture::sampleValue(2 * 2048 + i), false));
        EXPECT_EQ(linesOf(fixture::readText(d.out / "big.sbp.log")).size(), traces);
    }
    ASSERT_EQ(::stat(recording.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, offset);
}

} // namespace
