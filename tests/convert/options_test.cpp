// The command line: the help screen, the mandatory directories, the echoes of "-ibm" and "-big", the signal
// height, and the values that the options leave in ConvertOptions.
#include "convert.h"
#include "sf11_version.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using fixture::linesOf;

// The 38 lines of the help screen for `program`; the build stamp and the attribution (lines 36 and 37) are
// checked apart, since they differ from build to build.
std::vector<std::optional<std::string>> helpScreen(const std::string& program) {
    // The same 69 dashes serve as the second line and the last line of the screen.
    const std::string rule(69, '-');
    // An empty optional marks a line whose text is not compared here; expectHelpScreen gives those
    // two lines their own checks. Their positions matter: adding or removing a line above them
    // also moves the index that the build stamp is looked up by.
    return {
        "",
        rule,
        program + " : ",
        "Converting SF11 sub-bottom profiler files (.sbp) to a segy readable format",
        "For each 'file.sbp' in the input directory",
        "one 'file.sgy' is created in ouput directory.",
        "",
        "USAGE :",
        "",
        "  " + program + " -di SbpDirectory -do DirectoryForSegy [-f -s -pad -ibm -big -j]",
        "  where",
        "",
        "\t-di  : Input Directory with .sbp file to read",
        "\t-do  : Output Directory for .sgy file to write",
        "\t-f   : Beam to extract  [default=3]",
        "\t-s   : Signal height (m) to convert [default=0: 2048 points (640 m)]",
        "\t-pad : Padding flag [default= no padding flag]",
        "\t-ibm : ibm float format flag [default=ieee]",
        "\t-big : big endian format flag[default=intel ie less endian]",
        "\t-j   : Recordings converted at a time [default=1, 0=one per CPU]",
        "\t-scalco : Coordinate scalar 1, -10, -100 or -1000 [default=1 (whole seconds of arc)]",
        "",
        "EXEMPLE :",
        "",
        "  " + program + " -di C:\\QX_Data\\sbp  -do C:\\QX_DATA\\segy -f 3 -s 300 [-pad] ",
        "",
        std::string(19, '*') + " IMPORTANT ADVICE " + std::string(14, '*'),
        "",
        "\tby default segy is in FORMAT INTEL (LESS-ENDIAN)",
        "\tfloat values are encoded in FLOAT IEEE format",
        "\toptions for CWP/SU segyread command are :",
        "\t endian=1 conv=0",
        "",
        std::string(55, '*'),
        "",
        std::nullopt,
        std::nullopt,
        rule,
    };
}

// Checks that `lines`, from `first` on, hold exactly one help screen and nothing after it.
void expectHelpScreen(const std::vector<std::string>& lines, std::size_t first, const std::string& program) {
    const auto expected = helpScreen(program);
    // The exact count rules out trailing output and keeps the indexing below within `lines`. A
    // failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_EQ(lines.size(), first + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& line = lines[first + i];
        SCOPED_TRACE("help screen line " + std::to_string(i + 1));
        if (expected[i]) {
            EXPECT_EQ(line, *expected[i]);
        } else if (i == 35) {
            static const std::regex stamp(
                R"(Last update : '(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4} \d{2}:\d{2}:\d{2}')");
            EXPECT_TRUE(std::regex_match(line, stamp)) << line;
        } else {
            EXPECT_FALSE(line.empty());
        }
    }
}

// Printed on standard output when the height given with "-s" is refused. The run is not refused
// with it: it goes on with 2038 points, which is what the Height rows further down expect in
// nbPoints.
const std::string kOutOfRange[] = {
    "Hsignal and Vsed values incompatibles : more than 2048 points.",
    "hSignal adjusted to : 637 m (Vsed=1500) so 2038 points",
};

// ---------------------------------------------------------------------------------------------------------------
// The built program: console lines, exit status, and no output file written when the run ends at the command
// line.

