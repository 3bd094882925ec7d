// The rules of names that ask the host nothing, checked on both hosts for both hosts' rules: the splitting of
// a Windows command line (under Windows also against the system's own CommandLineToArgvW wherever the two
// must agree), the joining of a folder and a name, the names that Windows keeps for its devices, the
// wildcard match, and the UTF-16 of a console's text written in pieces.
#include "platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
#endif

#include <string>
#include <string_view>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// What Windows' own rules give: the same, something else (a backslash before a closing quote), or nothing to
// compare (an empty line, for which Windows names the running program).
enum class AsWindows { Same, Differs, Unchecked };
// Shorthands that keep the table's rows short; Unchecked is spelled out in the one row that needs
// it.
constexpr AsWindows Same = AsWindows::Same, Differs = AsWindows::Differs;

// One line as UTF-16, as Windows hands it over, with the UTF-8 arguments expected from it on
// either host.
struct SplitCase {
    std::u16string line;
    Args want;
    // Read only by the test against CommandLineToArgvW; it does not alter what `want` demands.
    AsWindows windows;
};

// Backslashes count only in a run that ends at a quote. An even run gives half of itself and the
// quote acts as a quote: a\\"b c" is a\b c. An odd run gives half, rounded down, and a literal
// quote: a\\\"b is a\"b. The Differs rows are odd runs whose quote is followed by a blank, a tab
// or the end of the line: there the whole run is kept and the quote is dropped.
const std::vector<SplitCase> kSplitCases = {
    {u"p.exe", {"p.exe"}, Same},
    {u"\"C:\\Program Files\\p.exe\" -di x", {"C:\\Program Files\\p.exe", "-di", "x"}, Same},
    // The program's name keeps its backslashes, before a quote too.
    {u"\"C:\\tools\\\" a", {"C:\\tools\\", "a"}, Same},
    {u"p a  b\tc   ", {"p", "a", "b", "c"}, Same},
    {u"p \"a b\" c", {"p", "a b", "c"}, Same},
    {u"p \"\" x \"\"", {"p", "", "x", ""}, Same},
    {u"p a\\b\\\\c \\\\srv\\share", {"p", "a\\b\\\\c", "\\\\srv\\share"}, Same},
    {u"p a\\\\\"b c\"", {"p", "a\\b c"}, Same},
    {u"p a\\\"b", {"p", "a\"b"}, Same},
    {u"p a\\\\\\\"b", {"p", "a\\\"b"}, Same},
    {u"p \"a\"\"b\"", {"p", "a\"b"}, Same},
    {u"p \"a\"\"\"b", {"p", "a\"b"}, Same},
    {u"p a\"b c\"d e", {"p", "ab cd", "e"}, Same},
    // A backslash before a quote that does not close the argument: Windows' rules.
    {u"p \"D:\\data\\\"x\"", {"p", "D:\\data\"x"}, Same},
    // An even run: half of it, and the quote closes, as programs that quote arguments write them.
    {u"p -di \"D:\\data\\\\\" -do x", {"p", "-di", "D:\\data\\", "-do", "x"}, Same},
    {u"p \"C:\\dir\\.\"", {"p", "C:\\dir\\."}, Same},
    {u"p Donn\u00e9es \"\u041b\u0438\u043d\u0438\u044f 2\" \u6e2c\u7dda",
     {"p", "Donn\u00e9es", "\u041b\u0438\u043d\u0438\u044f 2", "\u6e2c\u7dda"},
     Same},
    // A pair of surrogates is one character; a lone one becomes U+FFFD.
    {u"p \xD834\xDD1E \xD800", {"p", "\xF0\x9D\x84\x9E", "\xEF\xBF\xBD"}, Same},
    {u"", {}, AsWindows::Unchecked},
    // The folder as cmd.exe users write it: the quote after the backslash closes it.
    {u"p -di \"D:\\data\\\" -do D:\\o", {"p", "-di", "D:\\data\\", "-do", "D:\\o"}, Differs},
    {u"p -do \"D:\\o\\C\\\" -pad -ibm", {"p", "-do", "D:\\o\\C\\", "-pad", "-ibm"}, Differs},
    {u"p -do \"D:\\o\\C\\\"", {"p", "-do", "D:\\o\\C\\"}, Differs},
    {u"p \"C:\\My Batch\\\"\t-pad", {"p", "C:\\My Batch\\", "-pad"}, Differs},
    {u"p \"\\\\srv\\share\\\\\\\" x", {"p", "\\\\srv\\share\\\\\\", "x"}, Differs},
    {u"p D:\\data\\\" -do x", {"p", "D:\\data\\", "-do", "x"}, Differs},
};

