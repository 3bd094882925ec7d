// The SEG-Y writer: IBM floating point, byte reversals, day of the year, the binary and textual headers, and
// trace records, checked byte for byte against values worked out here from the SEG-Y and IBM definitions.
#include "SegyRecords.h"
#include "support.h"
#include "word_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fixture::Bytes;
using fixture::slice;

// What a writer put into a stream: a file in the test's own folder. The C library's tmpfile() of Windows
// names its files in the drive's root from a counter that every process starts alike, and test processes
// that run side by side collide there.
class Output {
  public:
    // Opened for update in binary mode, so the same stream takes the writer's bytes and gives them
    // back, with no line-end translation on Windows. The path is built from dir_, which exists by
    // now because it is declared before file_.
    Output() : file_(std::fopen((dir_ / "output.bin").string().c_str(), "w+b")) {
        // A throwing constructor means the destructor does not run, so fclose does not see the
        // null pointer. dir_, already built, is still destroyed.
        if (file_ == nullptr) throw std::runtime_error("cannot open a temporary file");
    }
    // The body runs before the members are destroyed, so the stream is closed while dir_ still
    // exists. Windows will not normally delete a file that is open.
    ~Output() { std::fclose(file_); }
    // A copy would hold the same FILE pointer, and the second destructor would close it again.
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::FILE* file() const { return file_; }
    // Reads the whole file back from its start. The flush and the rewind separate the writing from
    // the reading, as C requires on an update stream, and also bring buffered bytes to the file.
    // It is const because the members stay the same, though the stream's position moves.
    Bytes bytes() const {
        std::fflush(file_);
        std::rewind(file_);
        Bytes all;
        std::uint8_t chunk[4096];
        std::size_t n;
        // A short last chunk is still appended. The loop ends on the next call, which returns 0 at
        // the end of the file.
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            all.insert(all.end(), chunk, chunk + n);
        // Puts the position back at the end, and clears the end-of-file mark, so that a writer
        // called afterwards appends to what is there.
        std::fseek(file_, 0, SEEK_END);
        return all;
    }

  private:
    // Must stay declared before file_: members are built in this order, and the path given to
    // fopen comes from dir_.
    fixture::TempDir dir_;
    std::FILE* file_;
};