struct ProgramCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args; // after the program name; "IN", "EMPTY" and "OUT" name test directories
    std::vector<std::string> out;  // "HELP" stands for the whole help screen, which ends the output
    // Compared whole and in order; an empty list demands that nothing is written to standard
    // error.
    std::vector<std::string> err;
    int status = 0;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state: a test takes its input from GetParam() and makes its own temporary directory, so
// the rows can run in any order.
class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, PrintsExactlyTheExpectedLines) {
    const ProgramCase& c = GetParam();
    fixture::TempDir dir;
    const auto in = dir / "in", empty = dir / "empty", out = dir / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(out);
    // A recording that a conversion would turn into files in OUT.
    fixture::writeFile(in / "line1.sbp", fixture::sbpFrame({}));

    // The program's path goes first, as in a shell. The help screen repeats it as typed, which is
    // why expectHelpScreen is given the same SF11SEGY_EXE below.
    std::vector<std::string> argv{SF11SEGY_EXE};
    // Only an argument that equals a placeholder exactly is replaced; an empty string or an option
    // passes through as it is.
    for (const std::string& arg : c.args)
        argv.push_back(arg == "IN"      ? in.string()
                       : arg == "EMPTY" ? empty.string()
                       : arg == "OUT"   ? out.string()
                                        : arg);
    const fixture::Result result = fixture::run(argv);

    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(linesOf(result.err), c.err);
    const auto lines = linesOf(result.out);
    // IN holds a recording, so a run that wrongly went on to convert would leave something in OUT
    // and be caught here.
    if (c.status != 0) {
        EXPECT_TRUE(std::filesystem::is_empty(out)) << "a refused command line writes nothing";
    }
    // "HELP" is recognised only as the last entry; the entries before it are literal lines, such
    // as "Mandatory option -di". Emptiness is tested first because back() on an empty vector is
    // undefined.
    if (!c.out.empty() && c.out.back() == "HELP") {
        const std::size_t before = c.out.size() - 1;
        // Must come before the iterator arithmetic below, which would run past the end if the
        // program printed too few lines.
        ASSERT_GE(lines.size(), before);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(before)),
                  std::vector<std::string>(c.out.begin(), c.out.end() - 1));
        expectHelpScreen(lines, before, SF11SEGY_EXE);
        EXPECT_TRUE(std::filesystem::is_empty(out))
            << "the help screen ends the run before any file is written";
    } else {
        EXPECT_EQ(lines, c.out);
    }
}