// The brackets make empty arguments and blanks visible in a failure message: {"p", ""} prints as
// [p][].
std::string show(const Args& args) {
    std::string text;
    for (const std::string& arg : args)
        text += "[" + arg + "]";
    return text;
}

TEST(SplitCommandLine, FollowsWindowsRulesAndKeepsAFoldersClosingBackslash) {
    for (const SplitCase& c : kSplitCases) {
        const Args got = platSplitCommandLine(c.line);
        // The message gives the line's length because a char stream has no output operator for a
        // std::u16string.
        EXPECT_EQ(got, c.want) << "line " << c.line.size() << " units, got " << show(got) << ", want "
                               << show(c.want);
    }
}

#ifdef _WIN32
// The system's own answer as UTF-8, to be compared with the table. On Windows wchar_t is a 16-bit
// unit, so the line is copied unit by unit and surrogates survive as they are.
Args windowsSplit(const std::u16string& line) {
    const std::wstring wide(line.begin(), line.end());
    int count = 0;
    wchar_t** split = CommandLineToArgvW(wide.c_str(), &count);
    Args args;
    // A null result, which is how the call reports failure, gives an empty list, so a Same row
    // then fails instead of crashing.
    for (int i = 0; split != nullptr && i < count; ++i) {
        const int length = static_cast<int>(std::wcslen(split[i]));
        // Three bytes for each UTF-16 unit are always enough: a single unit takes at most three,
        // and a surrogate pair takes four for its two units.
        std::string text(static_cast<std::size_t>(length) * 3, '\0');
        // The call returns the number of bytes written, and the string is cut to it. For an empty
        // argument the length is 0, the call returns 0, and the text rightly stays empty.
        text.resize(static_cast<std::size_t>(WideCharToMultiByte(
            CP_UTF8, 0, split[i], length, text.data(), static_cast<int>(text.size()), nullptr, nullptr)));
        args.push_back(text);
    }
    // One block holds both the pointers and the strings, so it is released once, after the last
    // copy. LocalFree ignores a null pointer.
    LocalFree(split);
    return args;
}

// Same rows hold the splitter to the system's result. Differs rows compare `want` with it instead,
// since the test above already ties `want` to the splitter. An Unchecked row matches neither
// branch.
TEST(SplitCommandLine, AgreesWithCommandLineToArgvWOutsideTheClosingBackslash) {
    for (const SplitCase& c : kSplitCases) {
        const Args windows = windowsSplit(c.line);
        if (c.windows == Same) {
            EXPECT_EQ(platSplitCommandLine(c.line), windows) << "Windows splits it " << show(windows);
        } else if (c.windows == Differs) {
            // Those that differ on purpose do differ: Windows leaves a quote in, or joins arguments.
            EXPECT_NE(c.want, windows) << show(windows);
        }
    }
}
#endif

struct JoinCase {
    PlatHostRules rules;
    std::string_view dir, name, want;
};