// Copies the object's memory as it stands, so T must be trivially copyable and the result is in
// the host's byte order. The literal byte lists compared with it expect a little-endian host. For
// a SegyTrace the copy also takes in the samples pointer, which is why callers cut the result to
// the first 240 bytes.
template <class T>
Bytes bytesOf(const T& value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// ---------------------------------------------------------------------------------------------------------
// IEEE to IBM

struct IbmCase {
    std::uint32_t ieee;
    // The word as the little-endian conversion leaves it in a host integer. The big-endian
    // expectation is this word with its bytes reversed.
    std::uint32_t ibm;
    const char* what;
};

// An IBM word is a sign bit, a power of 16 stored plus 64, and a 24-bit fraction. For -118.625,
// 0xC276A000 has exponent 0x42 - 64 = 2 and fraction 0x76A000 / 2^24, which times 16^2 is 0x76.A =
// 118.625. For 0.1 the significand 0xCCCCCD moves right by 3 bits to 0x199999 and the bits shifted
// out are dropped; rounding would give 0x19999A. Positive infinity maps to 2^128, which is 16^33 /
// 16. kernelInput and the in-place test reuse these rows.
constexpr IbmCase kIbmCases[] = {
    {0x3F800000u, 0x41100000u, "1.0"},
    {0xBF800000u, 0xC1100000u, "-1.0"},
    {0x3F000000u, 0x40800000u, "0.5"},
    {0xC2ED4000u, 0xC276A000u, "-118.625"},
    {0x3DCCCCCDu, 0x40199999u, "0.1, truncated"},
    {0x7F7FFFFFu, 0x60FFFFFFu, "largest finite"},
    {0x00800000u, 0x21400000u, "smallest normal"},
    {0x00000000u, 0x00000000u, "positive zero"},
    {0x80000000u, 0xA1200000u, "negative zero"},
    {0x00000001u, 0x21200000u, "smallest subnormal"},
    {0x007FFFFFu, 0x213FFFFFu, "largest subnormal"},
    {0x7F800000u, 0x61100000u, "positive infinity"},
    {0xFF800000u, 0xE1100000u, "negative infinity"},
    {0x7FC00000u, 0x61180000u, "quiet NaN"},
};

// Converts each table row alone, so a failure names the value through SCOPED_TRACE.
TEST(IeeeToIbm, WorkedExamplesInBothByteOrders) {
    for (const IbmCase& c : kIbmCases) {
        SCOPED_TRACE(c.what);
        // A nonzero flag of either sign selects little-endian output; 0 is the one value here that
        // selects big-endian.
        for (int intelOrder : {1, 2, -1}) {
            // Starts from a filler word that no row expects, so a conversion that writes nothing
            // fails instead of passing by chance.
            std::uint32_t out = 0xDEADBEEFu;
            seg_i3eToIbm(&c.ieee, &out, 1, intelOrder);
            EXPECT_EQ(out, c.ibm) << "little-endian flag " << intelOrder;
        }
        std::uint32_t out = 0xDEADBEEFu;
        seg_i3eToIbm(&c.ieee, &out, 1, 0);
        EXPECT_EQ(out, reference::reversed(c.ibm)) << "big-endian";
    }
}

// Compares the bytes in memory, not the integer, because memory order is what reaches the file. On
// a little-endian host the big-endian result is the integer 0x00001041, whose bytes in memory read
// 41 10 00 00.
TEST(IeeeToIbm, OneIsStoredAs41100000BigEndianAnd00001041LittleEndian) {
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    std::uint32_t big = 0, little = 0;
    seg_i3eToIbm(&one, &big, 1, 0);
    seg_i3eToIbm(&one, &little, 1, 1);
    EXPECT_EQ(bytesOf(big), (Bytes{0x41, 0x10, 0x00, 0x00}));
    EXPECT_EQ(bytesOf(little), (Bytes{0x00, 0x00, 0x10, 0x41}));
}

// Passing one array as both input and output must give the same words as two arrays. A conversion
// that read a word after overwriting it would differ here.
TEST(IeeeToIbm, InPlaceGivesTheSameWordsAsASeparateArray) {
    std::vector<std::uint32_t> words;
    // The table rows go in first, so that index i below means the same value in words and in
    // kIbmCases.
    for (const IbmCase& c : kIbmCases)
        words.push_back(c.ieee);
    // The fixed seed gives the same words on each run. They are raw 32-bit patterns, so
    // infinities, NaNs and subnormals can turn up among them.
    std::mt19937 random(20080229);
    for (int i = 0; i < 1000; ++i)
        words.push_back(static_cast<std::uint32_t>(random()));

    // Filled by the first pass, with flag 1, and read by the second, with flag 0. Swapping the two
    // flags in the loop would leave it empty when it is indexed.
    std::vector<std::uint32_t> little;
    for (int intelOrder : {1, 0}) {
        SCOPED_TRACE(intelOrder ? "little-endian" : "big-endian");
        std::vector<std::uint32_t> separate(words.size(), 0xDEADBEEFu);
        seg_i3eToIbm(words.data(), separate.data(), static_cast<int>(words.size()), intelOrder);
        std::vector<std::uint32_t> inPlace = words;
        seg_i3eToIbm(inPlace.data(), inPlace.data(), static_cast<int>(inPlace.size()), intelOrder);
        EXPECT_EQ(inPlace, separate);
        // Ties the run to known answers for the leading words. Without this, two equally wrong
        // results would satisfy the comparison of inPlace with separate.
        for (std::size_t i = 0; i < std::size(kIbmCases); ++i)
            EXPECT_EQ(separate[i], intelOrder ? kIbmCases[i].ibm : reference::reversed(kIbmCases[i].ibm))
                << i;
        if (intelOrder) {
            little = separate;
        } else {
            // The two orders hold the same words, byte-reversed.
            for (std::size_t i = 0; i < words.size(); ++i)
                ASSERT_EQ(separate[i], reference::reversed(little[i])) << std::hex << words[i];
        }
    }
}

// With a count of 0 the valid pointers must be left alone: both filler words survive in either
// byte order, and so do the input words when the call is made in place.
TEST(IeeeToIbm, NoWordsTouchesNothing) {
    const std::array<std::uint32_t, 2> in = {0x3F800000u, 0xBF800000u};
    std::array<std::uint32_t, 2> out = {0xDEADBEEFu, 0xFEEDFACEu};
    for (int intelOrder : {1, 0}) {
        seg_i3eToIbm(in.data(), out.data(), 0, intelOrder);
        EXPECT_EQ(out, (std::array<std::uint32_t, 2>{0xDEADBEEFu, 0xFEEDFACEu}));
    }
    std::array<std::uint32_t, 2> same = in;
    seg_i3eToIbm(same.data(), same.data(), 0, 1);
    EXPECT_EQ(same, in);
}

// Checks the conversion by its numeric properties instead of by stored words: same sign, a
// normalised fraction, a magnitude no larger than the input's, and an error below one unit of the
// last fraction bit.
TEST(IeeeToIbm, NormalFloatsAreTruncatedTowardZeroToIbmPrecision) {
    std::mt19937 random(417);
    // Exponent fields 1 to 254 give normal floats alone. Field 0 (zeros and subnormals) and field
    // 255 (infinities and NaNs) are left to the table, because the bounds below need not hold for
    // them.
    std::uniform_int_distribution<std::uint32_t> mantissa(0, 0x7FFFFF), exponent(1, 254), sign(0, 1);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t ieee = sign(random) << 31 | exponent(random) << 23 | mantissa(random);
        std::uint32_t ibm = 0;
        seg_i3eToIbm(&ieee, &ibm, 1, 1);

        // A double holds both the 24-bit float and the 24-bit IBM fraction exactly, so the
        // comparisons below carry no rounding of their own.
        const double value = std::bit_cast<float>(ieee);
        const double converted = fixture::ibmValue(ibm);
        // The exponent is stored plus 64 and counts powers of 16. The word for 1.0, 0x41100000,
        // gives 0x41 - 64 = 1.
        const int ibmExponent = static_cast<int>((ibm >> 24) & 0x7F) - 64;
        // The fraction has 24 bits, so its last bit is worth 16^e / 2^24 = 2^(4e - 24). For 1.0,
        // with e = 1, that is 2^-20.
        const double lastPlace = std::ldexp(1.0, 4 * ibmExponent - 24);
        ASSERT_EQ(ibm >> 31, ieee >> 31) << std::hex << ieee;
        // A normalised fraction: its first hex digit is not zero, so no precision is thrown away.
        ASSERT_GE(ibm & 0xFFFFFF, 0x100000u) << std::hex << ieee;
        // Together with the next check this means truncation: the result lies at or below the
        // input in magnitude, and less than one last place away. Rounding to nearest would break
        // this line for some inputs.
        ASSERT_LE(std::fabs(converted), std::fabs(value)) << std::hex << ieee;
        ASSERT_LT(std::fabs(value) - std::fabs(converted), lastPlace) << std::hex << ieee;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The kernels over runs of sample words, every variant this CPU runs

// What each kernel of a variant must give for one word.
const struct {
    const char* name;
    // A pointer to a member, not to a function, so that one table row can pick the same kernel out
    // of each variant in turn.
    SegyWordKernel SegySampleKernels::*kernel;
    // Gives the expected result for one word as a host integer. The lambdas in the table capture
    // nothing, which is what lets them convert to this plain function pointer.
    std::uint32_t (*expected)(std::uint32_t);
} kKernels[] = {
    {"IEEE to IBM, little-endian", &SegySampleKernels::ieeeToIbmLittle, reference::ibmOf},
    {"IEEE to IBM, big-endian", &SegySampleKernels::ieeeToIbmBig,
     [](std::uint32_t w) { return reference::reversed(reference::ibmOf(w)); }},
    {"byte reversal", &SegySampleKernels::reverseWords, reference::reversed},
    {"copy", &SegySampleKernels::copyWords, [](std::uint32_t w) { return w; }},
};

// Builds the input for one run length: 14 table rows, 6 more patterns, then random words. A count
// of 31 therefore holds 20 fixed and 11 random words, while a count of 7 holds just the first 7
// rows.
std::vector<std::uint32_t> kernelInput(std::size_t count) {
    std::vector<std::uint32_t> words;
    for (const IbmCase& c : kIbmCases)
        words.push_back(c.ieee);
    // Adds patterns the table lacks: a signalling NaN, a negative NaN with its fraction bits all
    // set, a negative and a larger positive subnormal, and powers of two near both ends of the
    // normal range.
    for (const std::uint32_t w :
         {0x7FA00001u, 0xFFFFFFFFu, 0x80000001u, 0x00400000u, 0x01000000u, 0x7F000000u})
        words.push_back(w);
    // Seeded by the length, so each variant and kernel gets the same words for a given count and a
    // failure can be repeated.
    std::mt19937 random(static_cast<std::uint32_t>(count));
    while (words.size() < count)
        words.push_back(static_cast<std::uint32_t>(random()));
    // Shortens the list when count is below 20. For longer lists the size is already right.
    words.resize(count);
    return words;
}

// Every length around the vector widths and a trace's, every misalignment of the input and of the output,
// and in place: the words that the step-by-step conversion gives, nothing written outside the output.
TEST(SampleKernels, EveryVariantGivesTheWordsOfTheStepByStepConversion) {
    // A recognisable filler for the bytes around the output, where a stray write would show as a
    // changed value.
    constexpr std::uint8_t GUARD = 0xA5;
    for (const SegySampleKernels& variant : segSampleKernelVariants())
        for (const auto& k : kKernels)
            for (const std::size_t count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 100, 2048, 2051}) {
                // The message names the variant, the kernel and the length, since the nested loops
                // would otherwise leave a failure without its place.
                SCOPED_TRACE(::testing::Message()
                             << variant.name << ", " << k.name << ", " << count << " words");
                const std::vector<std::uint32_t> words = kernelInput(count);
                Bytes given, expected;
                // Lays the words out as bytes, input and expected result side by side, because the
                // shifted buffers below are byte arrays with no word alignment.
                for (const std::uint32_t w : words) {
                    const Bytes in = bytesOf(w), out = bytesOf(k.expected(w));
                    given.insert(given.end(), in.begin(), in.end());
                    expected.insert(expected.end(), out.begin(), out.end());
                }
                // Shifts of 0 to 3 bytes on each side make 16 pairings, so input and output are
                // also misaligned by different amounts. A kernel that relied on aligned loads or
                // stores could fault or give wrong bytes here.
                for (std::size_t inShift = 0; inShift < 4; ++inShift)
                    for (std::size_t outShift = 0; outShift < 4; ++outShift) {
                        // Sized to end at the last input word. With a count and a shift of 0 the
                        // vector is empty and data() may be null, so a kernel must not read
                        // through the pointer when the count is 0.
                        Bytes in(inShift, 0);
                        in.insert(in.end(), given.begin(), given.end());
                        // The layout is outShift guard bytes, then 4 * count bytes for the result,
                        // then 4 more guard bytes. Every byte starts as GUARD, so a word left
                        // unwritten also shows up in the comparison.
                        Bytes out(outShift + 4 * count + 4, GUARD);
                        (variant.*k.kernel)(in.data() + inShift, out.data() + outShift, count);
                        ASSERT_EQ(slice(out, outShift, 4 * count), expected)
                            << "input at +" << inShift << ", output at +" << outShift;
                        // The bytes before the output must still be guards. With outShift 0 the
                        // range is empty and the check passes.
                        ASSERT_TRUE(std::all_of(out.begin(),
                                                out.begin() + static_cast<std::ptrdiff_t>(outShift),
                                                [](std::uint8_t b) { return b == GUARD; }));
                        // The word just past the output must be untouched. This catches a vector
                        // tail that stores a full register where fewer words remain, as with 9
                        // words handled 8 at a time.
                        ASSERT_EQ(slice(out, outShift + 4 * count, 4), Bytes(4, GUARD));
                    }
                // One byte of lead puts the words off their alignment.
                Bytes inPlace(given.size() + 1, 0);
                std::copy(given.begin(), given.end(), inPlace.begin() + 1);
                (variant.*k.kernel)(inPlace.data() + 1, inPlace.data() + 1, count);
                EXPECT_EQ(slice(inPlace, 1, 4 * count), expected) << "in place";
            }
}

// The vector variant runs wherever the CPU has it; the encoder of each output mode is the chosen variant's.
TEST(SampleKernels, TheCpuChoosesTheVariantAndEachModeItsKernel) {
    // A span is a view and owns nothing, so the table behind it has to outlive its use here.
    const std::span<const SegySampleKernels> variants = segSampleKernelVariants();
    ASSERT_FALSE(variants.empty());
    // The list begins with the portable variant whatever the CPU, so there is one to test even
    // where no vector instructions exist.
    EXPECT_STREQ(variants.front().name, "portable");
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Asks the compiler's own CPU check, independently of the library's choice. Without AVX2, or
    // on another architecture, the chosen variant's name is not checked, but the encoder checks
    // below still run.
    if (__builtin_cpu_supports("avx2")) {
        EXPECT_STREQ(segSampleKernels().name, "avx2");
        ASSERT_EQ(variants.size(), 2u);
    }
#endif
    const SegySampleKernels& chosen = segSampleKernels();
    // Compares function pointers, so it tests the selection and not the conversion. IEEE
    // little-endian maps to a plain copy because the samples are already little-endian floats in
    // memory.
    EXPECT_EQ(segSampleEncoder(SEGY_FORMAT_IEEE, 1), chosen.copyWords);
    EXPECT_EQ(segSampleEncoder(SEGY_FORMAT_IEEE, 0), chosen.reverseWords);
    EXPECT_EQ(segSampleEncoder(SEGY_FORMAT_IBM, 1), chosen.ieeeToIbmLittle);
    EXPECT_EQ(segSampleEncoder(SEGY_FORMAT_IBM, 0), chosen.ieeeToIbmBig);
}

// ---------------------------------------------------------------------------------------------------------
// Byte reversals

template <class T, class Swap>
void expectReversed(Swap swap, const Bytes& original) {
    // T has to be named by the caller, as it cannot be deduced from a byte list. This check stops
    // a pattern of the wrong length before the copy below reads past its end.
    ASSERT_EQ(original.size(), sizeof(T));
    T value;
    // The pattern goes in and comes out by memcpy and the swap gets an address, so a
    // floating-point value is not passed by value here, which on some targets could change a
    // signalling NaN.
    std::memcpy(&value, original.data(), sizeof value);
    swap(&value);
    EXPECT_EQ(bytesOf(value), Bytes(original.rbegin(), original.rend()));
    // Reversing twice must restore the start. It also shows that the swap works from the bytes
    // themselves, even when the value in between is an odd float.
    swap(&value);
    EXPECT_EQ(bytesOf(value), original);
}

TEST(ByteReversal, EveryFunctionReversesItsBytesAndTwiceRestores) {
    // As little-endian values these are 0x1234, 0x80FF and 0x0100. The second is negative as a
    // signed short, so a swap that shifted with sign extension would give wrong high bits.
    for (const Bytes& two : {Bytes{0x34, 0x12}, Bytes{0xFF, 0x80}, Bytes{0x00, 0x01}}) {
        expectReversed<std::int16_t>(seg_swap_short_2, two);
        expectReversed<std::uint16_t>(seg_swap_u_short_2, two);
    }
    // The last float pattern reversed is a signalling NaN, which must come back bit for bit.
    for (const Bytes& four : {Bytes{0x44, 0x33, 0x22, 0x11}, Bytes{0x01, 0x00, 0x00, 0x80},
                              Bytes{0x00, 0x00, 0x80, 0x3F}, Bytes{0x01, 0x00, 0x80, 0x7F}}) {
        expectReversed<std::int32_t>(seg_swap_int_4, four);
        expectReversed<std::uint32_t>(seg_swap_u_int_4, four);
        expectReversed<std::int32_t>(seg_swap_long_4, four);
        expectReversed<std::uint32_t>(swap_u_long_4, four);
        expectReversed<float>(seg_swap_float_4, four);
    }
    // The first pattern has eight different bytes, so any misplaced byte shows. The second is, on
    // a little-endian host, the signalling NaN 0x7FF0000000000001.
    for (const Bytes& eight :
         {Bytes{1, 2, 3, 4, 5, 6, 7, 8}, Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F}})
        expectReversed<double>(seg_swap_double_8, eight);
}