// The rows fix an order of precedence. "--version" wins even after "-h", and a help request wins
// over the conversion, both with status 0. Missing directories come next, with status 1: "-di" is
// reported first and alone, and no echo is printed even when "-ibm" was given. A bad "-scalco"
// comes last, after the echoes and the height messages. Rows that run to the end use EMPTY, so
// that no conversion adds lines to the output.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoArgument", {}, {"HELP"}, {}},
        ProgramCase{"UpperCaseHelpWithDirectories", {"-di", "IN", "-do", "OUT", "-H"}, {"HELP"}, {}},
        ProgramCase{"QuestionMarkWithDirectories", {"-?", "-di", "IN", "-do", "OUT", "-ibm"}, {"HELP"}, {}},
        ProgramCase{"NeitherDirectory", {"-pad", "-f", "2"}, {"Mandatory option -di", "HELP"}, {}, 1},
        ProgramCase{"OnlyOutputDirectory", {"-do", "OUT"}, {"Mandatory option -di", "HELP"}, {}, 1},
        ProgramCase{"NoOutputDirectory", {"-di", "IN", "-ibm"}, {"Mandatory option -do", "HELP"}, {}, 1},
        ProgramCase{
            "OutputDirectoryWithoutValue", {"-di", "IN", "-do"}, {"Mandatory option -do", "HELP"}, {}, 1},
        ProgramCase{
            "OutputDirectoryEmpty", {"-di", "IN", "-do", ""}, {"Mandatory option -do", "HELP"}, {}, 1},
        ProgramCase{"LastOutputDirectoryEmpty",
                    {"-do", "OUT", "-di", "IN", "-do", ""},
                    {"Mandatory option -do", "HELP"},
                    {},
                    1},
        ProgramCase{"LongHelpInAnyCase", {"-di", "IN", "-do", "OUT", "--HELP"}, {"HELP"}, {}},
        ProgramCase{"ScalcoNotInTheList",
                    {"-di", "IN", "-do", "OUT", "-scalco", "-50"},
                    {},
                    {"-scalco : the value must be 1, -10, -100 or -1000"},
                    1},
        ProgramCase{"ScalcoWithoutValue",
                    {"-di", "IN", "-do", "OUT", "-SCALCO"},
                    {},
                    {"-scalco : the value must be 1, -10, -100 or -1000"},
                    1},
        ProgramCase{"ScalcoWordAfterEchoesAndHeight",
                    {"-scalco", "tenth", "-big", "-di", "IN", "-do", "OUT", "-s", "640", "-ibm"},
                    {kOutOfRange[0], kOutOfRange[1]},
                    {"-ibm : 1", "-big : 0", "-scalco : the value must be 1, -10, -100 or -1000"},
                    1},
        ProgramCase{"IbmTwiceAndBig",
                    {"-big", "-di", "EMPTY", "-ibm", "-do", "OUT", "-IBM"},
                    {},
                    {"-ibm : 1", "-big : 0"}},
        ProgramCase{"BigAlone", {"-di", "EMPTY", "-do", "OUT", "-Big"}, {}, {"-big : 0"}},
        ProgramCase{"HeightInRange", {"-di", "EMPTY", "-do", "OUT", "-s", "300"}, {}, {}},
        ProgramCase{"HeightZero", {"-di", "EMPTY", "-do", "OUT", "-s", "0"}, {}, {}},
        ProgramCase{"HeightJustAboveRange",
                    {"-di", "EMPTY", "-do", "OUT", "-s", "640"},
                    {kOutOfRange[0], kOutOfRange[1]},
                    {}},
        ProgramCase{"HeightNegative",
                    {"-di", "EMPTY", "-do", "OUT", "-s", "-5"},
                    {kOutOfRange[0], kOutOfRange[1]},
                    {}},
        ProgramCase{"HeightLarge",
                    {"-di", "EMPTY", "-do", "OUT", "-s", "100000"},
                    {kOutOfRange[0], kOutOfRange[1]},
                    {}},
        ProgramCase{"HeightBeyondInt",
                    {"-di", "EMPTY", "-do", "OUT", "-s", "99999999999"},
                    {kOutOfRange[0], kOutOfRange[1]},
                    {}},
        ProgramCase{"Version", {"--version"}, {"sf11segy " SF11_VERSION}, {}},
        ProgramCase{"VersionInAnyCaseBeforeEverythingElse",
                    {"-di", "IN", "-do", "OUT", "-h", "--VERSION", "-ibm"},
                    {"sf11segy " SF11_VERSION},
                    {}},
        ProgramCase{"EchoesAndHeightTogether",
                    {"-s", "640", "-big", "-di", "EMPTY", "-do", "OUT", "-ibm"},
                    {kOutOfRange[0], kOutOfRange[1]},
                    {"-ibm : 1", "-big : 0"}}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// An input directory that cannot be listed (no value, empty, missing, a file) is told by the listing, and the
