// What the host layer does with the host itself: wildcards in a folder of real files, a recording that
// another handle holds open for writing, the console the tests run in, and (on Windows) the arguments that
// cmd.exe hands a program from a batch file.
#include "platform.h"
#include "support.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(ExpandWildcards, MatchesTheLastComponentInAnyCaseInNameOrder) {
    fixture::TempDir dir;
    // Paths from UTF-8 (a narrow text is read in the ANSI code page on Windows).
    for (const char8_t* name :
         {u8"b.sgy", u8"A.SGY", u8"a2.sgy", u8"c.sgyx", u8"d.txt", u8"Donn\u00e9es.sgy", u8"LINE_1.sbp"})
        fixture::writeFile(dir.path() / fs::path(name), {1, 2, 3});
    fs::create_directory(dir / "folder.sgy");
    const std::string d = dir.path().string(), w = d + "\\", s = d + "/";
    struct Case {
        Args args, windows;
    };
    const Case cases[] = {
        {{w + "*.sgy"}, {w + "A.SGY", w + "Donn\u00e9es.sgy", w + "a2.sgy", w + "b.sgy", w + "folder.sgy"}},
        {{s + "?.SGY"}, {s + "A.SGY", s + "b.sgy"}},
        {{w + "d*", "-x", s + "*.SBP"}, {w + "Donn\u00e9es.sgy", w + "d.txt", "-x", s + "LINE_1.sbp"}},
        {{w + "?on*s.sgy"}, {w + "Donn\u00e9es.sgy"}},
        // No match, no wildcard, a wildcard in a folder, a missing folder, an option: as they are.
        {{w + "none*.sgy"}, {w + "none*.sgy"}},
        {{w + "d.txt", "plain"}, {w + "d.txt", "plain"}},
        {{d + "\\*\\b.sgy"}, {d + "\\*\\b.sgy"}},
        {{w + "missing\\*.sgy"}, {w + "missing\\*.sgy"}},
        {{"-?", "-*"}, {"-?", "-*"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const Args want = PLAT_HOST_RULES == PlatHostRules::Windows ? c.windows : c.args;
        EXPECT_EQ(platExpandWildcards(c.args), want) << (c.args.empty() ? "" : c.args.front());
    }

    // A pattern without a folder is matched in the current one, and so is one after a bare drive (on
    // Windows, "C:*.txt" is in drive C's current folder).
    const std::string drive = d.substr(0, 2);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const Args relative = platExpandWildcards({"*.txt", "*.sbp", drive + "*.txt"});
    fs::current_path(before);
    const Args want = PLAT_HOST_RULES == PlatHostRules::Windows ? Args{"d.txt", "LINE_1.sbp", drive + "d.txt"}
                                                                : Args{"*.txt", "*.sbp", drive + "*.txt"};
    EXPECT_EQ(relative, want);
}

#ifdef _WIN32
// "C:" is drive C's current folder: what listing it shows is what reading a joined name opens, not a file of
// the same name in the drive's root.
TEST(JoinPath, ABareDriveListsAndOpensTheSameFolder) {
    fixture::TempDir dir;
    const std::string drive = dir.path().string().substr(0, 2);
    ASSERT_EQ(drive[1], ':');
    fixture::writeFile(dir / "LINE_1.sbp", {7, 7, 7});
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::vector<std::string> names;
    const PlatError listed = platListDirectory(drive, names);
    PlatFile file;
    const PlatError opened = platOpenRead(platJoinPath(drive, "LINE_1.sbp"), file);
    fs::current_path(before);
    ASSERT_FALSE(listed) << listed.reason;
    EXPECT_NE(std::find(names.begin(), names.end(), "LINE_1.sbp"), names.end());
    ASSERT_FALSE(opened) << opened.reason;
    PlatFileId joined, full;
    ASSERT_FALSE(platFileIdentity(file, joined));
    ASSERT_FALSE(platPathIdentity((dir / "LINE_1.sbp").string(), full));
    EXPECT_EQ(joined, full);
}

// -do D: writes into drive D's current folder, and the stale temporaries of its outputs go from there.
TEST(JoinPath, ABareDrivesStaleTemporariesGoFromItsCurrentFolder) {
    fixture::TempDir dir;
    const std::string drive = dir.path().string().substr(0, 2);
    for (const char* name : {"a_F3.sgy", "b_F3.sgy", "c_F3.sgy"})
        fixture::writeFile(dir / (std::string(name) + ".sf11segy-part-9-00ff"), {1});
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    platRemoveStaleTemporaries(drive, {"a_F3.sgy"});
    platRemoveStaleTemporaries(platJoinPath(drive, "b_F3.sgy"));
    fs::current_path(before);
    EXPECT_FALSE(fs::exists(dir / "a_F3.sgy.sf11segy-part-9-00ff"));
    EXPECT_FALSE(fs::exists(dir / "b_F3.sgy.sf11segy-part-9-00ff"));
    EXPECT_TRUE(fs::exists(dir / "c_F3.sgy.sf11segy-part-9-00ff"));
}
#endif

// The acquisition program writes the recording while it is converted: it shares reads, and the reader must
// share writes (and removals) with it.
TEST(OpenRead, ARecordingHeldOpenForWritingOpensAndShowsWhatIsWritten) {
    fixture::TempDir dir;
    const fs::path path = dir / "growing.sbp";
    fixture::writeFile(path, {1, 2, 3, 4});
#ifdef _WIN32
    const HANDLE writer = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    auto append = [&](std::uint8_t byte) {
        DWORD n = 0;
        SetFilePointer(writer, 0, nullptr, FILE_END);
        return WriteFile(writer, &byte, 1, &n, nullptr) && n == 1;
    };
#else
    std::ofstream writer(path, std::ios::binary | std::ios::app);
    auto append = [&](std::uint8_t byte) {
        writer.put(static_cast<char>(byte));
        return static_cast<bool>(writer.flush());
    };
#endif
    PlatFile file;
    const PlatError opened = platOpenRead(path.string(), file);
    ASSERT_FALSE(opened) << opened.reason;
    ASSERT_TRUE(append(5));
    std::int64_t size = 0;
    ASSERT_FALSE(platFileSize(file, size));
    EXPECT_EQ(size, 5);
    std::uint8_t bytes[8] = {};
    std::size_t got = 0;
    ASSERT_FALSE(platReadAt(file, 0, bytes, got));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(bytes[4], 5);
#ifdef _WIN32
    CloseHandle(writer);
#endif
}

#ifdef _WIN32
// A program that shares nothing keeps the recording to itself: the open fails with the system's reason.
TEST(OpenRead, ARecordingHeldWithoutSharingIsRefusedWithTheSystemsReason) {
    fixture::TempDir dir;
    const fs::path path = dir / "locked.sbp";
    fixture::writeFile(path, {1, 2, 3});
    const HANDLE holder = CreateFileW(path.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    PlatFile file;
    const PlatError error = platOpenRead(path.string(), file);
    CloseHandle(holder);
    EXPECT_EQ(error.code, EACCES);
    EXPECT_FALSE(error.reason.empty());
    EXPECT_FALSE(file.isOpen());
}
#endif

// The suite runs with its streams on files or pipes, inside the console (if any) of whoever started it.
TEST(Console, NoOwnConsoleAndNoEscapeSequencesOffATerminal) {
    EXPECT_FALSE(platConsoleIsOwn());
    const bool terminal = platStderrIsTerminal();
    platProtectProcess();
    EXPECT_EQ(platStderrIsTerminal(), terminal);
    if (!terminal) {
        EXPECT_FALSE(platConsoleHasVt());
    }
}

#ifdef _WIN32
// A batch file hands the program its own folder as "%~dp0", which ends with a backslash before the quote.
TEST(Arguments, TheFoldersOfABatchFileReachTheProgramWhole) {
    fixture::TempDir dir;
    const fs::path probe = dir / "probe.exe";
    fs::copy_file(ARGS_PROBE_EXE, probe);
    const fs::path batch = dir / "run.cmd";
    {
        std::ofstream out(batch, std::ios::binary);
        out << "@\"%~dp0probe.exe\" -di \"%~dp0\" -do \"%~dp0out\\\" -x \"a b\" \"\" \"%~dp0.\" %~dp0\r\n";
    }
    const char* shell = std::getenv("ComSpec");
    ASSERT_NE(shell, nullptr);
    const fixture::Result r = fixture::run({shell, "/c", batch.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string folder = dir.path().string() + "\\";
    EXPECT_EQ(r.out, "[-di]\n[" + folder + "]\n[-do]\n[" + folder + "out\\]\n[-x]\n[a b]\n[]\n[" + folder +
                         ".]\n[" + folder + "]\n");
}
#endif

} // namespace