// States the same rule on integer values, which does not depend on the host's byte order: 0x1234
// becomes 0x3412. The functions with long in their names are called on 32-bit integers here, so
// they must handle four bytes even where the platform's long has eight.
TEST(ByteReversal, WorkedExamplesAsValues) {
    std::int16_t s = 0x1234;
    seg_swap_short_2(&s);
    EXPECT_EQ(s, 0x3412);
    std::uint16_t us = 0x1234;
    seg_swap_u_short_2(&us);
    EXPECT_EQ(us, 0x3412);
    std::int32_t i = 0x11223344;
    seg_swap_int_4(&i);
    EXPECT_EQ(i, 0x44332211);
    std::uint32_t ui = 0x11223344u;
    seg_swap_u_int_4(&ui);
    EXPECT_EQ(ui, 0x44332211u);
    std::int32_t l = 0x11223344;
    seg_swap_long_4(&l);
    EXPECT_EQ(l, 0x44332211);
    std::uint32_t ul = 0x11223344u;
    swap_u_long_4(&ul);
    EXPECT_EQ(ul, 0x44332211u);
    float f = std::bit_cast<float>(0x11223344u);
    seg_swap_float_4(&f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(f), 0x44332211u);
    double d = std::bit_cast<double>(0x0807060504030201ull);
    seg_swap_double_8(&d);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(d), 0x0102030405060708ull);
}