// run ends with status -1 (255): a script must not take it for a conversion.
TEST(Program, InputDirectoryThatCannotBeListedFailsTheRun) {
    fixture::TempDir dir;
    fixture::writeFile(dir / "file", fixture::sbpFrame({}));
    // Four ways to fail: "-di" without a value, with an empty one, with a path that does not exist
    // and with the path of a regular file. In all of them "-di" is present, which sets them apart
    // from the rows above where it is absent and the run ends with the help screen and status 1.
    const std::vector<std::vector<std::string>> inputs = {
        {"-di"}, {"-di", ""}, {"-di", (dir / "missing").string()}, {"-di", (dir / "file").string()}};
    for (const auto& input : inputs) {
        // "-do" and its value go first so that a bare "-di" ends up as the last argument; placed
        // earlier, it would take the next argument as its value.
        std::vector<std::string> argv{SF11SEGY_EXE, "-do", dir.path().string()};
        argv.insert(argv.end(), input.begin(), input.end());
        SCOPED_TRACE(argv.back());
        const fixture::Result result = fixture::run(argv);
        // The system keeps only the low eight bits of an exit status, so -1 arrives as 255.
        EXPECT_EQ(result.status, 255);
        EXPECT_EQ(linesOf(result.out), std::vector<std::string>{"attente return..."});
        const auto err = linesOf(result.err);
        // Stops the test here if there is no line, since err[0] is read next.
        ASSERT_EQ(err.size(), 1u);
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The check after it demands that some text follows the prefix without fixing its wording.
        EXPECT_EQ(err[0].rfind("Unable to open directory: ", 0), 0u) << err[0];
        EXPECT_GT(err[0].size(), std::string("Unable to open directory: ").size());
    }
}

// ---------------------------------------------------------------------------------------------------------------
// parseCommandLine in-process: the values that do not show on the console.

struct Parsed {
    // True when parseCommandLine returned no value, meaning the run continues to the conversion; a
    // returned value ends the run at the command line.
    bool goesOn = false;
    ConvertOptions options;
    std::string out;
    std::string err;
};

// Runs parseCommandLine on `argv` as if the program had been started with it. The vector is taken
// by value because the parser is handed pointers into its strings, and data() on a non-const
// string gives the char* that a real argv has.
Parsed parse(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    // A real argv ends with a null pointer after its last argument. The count set below leaves it
    // out, as argc does.
    pointers.push_back(nullptr);
    // The parser takes its arguments from these two globals and not from parameters, so they must
    // be set before the call, and calls to parse cannot overlap.
    gParamCount = static_cast<int>(argv.size());
    gParamData = pointers.data();

    Parsed parsed;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    parsed.goesOn = !parseCommandLine(parsed.options).has_value();
    // Text still held in the stdio buffers has to reach the captured streams before they are read
    // back, or it could be lost or show up in a later test.
    std::fflush(stdout);
    std::fflush(stderr);
    parsed.err = ::testing::internal::GetCapturedStderr();
    parsed.out = ::testing::internal::GetCapturedStdout();
    // The pointer array dies when this function returns, so the globals are cleared to leave no
    // dangling pointer behind.
    gParamCount = 0;
    gParamData = nullptr;
    return parsed;
}

// The defaults are the values expected when no option changes them, so a row names only what it
// changes. Fields are filled by position: to set a late one, a row has to spell out those before
// it, and a new field is best added at the end.
struct ParseCase {
    const char* name;
    std::vector<std::string> argv; // program name included
    // std::nullopt stands for an option that is absent or has no value, which differs from an
    // empty string.
    std::optional<std::string> inputDir;
    std::optional<std::string> outputDir;
    std::int32_t beam = 3;
    std::uint16_t nbPoints = 2048;
    bool padding = false;
    // 5 is the SEG-Y code for IEEE floats; "-ibm" turns it into 1, the code for IBM floats.
    std::int16_t formatCode = 5;
    // 1 means little-endian output; "-big" sets it to 0, which is the value that the "-big : 0"
    // echo shows.
    int intelOrder = 1;
    unsigned jobs = 1;
    std::int16_t scalco = 1;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, FillsTheOptions) {
    const ParseCase& c = GetParam();
    const Parsed parsed = parse(c.argv);
    // The options mean something only if the run goes on. On failure the captured output is shown,
    // which tells why the parser stopped.
    ASSERT_TRUE(parsed.goesOn) << parsed.out;
    const ConvertOptions& o = parsed.options;
    EXPECT_EQ(o.inputDir, c.inputDir);
    EXPECT_EQ(o.outputDir, c.outputDir);
    EXPECT_EQ(o.beam, c.beam);
    EXPECT_EQ(o.nbPoints, c.nbPoints);
    EXPECT_EQ(o.padding, c.padding);
    EXPECT_EQ(o.formatCode, c.formatCode);
    EXPECT_EQ(o.intelOrder, c.intelOrder);
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_EQ(o.scalco, c.scalco);
}