// On Windows "D:a.sbp" is relative to the drive's current folder while "D:\a.sbp" is at its root,
// so a separator after a bare "D:" would change the place meant. "D:sub" is an ordinary folder and
// gets one. Either slash at the end counts as a separator already there; a missing one is added as
// a backslash, even after "D:/data". An empty folder gets one too, so the result is at the root,
// not relative.
TEST(JoinPath, PutsOneSeparatorAndKeepsABareDriveRelative) {
    constexpr PlatHostRules posix = PlatHostRules::Posix, windows = PlatHostRules::Windows;
    const JoinCase cases[] = {
        {posix, "/data/sbp", "a.sbp", "/data/sbp/a.sbp"},
        {posix, "/data/sbp/", "a.sbp", "/data/sbp/a.sbp"},
        {posix, "sbp", "a.sbp", "sbp/a.sbp"},
        {posix, ".", "a.sbp", "./a.sbp"},
        {posix, "/", "a.sbp", "/a.sbp"},
        {posix, "", "a.sbp", "/a.sbp"},
        // A backslash and a colon are parts of POSIX names.
        {posix, "d\\", "a.sbp", "d\\/a.sbp"},
        {posix, "D:", "a.sbp", "D:/a.sbp"},
        {windows, "D:\\data", "a.sbp", "D:\\data\\a.sbp"},
        {windows, "D:\\data\\", "a.sbp", "D:\\data\\a.sbp"},
        {windows, "D:/data/", "a.sbp", "D:/data/a.sbp"},
        {windows, "D:/data", "a.sbp", "D:/data\\a.sbp"},
        {windows, "D:", "a.sbp", "D:a.sbp"},
        {windows, "d:", "LINE_001_F3.sgy", "d:LINE_001_F3.sgy"},
        {windows, "D:\\", "a.sbp", "D:\\a.sbp"},
        {windows, "D:sub", "a.sbp", "D:sub\\a.sbp"},
        {windows, "\\\\srv\\share", "a.sbp", "\\\\srv\\share\\a.sbp"},
        {windows, ".", "a.sbp", ".\\a.sbp"},
        {windows, "", "a.sbp", "\\a.sbp"},
        {windows, "C:\\Donn\u00e9es", "\u6e2c\u7dda.sbp", "C:\\Donn\u00e9es\\\u6e2c\u7dda.sbp"},
    };
    for (const JoinCase& c : cases)
        EXPECT_EQ(platJoinPathUnder(c.rules, c.dir, c.name), c.want)
            << (c.rules == windows ? "Windows: " : "POSIX: ") << c.dir << " + " << c.name;
    // The form without rules must follow the rules of the host it was built for, whichever that
    // is.
    EXPECT_EQ(platJoinPath("sbp", "a.sbp"), platJoinPathUnder(PLAT_HOST_RULES, "sbp", "a.sbp"));
}