// ---------------------------------------------------------------------------------------------------------
// Day of the year

TEST(DayOfYear, WorkedExamplesAndMonthsOutOfRange) {
    struct Case {
        // The same 16-bit type as the arguments in the calendar test, so the extremes 32767 and
        // -32768 can be given as months.
        std::int16_t year, month, day, expected;
    };
    // 1 March shows the leap rule: 31 + 29 + 1 = 61 in 2008, 2000 and 2400, but 31 + 28 + 1 = 60
    // in 2007, and in 1900 and 2100, which divide by 100 and not by 400. A month outside 1 to 12
    // gives 0, which no real date yields, so a caller can tell it apart.
    for (const Case& c : std::vector<Case>{{2007, 1, 1, 1},
                                           {2008, 1, 1, 1},
                                           {1900, 1, 1, 1},
                                           {2008, 2, 28, 59},
                                           {2008, 2, 29, 60},
                                           {2008, 3, 1, 61},
                                           {2007, 3, 1, 60},
                                           {2000, 3, 1, 61},
                                           {1900, 3, 1, 60},
                                           {2100, 3, 1, 60},
                                           {2400, 3, 1, 61},
                                           {2008, 12, 31, 366},
                                           {2007, 12, 31, 365},
                                           {2008, 0, 15, 0},
                                           {2008, 13, 15, 0},
                                           {2008, -1, 15, 0},
                                           {2008, 32767, 1, 0},
                                           {2008, -32768, 1, 0}}) {
        EXPECT_EQ(segDayOfYear(c.year, c.month, c.day), c.expected)
            << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(DayOfYear, AgreesWithTheCalendarOnEveryDay) {
    using namespace std::chrono;
    // Mixes ordinary years, leap years, century years without a leap day (1900, 2100) and those
    // with one (2000, 2400).
    for (int y : {1900, 1999, 2000, 2004, 2007, 2008, 2023, 2024, 2100, 2400}) {
        const sys_days newYear{year{y} / January / 1};
        // Steps a serial day count and stops when the year changes, so it visits 365 or 366 days
        // without the test having a leap rule of its own.
        for (sys_days date = newYear; year_month_day{date}.year() == year{y}; date += days{1}) {
            const year_month_day ymd{date};
            // The difference is 0 on 1 January, while the day of the year starts from 1.
            const auto expected = (date - newYear).count() + 1;
            ASSERT_EQ(segDayOfYear(static_cast<std::int16_t>(y),
                                   static_cast<std::int16_t>(unsigned{ymd.month()}),
                                   static_cast<std::int16_t>(unsigned{ymd.day()})),
                      expected)
                << y << "-" << unsigned{ymd.month()} << "-" << unsigned{ymd.day()};
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Binary header

// The 400 bytes of the binary header, field by field in the chosen order.
Bytes expectedBinHeader(std::uint16_t nbSamples, std::int16_t formatCode, bool bigEndian) {
    struct Field {
        // Width in the file, 2 or 4 bytes. The value is held in 32 bits either way, and the low
        // size bytes are the ones written.
        int size;
        std::uint32_t value;
    };
    // The order of the rows is the file layout: 3 fields of 4 bytes and 24 of 2 bytes fill the
    // first 60 bytes. Moving or dropping a row shifts all that follow.
    const Field fields[] = {
        {4, 1},                                      // jobid
        {4, 0},                                      // lino
        {4, 1},                                      // reno
        {2, 1},                                      // ntrpr
        {2, 0},                                      // nart
        {2, 417},                                    // hdt
        {2, 417},                                    // dto
        {2, nbSamples},                              // hns
        {2, nbSamples},                              // nso
        {2, static_cast<std::uint16_t>(formatCode)}, // format
        {2, 1},                                      // fold
        {2, 1},                                      // tsort
        {2, 1},                                      // vscode
        {2, 3250},                                   // hsfs
        {2, 4250},                                   // hsfe
        {2, 50},                                     // hslen
        {2, 1},                                      // hstyp
        {2, 1},                                      // schn
        {2, 0},                                      // hstas
        {2, 0},                                      // hstae
        {2, 1},                                      // htatyp
        {2, 1},                                      // hcorr
        {2, 2},                                      // bgrcv
        {2, 1},                                      // rcvm
        {2, 1},                                      // mfeet
        {2, 0},                                      // polyt
        {2, 0},                                      // vpol
    };
    Bytes bytes;
    for (const Field& field : fields)
        for (int k = 0; k < field.size; ++k) {
            // Picks which byte of the value comes next. For 417 = 0x01A1 in 2 bytes, big-endian
            // shifts by 8 and then 0, giving 01 A1; little-endian shifts by 0 and then 8, giving
            // A1 01.
            const int shift = 8 * (bigEndian ? field.size - 1 - k : k);
            bytes.push_back(static_cast<std::uint8_t>(field.value >> shift));
        }
    // Zero-fills the remaining 340 bytes, from offset 60 up to the fixed length of 400.
    bytes.resize(400, 0); // hunass
    return bytes;
}

TEST(BinaryHeader, WorkedExamplesByteForByte) {
    // Written out by hand so that expectedBinHeader is itself checked. In this order 417 reads A1
    // 01, 2048 reads 00 08, 3250 reads B2 0C and 4250 reads 9A 10.
    const Bytes little60 = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x00, 0x00, 0xA1, 0x01, 0xA1, 0x01, 0x00, 0x08, 0x00, 0x08,
                            0x05, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0xB2, 0x0C, 0x9A, 0x10,
                            0x32, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes big60 = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                         0x00, 0x01, 0x00, 0x00, 0x01, 0xA1, 0x01, 0xA1, 0x08, 0x00, 0x08, 0x00,
                         0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x0C, 0xB2, 0x10, 0x9A,
                         0x00, 0x32, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                         0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    struct Case {
        std::int16_t formatCode, intelOrder;
        // A reference, so the arrays above must outlive the cases. They do, being locals of the
        // same test.
        const Bytes& first60;
    };
    for (const Case& c : {Case{SEGY_FORMAT_IEEE, 1, little60}, Case{SEGY_FORMAT_IBM, 0, big60}}) {
        SCOPED_TRACE(c.intelOrder ? "little-endian IEEE" : "big-endian IBM");
        Output out;
        EXPECT_EQ(segCreateBinHeader(out.file(), 2048, c.formatCode, c.intelOrder), 1);
        const Bytes written = out.bytes();
        ASSERT_EQ(written.size(), 400u);
        EXPECT_EQ(slice(written, 0, 60), c.first60);
        // The unassigned rest of the header must be zeros, not leftover memory.
        EXPECT_EQ(slice(written, 60, 340), Bytes(340, 0));
        // Once the hand-written bytes and the helper agree here, the next test can rely on the
        // helper for many more combinations.
        EXPECT_EQ(written, expectedBinHeader(2048, c.formatCode, c.intelOrder == 0));
    }
}

TEST(BinaryHeader, EveryFieldInTheChosenOrderForEachSampleCountAndFormat) {
    // Runs the count up to 65535, the largest an unsigned 16-bit field holds. A writer that
    // treated the count as signed could go wrong from 32768 on.
    for (std::uint16_t nbSamples : {0, 1, 300, 2048, 2168, 65535})
        for (std::int16_t formatCode : {SEGY_FORMAT_IBM, SEGY_FORMAT_IEEE})
            for (const std::int16_t intelOrder : std::initializer_list<std::int16_t>{1, 0, 7}) {
                SCOPED_TRACE(std::to_string(nbSamples) + " samples, format " + std::to_string(formatCode) +
                             ", order flag " + std::to_string(intelOrder));
                Output out;
                ASSERT_EQ(segCreateBinHeader(out.file(), nbSamples, formatCode, intelOrder), 1);
                const Bytes written = out.bytes();
                EXPECT_EQ(written, expectedBinHeader(nbSamples, formatCode, intelOrder == 0));
                // The builder and the file writer must agree byte for byte, so the built structure
                // is already in the chosen byte order and has no padding beyond the 400 bytes.
                const SegyBinHeader built = segBuildBinHeader(nbSamples, formatCode, intelOrder);
                EXPECT_EQ(bytesOf(built), written);
            }
}

TEST(BinaryHeader, SampleCountsAndFormatAtTheirFileBytes) {
    struct Case {
        std::uint16_t nbSamples;
        std::int16_t formatCode, intelOrder;
        // Held as file bytes, already in the order of the case: 300 = 0x012C is 2C 01
        // little-endian and 01 2C big-endian.
        Bytes hns, format; // file bytes 3221-3222 (and 3223-3224), 3225-3226
    };
    for (const Case& c : std::vector<Case>{{0, 5, 1, {0x00, 0x00}, {0x05, 0x00}},
                                           {0, 5, 0, {0x00, 0x00}, {0x00, 0x05}},
                                           {300, 1, 1, {0x2C, 0x01}, {0x01, 0x00}},
                                           {300, 1, 0, {0x01, 0x2C}, {0x00, 0x01}},
                                           {65535, 5, 1, {0xFF, 0xFF}, {0x05, 0x00}},
                                           {65535, 1, 0, {0xFF, 0xFF}, {0x00, 0x01}}}) {
        SCOPED_TRACE(std::to_string(c.nbSamples) + (c.intelOrder ? " little-endian" : " big-endian"));
        Output out;
        segCreateBinHeader(out.file(), c.nbSamples, c.formatCode, c.intelOrder);
        const Bytes written = out.bytes();
        // Stops here on a short write, before the slices below read at fixed offsets.
        ASSERT_EQ(written.size(), 400u);
        // SEG-Y numbers bytes from 1 over the whole file, and the binary header follows 3200 bytes
        // of text, so byte 3221 is offset 20. That matches three 4-byte and four 2-byte fields
        // before it.
        EXPECT_EQ(slice(written, 3221 - 3201, 2), c.hns);
        EXPECT_EQ(slice(written, 3223 - 3201, 2), c.hns);
        EXPECT_EQ(slice(written, 3225 - 3201, 2), c.format);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Textual header

// The EBCDIC code of an ASCII byte in the textual header; every byte outside 0x20 to 0x7E is a blank.
std::uint8_t ebcdic(unsigned char c) {
    // EBCDIC letters come in runs of 9, 9 and 8 with gaps between them, so one offset cannot serve
    // the alphabet. K is 0xD1 + 1 = 0xD2, while S starts at 0xE2 and not at 0xE1.
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(0xF0 + (c - '0'));
    if (c >= 'A' && c <= 'I') return static_cast<std::uint8_t>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<std::uint8_t>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<std::uint8_t>(0xE2 + (c - 'S'));
    if (c >= 'a' && c <= 'i') return static_cast<std::uint8_t>(0x81 + (c - 'a'));
    if (c >= 'j' && c <= 'r') return static_cast<std::uint8_t>(0x91 + (c - 'j'));
    if (c >= 's' && c <= 'z') return static_cast<std::uint8_t>(0xA2 + (c - 's'));
    // Punctuation follows no usable order, and EBCDIC code pages disagree on signs such as the
    // exclamation mark, the brackets and the bar. These codes have to match the library's table
    // t2, which TranslationTableAsPublished compares entry by entry.
    switch (c) {
    case '!':
        return 0x4F;
    case '"':
        return 0x7F;
    case '#':
        return 0x7B;
    case '$':
        return 0x5B;
    case '%':
        return 0x6C;
    case '&':
        return 0x50;
    case '\'':
        return 0x7D;
    case '(':
        return 0x4D;
    case ')':
        return 0x5D;
    case '*':
        return 0x5C;
    case '+':
        return 0x4E;
    case ',':
        return 0x6B;
    case '-':
        return 0x60;
    case '.':
        return 0x4B;
    case '/':
        return 0x61;
    case ':':
        return 0x7A;
    case ';':
        return 0x5E;
    case '<':
        return 0x4C;
    case '=':
        return 0x7E;
    case '>':
        return 0x6E;
    case '?':
        return 0x6F;
    case '@':
        return 0x7C;
    case '[':
        return 0x4A;
    case '\\':
        return 0xE0;
    case ']':
        return 0x5A;
    case '^':
        return 0x5F;
    case '_':
        return 0x6D;
    case '{':
        return 0xC0;
    case '|':
        return 0x6A;
    case '}':
        return 0xD0;
    case '~':
        return 0xA1;
    default:
        return 0x40; // space, grave accent, delete, control bytes, bytes above 0x7F
    }
}

// One card: its text from column 1, blanks to column 80, in EBCDIC.
Bytes card(std::string_view text) {
    // Starts as 80 EBCDIC blanks, so short text needs no padding step.
    Bytes bytes(80, 0x40);
    // Text past column 80 is dropped. The cast to unsigned char matters for bytes above 0x7F,
    // which would be negative where char is signed.
    for (std::size_t i = 0; i < text.size() && i < 80; ++i)
        bytes[i] = ebcdic(static_cast<unsigned char>(text[i]));
    return bytes;
}

std::string cardSeven(std::string_view path) {
    // The prefix takes 4 columns, leaving 76 for the path. A longer one loses its beginning: a
    // 100-character path is cut from index 24.
    return "C 7 " + std::string(path.size() > 76 ? path.substr(path.size() - 76) : path);
}

// The 40 cards for an input path, card 10 left out (its attribution is free text).
std::vector<Bytes> expectedCards(std::string_view path) {
    // Card k sits at index k - 1. The empty entry holds the place of card 10 so that the later
    // cards keep their index; expectHeaderFor skips it.
    std::vector<Bytes> cards = {card("C 1 ARKELIN-SOVRANE DATA"),
                                card("C 2 Sondeur Thales Sea Falcon 11"),
                                card("C 3 Frequence de fonctionnement : 3.75 kHz"),
                                card("C 4 Bande passante 100Hz Echantillonnage 0.417ms"),
                                card("C 5 Penetrateur de Sediment"),
                                card("C 6 conversion depuis le fichier :"),
                                card(cardSeven(path)),
                                card("C 8 "),
                                card("C 9 "),
                                Bytes{}};
    // Inserting the letter before the number gives C11 to C40, with no blank between, unlike the
    // one-digit cards.
    for (int k = 11; k <= 40; ++k)
        cards.push_back(card(std::to_string(k).insert(0, 1, 'C')));
    return cards;
}

// Cards count from 1, so card 7 is bytes 480 to 559 of the header. k must lie in 1 to 40, as the
// range is not checked.
Bytes cardOf(const std::array<std::uint8_t, SEGY_TEXT_HEADER_BYTES>& header, int k) {
    return Bytes(header.begin() + 80 * (k - 1), header.begin() + 80 * k);
}

// Reports each wrong card by number and carries on, so one run shows all the cards that differ.
void expectHeaderFor(const std::array<std::uint8_t, SEGY_TEXT_HEADER_BYTES>& header, std::string_view path) {
    const std::vector<Bytes> cards = expectedCards(path);
    for (int k = 1; k <= 40; ++k)
        if (k != 10) {
            EXPECT_EQ(cardOf(header, k), cards[static_cast<std::size_t>(k - 1)]) << "card " << k;
        }
}

TEST(TextualHeader, WrittenAs3200BytesOfTheFortyCards) {
    const std::string path = "/home/ship/SBP/Leg2_Jour3/profil_0042.sbp";
    Output out;
    EXPECT_EQ(segCreateReel(out.file(), path), 1);
    const Bytes written = out.bytes();
    // Has to be an ASSERT: the copy below does not check the size of the array it fills, so a
    // longer file would write past its end.
    ASSERT_EQ(written.size(), 3200u);
    std::array<std::uint8_t, SEGY_TEXT_HEADER_BYTES> header;
    std::copy(written.begin(), written.end(), header.begin());
    expectHeaderFor(header, path);
    // Ties the two entry points together, so the tests that follow can look at segBuildReel alone,
    // without a file.
    EXPECT_EQ(header, segBuildReel(path));
}

TEST(TextualHeader, CardBeginningsAndBlanks) {
    const auto header = segBuildReel("/data/in.sbp");
    for (int k = 1; k <= 40; ++k) {
        SCOPED_TRACE("card " + std::to_string(k));
        const Bytes c = cardOf(header, k);
        EXPECT_EQ(c[0], 0xC3);
        // One-digit cards have a blank on each side of the digit: card 7 begins C3 40 F7 40.
        if (k <= 9) {
            EXPECT_EQ(slice(c, 1, 3), (Bytes{0x40, static_cast<std::uint8_t>(0xF0 + k), 0x40}));
        }
        // Two-digit cards put the digits straight after the C, so card 27 begins C3 F2 F7, with
        // blanks from column 4 on. Card 10 falls in neither branch because its text has a test of
        // its own.
        if (k >= 11) {
            EXPECT_EQ(slice(c, 1, 2), (Bytes{static_cast<std::uint8_t>(0xF0 + k / 10),
                                             static_cast<std::uint8_t>(0xF0 + k % 10)}));
            EXPECT_EQ(slice(c, 3, 77), Bytes(77, 0x40));
        }
    }
    // The first card in full as literal codes, independent of the helper ebcdic. These 24 bytes
    // and the 56 blanks below make up the 80 columns.
    const Bytes card1 = {0xC3, 0x40, 0xF1, 0x40, 0xC1, 0xD9, 0xD2, 0xC5, 0xD3, 0xC9, 0xD5, 0x60,
                         0xE2, 0xD6, 0xE5, 0xD9, 0xC1, 0xD5, 0xC5, 0x40, 0xC4, 0xC1, 0xE3, 0xC1};
    EXPECT_EQ(slice(cardOf(header, 1), 0, 24), card1);
    EXPECT_EQ(slice(cardOf(header, 1), 24, 56), Bytes(56, 0x40));
    for (int k : {8, 9})
        EXPECT_EQ(slice(cardOf(header, k), 4, 76), Bytes(76, 0x40)) << "card " << k;
    EXPECT_EQ(slice(cardOf(header, 40), 0, 3), (Bytes{0xC3, 0xF4, 0xF0}));
}

TEST(TextualHeader, CardTenIsAnAttributionBehindC10) {
    const auto header = segBuildReel("/data/in.sbp");
    const Bytes c10 = cardOf(header, 10);
    EXPECT_EQ(slice(c10, 0, 4), (Bytes{0xC3, 0xF1, 0xF0, 0x40}));
    // Text in the table's codes, and some of it: an attribution, not a blank card.
    bool text = false;
    // Accepts a blank or the code of some printable character, found by trying each one through
    // ebcdic. The wording stays free, while a byte left untranslated in ASCII is likely to fail.
    for (std::size_t i = 4; i < 80; ++i) {
        bool known = c10[i] == 0x40;
        for (unsigned char ch = 0x21; ch < 0x7F && !known; ++ch)
            known = ebcdic(ch) == c10[i];
        EXPECT_TRUE(known) << "column " << i + 1;
        text = text || c10[i] != 0x40;
    }
    EXPECT_TRUE(text);
    // Card 10 must not depend on the path, so an empty path gives the same card.
    EXPECT_EQ(cardOf(segBuildReel(""), 10), c10);
}

TEST(TextualHeader, PathOfEveryLengthInCardSeven) {
    std::string longPath = "/mnt/archive";
    // Grows the path to at least 300 characters, and the 22-character ending then makes at least
    // 322, enough for the longest length tried below.
    while (longPath.size() < 300)
        longPath += "/campagne_" + std::to_string(longPath.size());
    longPath += "/profil_final_0042.sbp";
    const auto emptyHeader = segBuildReel("");
    // 75, 76 and 77 lie on either side of the 76 columns that card 7 has for the path.
    for (std::size_t length : {0, 1, 40, 75, 76, 77, 100, 322}) {
        // Takes the tail of the long path, so the file name stays at the end whatever the length.
        // The min keeps the subtraction from wrapping below zero, which would make substr throw.
        const std::string path = longPath.substr(longPath.size() - std::min(length, longPath.size()));
        SCOPED_TRACE(std::to_string(path.size()) + "-character path");
        const auto header = segBuildReel(path);
        expectHeaderFor(header, path);
        // The path reaches no other card.
        for (int k = 1; k <= 40; ++k)
            if (k != 7) {
                EXPECT_EQ(cardOf(header, k), cardOf(emptyHeader, k)) << "card " << k;
            }
    }
}

TEST(TextualHeader, PathLengthEdges) {
    const std::string path75(75, 'x');
    // One character short of full: 75 codes for x (0xA2 + 5 = 0xA7) and a blank left in column 80.
    const Bytes seven75 = cardOf(segBuildReel(path75), 7);
    EXPECT_EQ(slice(seven75, 4, 75), Bytes(75, 0xA7));
    EXPECT_EQ(seven75[79], 0x40);

    // With no path the card is its three-character label and 77 blanks, counting the one that
    // follows the digit.
    const Bytes sevenEmpty = cardOf(segBuildReel(""), 7);
    EXPECT_EQ(slice(sevenEmpty, 0, 3), (Bytes{0xC3, 0x40, 0xF7}));
    EXPECT_EQ(slice(sevenEmpty, 3, 77), Bytes(77, 0x40));

    // Too long: the last 76 characters, so that the file name stays visible.
    const std::string path = std::string(50, 'a') + std::string(70, 'b') + "_end.sbp";
    // The path has 50 + 70 + 8 = 128 characters, so the first 52 go: all 50 of a and 2 of b. What
    // stays is 68 of b, as 0x82, and the 8 characters of the ending.
    const Bytes sevenLong = cardOf(segBuildReel(path), 7);
    EXPECT_EQ(slice(sevenLong, 0, 4), (Bytes{0xC3, 0x40, 0xF7, 0x40}));
    EXPECT_EQ(slice(sevenLong, 4, 68), Bytes(68, 0x82));
    EXPECT_EQ(slice(sevenLong, 72, 8), (Bytes{0x6D, 0x85, 0x95, 0x84, 0x4B, 0xA2, 0x82, 0x97}));
}

TEST(TextualHeader, PathCharactersTranslatedOneByOne) {
    struct Case {
        std::string path;
        Bytes codes;
    };
    // Expected codes are literals, so an error shared by the library and the helper ebcdic cannot
    // hide. The grave accent and each byte outside printable ASCII become one blank apiece, so
    // later characters keep their columns.
    for (const Case& c : std::vector<Case>{
             {"a_b", {0x81, 0x6D, 0x82}},
             {"C:\\Data\\x", {0xC3, 0x7A, 0xE0, 0xC4, 0x81, 0xA3, 0x81, 0xE0, 0xA7}},
             {"`~|!", {0x40, 0xA1, 0x6A, 0x4F}},
             {"[^]{}", {0x4A, 0x5F, 0x5A, 0xC0, 0xD0}},
             {"caf\xE9\x80\xFF\x7F\t\x01", {0x83, 0x81, 0x86, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}},
             {"abcdefghijklmnopqrstuvwxyz",
              {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94,
               0x95, 0x96, 0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9}},
             {"ABCIJRSZ09", {0xC1, 0xC2, 0xC3, 0xC9, 0xD1, 0xD9, 0xE2, 0xE9, 0xF0, 0xF9}},
         }) {
        SCOPED_TRACE(c.path);
        const Bytes seven = cardOf(segBuildReel(c.path), 7);
        EXPECT_EQ(slice(seven, 4, c.codes.size()), c.codes);
        // The rest of the 76 columns must be blank, which also shows that no translated character
        // took up more than one column.
        EXPECT_EQ(slice(seven, 4 + c.codes.size(), 76 - c.codes.size()), Bytes(76 - c.codes.size(), 0x40));
    }
}

TEST(TextualHeader, EveryByteValueTranslatesThroughTheTable) {
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    // Pieces of 75 fit card 7 without being cut, so no byte is lost to the 76-column limit. The
    // 255 values make three full pieces and one of 30.
    for (std::size_t begin = 0; begin < all.size(); begin += 75) {
        const std::string part = all.substr(begin, 75);
        SCOPED_TRACE("bytes from " + std::to_string(begin + 1));
        EXPECT_EQ(cardOf(segBuildReel(part), 7), card(cardSeven(part)));
    }
}

TEST(TextualHeader, TranslationTableAsPublished) {
    for (int i = 0; i < 96; ++i) {
        EXPECT_EQ(t1[i], 0x20 + i) << i;
        // The mask drops any sign extension, so codes of 0x80 and above compare correctly even if
        // the table's elements are signed. The last entry, i = 95, is the delete character 0x7F,
        // expected as a blank.
        EXPECT_EQ(t2[i] & 0xFF, ebcdic(static_cast<unsigned char>(0x20 + i)))
            << "character 0x" << std::hex << 0x20 + i;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Trace records

SegyTrace patternedTrace(std::uint8_t seed) {
    // Left uninitialised here: the copy fills the header's 240 bytes and the pointer is set
    // separately after it.
    SegyTrace trace;
    std::uint8_t bytes[SEGY_TRACE_HEADER_BYTES]{};
    // Steps by 13, which shares no factor with 256, so the 240 bytes all differ and a moved or
    // swapped byte shows up. Another seed shifts the whole pattern, which keeps two traces apart.
    for (std::size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    std::memcpy(&trace, bytes, sizeof bytes);
    // The caller sets this when it has samples. The array must stay alive until the trace is
    // written, since the trace holds just its address.
    trace.samples = nullptr;
    return trace;
}

TEST(TraceRecord, NoSamplesWritesTheHeaderAlone) {
    const SegyTrace trace = patternedTrace(3);
    Output out;
    // The result counts bytes of samples and leaves the header out, so 0 is the right answer here
    // although 240 bytes are written. The null samples pointer must be accepted with a count of 0.
    EXPECT_EQ(segWriteRecord(&trace, 0, out.file()), 0);
    const Bytes written = out.bytes();
    ASSERT_EQ(written.size(), 240u);
    EXPECT_EQ(written, slice(bytesOf(trace), 0, 240));
}

TEST(TraceRecord, HeaderThenSamplesAsTheyStandAndTracesBackToBack) {
    SegyTrace first = patternedTrace(5);
    // Four known values at known places, laid over the pattern, to check the layout of the
    // structure as well as the copying. 0x0102 in ns must show as 02 01 at offset 114.
    first.ns = 0x0102;        // bytes 115-116
    first.delrt = -2;         // bytes 109-110
    first.tracl = 77;         // bytes 1-4
    first.unass[13] = 0x7172; // bytes 239-240
    // Arbitrary words, not just valid floats: the record writer must pass them on without
    // converting or reordering them, because the encoder has already put them in file order.
    std::vector<std::uint32_t> firstSamples = {0x3F800000u, 0xDEADBEEFu, 0x00000000u, 0x80000001u,
                                               0x41100000u};
    first.samples = firstSamples.data();
    SegyTrace second = patternedTrace(200);
    std::vector<std::uint32_t> secondSamples = {0x01020304u, 0x05060708u};
    second.samples = secondSamples.data();

    Output out;
    // 5 samples of 4 bytes return 20, and the 2 of the next trace return 8. The second call must
    // append straight after the first, with no gap.
    EXPECT_EQ(segWriteRecord(&first, 5, out.file()), 20);
    EXPECT_EQ(segWriteRecord(&second, 2, out.file()), 8);
    const Bytes written = out.bytes();
    // 508 bytes in all. The second header therefore starts at 260 and its samples at 500, the
    // offsets used below.
    ASSERT_EQ(written.size(), 240u + 20u + 240u + 8u);
    EXPECT_EQ(slice(written, 0, 240), slice(bytesOf(first), 0, 240));
    EXPECT_EQ(slice(written, 114, 2), (Bytes{0x02, 0x01}));
    // -2 is 0xFFFE, stored low byte first.
    EXPECT_EQ(slice(written, 108, 2), (Bytes{0xFE, 0xFF}));
    EXPECT_EQ(slice(written, 0, 4), (Bytes{77, 0, 0, 0}));
    EXPECT_EQ(slice(written, 238, 2), (Bytes{0x72, 0x71}));
    EXPECT_EQ(slice(written, 240, 20), (Bytes{0x00, 0x00, 0x80, 0x3F, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00,
                                              0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10, 0x41}));
    EXPECT_EQ(slice(written, 260, 240), slice(bytesOf(second), 0, 240));
    EXPECT_EQ(slice(written, 500, 8), (Bytes{0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05}));
}

// The byte reversal of a big-endian header, on a header whose every byte differs from every other (so every
// field holds a value of its own): each integer field reversed where SEG-Y puts it, the floats of bytes
// 181-204 as they were.
TEST(TraceHeaderOrder, EveryIntegerFieldReversedInPlaceTheFloatsKept) {
    // Runs of fields of one size, by SEG-Y byte numbers: tracl to cdpt, trid to duse, offset to gwdep, scalel
    // and scalco, sx to gy, counit to otrav, the floats, ntr, then mark, shortpad and unass.
    const struct {
        // Byte numbers count from 1 and both ends are included, as in the SEG-Y layout, so a run
        // covers last - first + 1 bytes.
        int first, last, size; // size 0: the float fields, left in place
    } runs[] = {{1, 28, 4},   {29, 36, 2},   {37, 68, 4},   {69, 72, 2},  {73, 88, 4},
                {89, 180, 2}, {181, 204, 0}, {205, 208, 4}, {209, 240, 2}};
    // The values 1 to 240 fit a byte without repeating, so each value also names the position it
    // came from.
    std::array<std::uint8_t, SEGY_TRACE_HEADER_BYTES> original;
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<std::uint8_t>(i + 1);
    std::array<std::uint8_t, SEGY_TRACE_HEADER_BYTES> expected = original;
    int covered = 0;
    for (const auto& run : runs) {
        // Checks the table itself: a gap or an overlap between runs would leave bytes untested or
        // reverse them twice.
        ASSERT_EQ(run.first, covered + 1) << "the runs follow one another";
        covered = run.last;
        // Comes after covered is updated, so the float bytes count as covered but keep their
        // order. It also keeps a step of 0 from looping forever below.
        if (run.size == 0) continue;
        // Changes from byte numbers to offsets and reverses one field at a time, so 1 2 3 4 in the
        // first field becomes 4 3 2 1.
        for (int at = run.first - 1; at < run.last; at += run.size)
            std::reverse(expected.begin() + at, expected.begin() + at + run.size);
    }
    ASSERT_EQ(covered, 240);

    SegyTraceHeader header;
    std::memcpy(&header, original.data(), sizeof header);
    segTraceHeaderToBigEndian(header);
    std::array<std::uint8_t, SEGY_TRACE_HEADER_BYTES> got;
    std::memcpy(got.data(), &header, sizeof header);
    // The braces turn each byte into an int, so a failure prints numbers instead of characters.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(int{got[i]}, int{expected[i]}) << "byte " << i + 1;

    // Named fields, read back as values: the reversal is that of each field's own bytes.
    SegyTraceHeader fields{};
    fields.tracl = 0x01020304;
    fields.trid = 0x0506;
    fields.ns = 0x0708;
    // Above 0x7FFF, which the unsigned field can hold. Reversed it is 0x01FE, so no sign may creep
    // in.
    fields.dt = 0xFE01;
    fields.otrav = 0x0A0B;
    fields.d1 = std::bit_cast<float>(0x11223344u);
    fields.ntr = 0x0C0D0E0F;
    fields.unass[13] = 0x1213;
    segTraceHeaderToBigEndian(fields);
    EXPECT_EQ(fields.tracl, 0x04030201);
    EXPECT_EQ(fields.trid, 0x0605);
    EXPECT_EQ(fields.ns, 0x0807);
    EXPECT_EQ(fields.dt, 0x01FE);
    EXPECT_EQ(fields.otrav, 0x0B0A);
    // Compared by bits: d1 is one of the floats the reversal leaves alone, so its pattern must
    // come back unchanged.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fields.d1), 0x11223344u);
    EXPECT_EQ(fields.ntr, 0x0F0E0D0C);
    EXPECT_EQ(fields.unass[13], 0x1312);
}

} // namespace