// Puts the two directories first and `rest` after them, so an option that ends `rest` is also the
// last argument of the command line. The rows for options without a value depend on this.
std::vector<std::string> withDirs(std::vector<std::string> rest) {
    std::vector<std::string> argv{"sf11segy", "-di", "in", "-do", "out"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

ParseCase beamCase(const char* name, const char* value, std::int32_t beam) {
    return {name, withDirs({"-f", value}), "in", "out", beam};
}

// Takes the arguments as a list, not a single value, so that a row can pass "-j" alone. The rows
// show that a negative number, a word or an empty value keeps one job, that "8x" is read as 8, and
// that a number too large for an int stops at 2147483647.
ParseCase jobsCase(const char* name, std::vector<std::string> jobs, unsigned workers) {
    return {name, withDirs(std::move(jobs)), "in", "out", 3, 2048, false, 5, 1, workers};
}

// An empty list tests the default. A value outside the accepted four ends the run, so those cases
// are among the ProgramTest rows and not here.
ParseCase scalcoCase(const char* name, std::vector<std::string> scalco, std::int16_t value) {
    return {name, withDirs(std::move(scalco)), "in", "out", 3, 2048, false, 5, 1, 1, value};
}

ParseCase heightCase(const char* name, const char* value, std::uint16_t points) {
    return {name, withDirs({"-s", value}), "in", "out", 3, points};
}

// The argument after "-di" is its value whatever it looks like, and it is still examined as an
// option itself: "-di -pad" sets the input directory to "-pad" and turns padding on. In "-di -do
// -do o" the first "-do" is the input directory, and the last one, followed by "o", decides the
// output. A repeated option without a value leaves the earlier value in place.
INSTANTIATE_TEST_SUITE_P(
    Directories, ParseTest,
    ::testing::Values(
        ParseCase{"Defaults", {"sf11segy", "-di", "in", "-do", "out"}, "in", "out"},
        ParseCase{
            "AsTyped", {"sf11segy", "-do", "/data/segy/", "-di", "rel dir\\x"}, "rel dir\\x", "/data/segy/"},
        ParseCase{"InputTwiceLastWins", {"sf11segy", "-di", "a", "-do", "out", "-di", "b"}, "b", "out"},
        ParseCase{"LastOccurrenceWithValueWins", {"sf11segy", "-di", "a", "-do", "out", "-di"}, "a", "out"},
        ParseCase{"InputWithoutValueIsAbsent", {"sf11segy", "-do", "out", "-di"}, std::nullopt, "out"},
        ParseCase{"ValueThatIsAnOption", {"sf11segy", "-di", "-pad", "-do", "x"}, "-pad", "x", 3, 2048, true},
        ParseCase{"ValueThatIsTheOtherDirectoryOption", {"sf11segy", "-di", "-do", "-do", "o"}, "-do", "o"},
        ParseCase{"OutputTwiceLastWins", {"sf11segy", "-do", "o1", "-di", "in", "-do", "o2"}, "in", "o2"},
        ParseCase{"LongerArgumentsNeverMatch",
                  {"sf11segy", "-dix", "a", "-di", "b", "-do", "o", "-doo", "c"},
                  "b",
                  "o"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Options match as whole words in any case, so "-padx" and "pad" do nothing. The search begins at
// the program name: with "-pad" as argument zero, padding is on.
INSTANTIATE_TEST_SUITE_P(
    Flags, ParseTest,
    ::testing::Values(
        ParseCase{"AllFlags", withDirs({"-pad", "-ibm", "-big"}), "in", "out", 3, 2048, true, 1, 0},
        ParseCase{"AnyCase",
                  {"sf11segy", "-DI", "A", "-Do", "B", "-PAD", "-Ibm", "-bIG"},
                  "A",
                  "B",
                  3,
                  2048,
                  true,
                  1,
                  0},
        ParseCase{"ProgramNameIsSearched", {"-pad", "-di", "in", "-do", "out"}, "in", "out", 3, 2048, true},
        ParseCase{"NearMissesIgnored",
                  withDirs({"-pa", "-padx", "-ib", "-ibmm", "-bi", "-bigg", "-fx", "5", "-ss", "300", "pad",
                            "ibm"}),
                  "in", "out"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// A leading number is enough, after blanks and an optional sign: "5x" gives beam 5 and "  +6"
// gives beam 6. Only 1 to 7 are accepted; anything else keeps beam 3. "3abc" gives 3 either way,
// so it is "5x" that shows the digits are really read. In the last row the final "-f" has no
// value, so the "4" of the one before it stands.
INSTANTIATE_TEST_SUITE_P(
    Beam, ParseTest,
    ::testing::Values(beamCase("Zero", "0", 3), beamCase("Eight", "8", 3), beamCase("Word", "word", 3),
                      beamCase("One", "1", 1), beamCase("Seven", "7", 7), beamCase("Negative", "-1", 3),
                      beamCase("DigitsThenLetters", "3abc", 3), beamCase("FiveThenLetters", "5x", 5),
                      beamCase("LeadingBlanksAndSign", "  +6", 6), beamCase("BeyondInt", "99999999999", 3),
                      beamCase("FarBeyondLongLong", "500000000000000000000000000005", 3),
                      ParseCase{"LastArgumentKeepsDefault", withDirs({"-f"}), "in", "out", 3},
                      ParseCase{"LastWithValueWins", withDirs({"-f", "2", "-F", "4", "-f"}), "in", "out", 4}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// "-j": how many recordings at a time; 0 asks for one per CPU (the driver caps every value at the CPU count).
INSTANTIATE_TEST_SUITE_P(
    Jobs, ParseTest,
    ::testing::Values(jobsCase("Four", {"-j", "4"}, 4), jobsCase("ZeroIsOnePerCpu", {"-j", "0"}, 0),
                      jobsCase("AnyCase", {"-J", "3"}, 3), jobsCase("LastArgumentKeepsOne", {"-j"}, 1),
                      jobsCase("NegativeKeepsOne", {"-j", "-2"}, 1),
                      jobsCase("WordKeepsOne", {"-j", "all"}, 1), jobsCase("EmptyKeepsOne", {"-j", ""}, 1),
                      jobsCase("DigitsThenLetters", {"-j", "8x"}, 8),
                      jobsCase("BeyondIntSaturates", {"-j", "99999999999"}, 2147483647u)),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// " -100th" shows that the value is read up to the first character that is not part of the number.
// In the last row a closing "-scalco" without a value is harmless because earlier ones had values;
// as the only occurrence it is an error, as the ScalcoWithoutValue row shows.
INSTANTIATE_TEST_SUITE_P(
    Scalco, ParseTest,
    ::testing::Values(scalcoCase("Default", {}, 1), scalcoCase("One", {"-scalco", "1"}, 1),
                      scalcoCase("Tenths", {"-scalco", "-10"}, -10),
                      scalcoCase("Hundredths", {"-Scalco", "-100"}, -100),
                      scalcoCase("Thousandths", {"-SCALCO", "-1000"}, -1000),
                      scalcoCase("ReadAsTheBeamIs", {"-scalco", " -100th"}, -100),
                      scalcoCase("LastOccurrenceWithValueWins",
                                 {"-scalco", "-10", "-scalco", "-1000", "-scalco"}, -1000)),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The accepted heights fit 3.2 points per metre, rounded to the nearest: 639 m is 2044.8, so 2045,
// and 1 m is 3.2, so 3. Zero or a word gives the full 2048. From 640 m up, and below zero, the
// result is 2038, which is 637 m at the same rate. The numbers too long for any integer type must
// land there too, and not wrap round into the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Height, ParseTest,
    ::testing::Values(heightCase("ThreeHundred", "300", 960), heightCase("LargestInRange", "639", 2045),
                      heightCase("OneMetre", "1", 3), heightCase("TwoMetres", "2", 6),
                      heightCase("Zero", "0", 2048), heightCase("Word", "high", 2048),
                      heightCase("JustAboveRange", "640", 2038), heightCase("Negative", "-5", 2038),
                      heightCase("Large", "100000", 2038), heightCase("BeyondInt", "99999999999", 2038),
                      heightCase("BelowInt", "-99999999999", 2038),
                      heightCase("FarBeyondLongLong", "999999999999999999999999", 2038),
                      heightCase("FarBelowLongLong", "-999999999999999999999999", 2038),
                      ParseCase{"LastArgumentKeepsDefault", withDirs({"-s"}), "in", "out", 3, 2048},
                      ParseCase{"EarlierValueKept",
                                {"sf11segy", "-s", "300", "-di", "in", "-do", "out", "-S"},
                                "in",
                                "out",
                                3,
                                960}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Checks the text that goes with the values above: 639 is silent, and 640 prints both lines on
// standard output and none on standard error.
TEST(Parse, HeightMessagesOnlyWhenOutOfRange) {
    const std::string twoLines = kOutOfRange[0] + "\n" + kOutOfRange[1] + "\n";
    const struct {
        const char* height;
        std::string out;
    } cases[] = {{"300", ""},       {"0", ""},        {"639", ""},
                 {"640", twoLines}, {"-5", twoLines}, {"99999999999", twoLines}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const Parsed parsed = parse(withDirs({"-s", c.height}));
        EXPECT_TRUE(parsed.goesOn);
        EXPECT_EQ(parsed.out, c.out);
        EXPECT_EQ(parsed.err, "");
    }
}

TEST(Parse, EchoesGoToStandardErrorOnceIbmBeforeBig) {
    // "-big" is given twice and first, "-ibm" twice and later. Each is still echoed once, with
    // "-ibm" in front, so the echoes follow a fixed order and not that of the arguments.
    const Parsed parsed =
        parse({"sf11segy", "-BIG", "-ibm", "-di", "in", "-big", "-do", "out", "-IBM", "-s", "640"});
    EXPECT_TRUE(parsed.goesOn);
    EXPECT_EQ(parsed.err, "-ibm : 1\n-big : 0\n");
    EXPECT_EQ(parsed.out, kOutOfRange[0] + "\n" + kOutOfRange[1] + "\n");
}

TEST(Parse, EndsWithHelpScreen) {
    // Help is searched for among all arguments, so "-?" works even where it stands as the value of
    // "-di". "-do" in the same place is the input directory and, with nothing after it, leaves the
    // output directory missing. A bare program name gets the screen without a "Mandatory" line.
    const struct {
        const char* name;
        std::vector<std::string> argv;
        std::vector<std::string> before; // lines printed before the help screen
    } cases[] = {
        {"no argument", {"prog"}, {}},
        {"-h", {"prog", "-di", "a", "-do", "b", "-h"}, {}},
        {"-? as a value", {"prog", "-di", "-?", "-do", "b"}, {}},
        {"no -di", {"prog", "-do", "b", "-pad"}, {"Mandatory option -di"}},
        {"-dix is no -di", {"prog", "-dix", "a", "-do", "b"}, {"Mandatory option -di"}},
        {"no -do", {"prog", "-di", "a"}, {"Mandatory option -do"}},
        {"-do last", {"prog", "-di", "a", "-do"}, {"Mandatory option -do"}},
        {"-do empty", {"prog", "-do", "", "-di", "a"}, {"Mandatory option -do"}},
        {"-do only as a value", {"prog", "-di", "-do"}, {"Mandatory option -do"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(c.argv);
        EXPECT_FALSE(parsed.goesOn);
        EXPECT_EQ(parsed.err, "") << "no echo once the run ends at the command line";
        const auto lines = linesOf(parsed.out);
        ASSERT_GE(lines.size(), c.before.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.before.size())),
                  c.before);
        // The screen must start right after the expected lines and show the name passed as
        // argument zero.
        expectHelpScreen(lines, c.before.size(), "prog");
    }
}

} // namespace