// A path that ends in a separator, or in a drive's colon under Windows' rules, has an empty file
// name, not the name of its last folder. Under POSIX rules the backslash and the colon stay in the
// name.
TEST(FileName, TheLastComponentAlsoAfterADrivesColon) {
    constexpr PlatHostRules posix = PlatHostRules::Posix, windows = PlatHostRules::Windows;
    struct Case {
        PlatHostRules rules;
        std::string_view path, want;
    };
    const Case cases[] = {
        {posix, "/data/sbp/a.sbp", "a.sbp"},
        {posix, "a.sbp", "a.sbp"},
        {posix, "/data/sbp/", ""},
        {posix, "", ""},
        {posix, "d\\a.sbp", "d\\a.sbp"},
        {posix, "D:a.sbp", "D:a.sbp"},
        {posix, "/Donn\u00e9es/\u6e2c\u7dda3.sbp", "\u6e2c\u7dda3.sbp"},
        {windows, "D:\\Donn\u00e9es\\Profil_\u00e9.sbp", "Profil_\u00e9.sbp"},
        {windows, "D:/data/a.sgy", "a.sgy"},
        {windows, "D:a.sbp", "a.sbp"},
        {windows, "D:", ""},
        {windows, "\\\\srv\\share\\a.sbp", "a.sbp"},
        {windows, "D:\\o\\", ""},
        {windows, "a.sbp", "a.sbp"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platFileNameUnder(c.rules, c.path), c.want)
            << (c.rules == windows ? "Windows: " : "POSIX: ") << c.path;
    // The slash separates under both rules, so this expectation needs no choice of host.
    EXPECT_EQ(platFileName("sbp/a.sbp"), "a.sbp");
}

TEST(ReservedName, WindowsDevicesInAnyCaseWithAnyExtension) {
    // The device is looked for in the last component, up to its first dot or colon and without
    // trailing blanks: "D:\o\Lpt5.sbp.log" comes down to Lpt5, "CON .sbp" to CON. The digit after
    // COM or LPT may be 0 to 9 or a superscript one, two or three.
    const std::string_view reserved[] = {
        "CON",     "con",     "Con.sbp",       "aux.sbp.log", "AUX.sbp",      "NUL.sgy",
        "nul",     "PRN.txt", "COM1.sbp",      "com9",        "COM0.x",       "LPT1.sbp.log",
        "lpt9",    "LPT0",    "COM\u00b9.sbp", "lpt\u00b3",   "Com\u00b2",    "CON .sbp",
        "nul.",    "nul . ",  "AUX:",          "aux:stream",  "dir\\CON.sgy", "D:\\o\\Lpt5.sbp.log",
        "dir/aux",
    };
    // Near misses: no digit, two digits, a superscript four, a letter before or after the device,
    // and a device's name as the folder instead of the file.
    const std::string_view files[] = {
        "CONX.sbp", "CON_F3.sgy", "aux_F3.sgy",   "COM1_F3.sgy", "COM10.sbp", "COM.sbp",         "LPT",
        "COM1a",    "xCON",       "NULL",         "PRN1",        "COM\u2074", "LPT\u00b9\u00b9", "",
        ".",        "CON\\x.sbp", "LINE_001.sbp", "con-1.sbp",
    };
    for (const std::string_view name : reserved) {
        EXPECT_TRUE(platIsReservedNameUnder(PlatHostRules::Windows, name)) << name;
        EXPECT_FALSE(platIsReservedNameUnder(PlatHostRules::Posix, name)) << name;
    }
    for (const std::string_view name : files)
        EXPECT_FALSE(platIsReservedNameUnder(PlatHostRules::Windows, name)) << name;
    EXPECT_EQ(platIsReservedName("aux.sbp.log"), PLAT_HOST_RULES == PlatHostRules::Windows);
}

TEST(WildcardMatch, StarsAndQuestionMarksOverUtf8Names) {
    struct Case {
        std::string_view pattern, name;
        bool matches;
    };
    const Case cases[] = {
        {"*.sgy", "A.sgy", true},
        {"*.sgy", "A.sgyx", false},
        {"*.sgy", ".sgy", true},
        {"*.sgy", "sgy", false},
        {"?.sgy", "A.sgy", true},
        {"?.sgy", "AB.sgy", false},
        {"?.sgy", "\u00e9.sgy", true},
        {"??.sgy", "\u00e9.sgy", false},
        {"\u6e2c?3.sbp", "\u6e2c\u7dda3.sbp", true},
        {"L*_F3*", "LINE_001_F3.sgy", true},
        {"L*_F3*", "LINE_001_F4.sgy", false},
        {"a*b*c", "abxbyc", true},
        {"a*b*c", "abxbyd", false},
        {"*a", "aaa", true},
        {"*a*", "bbb", false},
        {"a**b", "ab", true},
        {"*", "", true},
        {"", "", true},
        {"?", "", false},
        {"*?", "", false},
        {"", "a", false},
        // Case is the caller's: compare the names' keys.
        {"A.SGY", "a.sgy", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// A hex escape swallows every hex digit after it, so the rows below close the literal before a
// following "a" or "b"; "\x80a" would be read as one escape.
struct Utf16Case {
    std::string_view utf8;
    // A sequence broken off after a valid start counts as one part: E6 B8 before "a" gives one
    // U+FFFD. Bytes that cannot start or continue a sequence count singly: E0 80 80 gives three,
    // as 80 may not follow E0.
    std::u16string_view want;
};

// Names and the bytes that no UTF-8 name holds, each invalid part one U+FFFD.
const Utf16Case kUtf16Cases[] = {
    {"Reading File : D:\\Donn\u00e9es\\Profil_\u00e9.sbp ... \n",
     u"Reading File : D:\\Donn\u00e9es\\Profil_\u00e9.sbp ... \n"},
    {"\u041b\u0438\u043d\u0438\u044f_2.sbp", u"\u041b\u0438\u043d\u0438\u044f_2.sbp"},
    {"\u6e2c\u7dda3_F3.sgy", u"\u6e2c\u7dda3_F3.sgy"},
    {"\U0001F30A \u00e9", u"\U0001F30A \u00e9"},
    {"", u""},
    {"\x80"
     "a",
     u"\uFFFDa"},
    {"a\xC3"
     "b",
     u"a\uFFFDb"},
    {"\xC3\xA9\xA9", u"\u00e9\uFFFD"},
    {"\xC0\x80", u"\uFFFD\uFFFD"},
    {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xF5\xFF", u"\uFFFD\uFFFD"},
    {"\xE6\xB8"
     "a",
     u"\uFFFDa"},
    {"\xF0\x9F\x8C\xC3\xA9", u"\uFFFD\u00e9"},
};

// Converts `text` cut at the given offsets, with one state across all the calls. The offsets must
// ascend and stay within the text, or `cut - from` wraps round. Nothing flushes the state at the
// end, so a text that stopped inside a sequence would lack its last character; no row of the table
// does.
std::u16string utf16InPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    PlatUtf8Pieces pieces;
    std::u16string wide;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        platAppendUtf16(pieces, text.substr(from, cut - from), wide);
        from = cut;
    }
    platAppendUtf16(pieces, text.substr(from), wide);
    return wide;
}

TEST(Utf16OfPieces, ASequenceCutBetweenTwoPiecesIsFinishedByTheSecond) {
    for (const Utf16Case& c : kUtf16Cases) {
        EXPECT_EQ(utf16InPieces(c.utf8, {}), c.want) << c.utf8;
        // Collects 0, 1, ... up to the size, so the last check feeds an empty piece, each byte
        // alone, and an empty piece again: C3 A9 goes in as "", C3, A9, "".
        std::vector<std::size_t> everyByte;
        for (std::size_t cut = 0; cut <= c.utf8.size(); ++cut) {
            // The braces make a list of one offset, not a vector of `cut` zeros.
            EXPECT_EQ(utf16InPieces(c.utf8, {cut}), c.want) << c.utf8 << " cut after " << cut << " bytes";
            everyByte.push_back(cut);
        }
        EXPECT_EQ(utf16InPieces(c.utf8, everyByte), c.want) << c.utf8 << " one byte at a time";
    }
}

TEST(Utf16OfPieces, TheHeldSequenceBelongsToItsOwnState) {
    // Standard output and standard error each hold their own unfinished sequence.
    PlatUtf8Pieces out, err;
    std::u16string outWide, errWide;
    platAppendUtf16(out, "Profil_\xC3", outWide);
    platAppendUtf16(err, "\xD0", errWide);
    platAppendUtf16(out, "\xA9.sbp", outWide);
    platAppendUtf16(err, "\x9B", errWide);
    EXPECT_EQ(outWide, u"Profil_\u00e9.sbp");
    EXPECT_EQ(errWide, u"\u041b");
}

#ifdef _WIN32
TEST(Utf16OfPieces, AgreesWithMultiByteToWideCharOnNames) {
    for (const Utf16Case& c : kUtf16Cases) {
        // The system call fails on a length of 0, and with MB_ERR_INVALID_CHARS on any invalid
        // byte, so only non-empty, valid rows can be compared.
        if (c.utf8.empty() || c.want.find(u'\uFFFD') != std::u16string_view::npos) continue;
        const int length = static_cast<int>(c.utf8.size());
        // UTF-16 never needs more units than UTF-8 needs bytes (four bytes become two units), so
        // the byte count is room enough. A failed call returns 0, and the emptied string then
        // fails the comparison.
        std::wstring wide(c.utf8.size(), L'\0');
        wide.resize(
            static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(), length,
                                                         wide.data(), static_cast<int>(wide.size()))));
        EXPECT_EQ(utf16InPieces(c.utf8, {}), std::u16string(wide.begin(), wide.end())) << c.utf8;
    }
}
#endif

} // namespace
