// The host layer's temporaries, flushes and folder locks, on POSIX and on Windows: how temporaries are named
// (the random part, the short form for a name at the folder's limit) and which names count as whose, which
// stale temporaries a run removes (those of a killed run, never those held open, never any other file),
// flushes that report what fails, and two runs into one folder taking turns.
#include "child.h"
#include "platform.h"
#include "support.h"
#include "tracked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives the bare names directly inside the folder, subfolders and links included but not descended
// into. A set makes two listings comparable whatever order the file system returns them in.
std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Looks for the mark anywhere in the name, so it counts short forms, long forms and malformed
// lookalikes alike. It is deliberately looser than TemporariesOf, which decides whose a temporary
// is.
std::set<std::string> temporariesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const std::string& name : namesIn(dir))
        if (name.find(TEMPORARY_MARK) != std::string::npos) names.insert(name);
    return names;
}

// Pads with 'n' in front of the ending: ofLength(222, ".sgy") is 218 letters and then ".sgy".
// `bytes` must be at least the ending's length, since the unsigned subtraction would wrap round
// otherwise.
std::string ofLength(std::size_t bytes, const std::string& end) {
    return std::string(bytes - end.size(), 'n') + end;
}

// ---- Names ----

TEST(TemporaryNames, StemKeepsTheFinalNameUnlessTheFolderLimitForbidsIt) {
    // The long form's name: final name, mark, process number, '-', 16 random digits.
    const std::size_t fits =
        255 - TEMPORARY_MARK.size() - std::string("1234-").size() - TEMPORARY_RANDOM_DIGITS;
    // The separators are part of each case, so paths in the Windows style are tested on every
    // platform and not only where a backslash separates folders.
    struct Case {
        const char* name;
        std::string finalPath;
        std::string separators;
        std::string stem;
    };
    // The limit holds for one name and not for the whole path: a folder part of 301 bytes must
    // still leave a short final name in its long form.
    const std::string longFolder = std::string(300, 'd') + "/";
    const Case cases[] = {
        {"a name in a folder", "out/a_F3.sgy", "/", "out/a_F3.sgy.sf11segy-part-1234-"},
        {"a bare name", "a.sbp.log", "/", "a.sbp.log.sf11segy-part-1234-"},
        {"a long folder, a short name", longFolder + "a.log", "/", longFolder + "a.log.sf11segy-part-1234-"},
        {"a name that just fits", "out/" + ofLength(fits, ".sgy"), "/",
         "out/" + ofLength(fits, ".sgy") + ".sf11segy-part-1234-"},
        {"a name one byte too long", "out/" + ofLength(fits + 1, ".sgy"), "/", "out/.sf11segy-part-1234-"},
        {"a name of 255 bytes", "out/" + ofLength(255, ".log"), "/", "out/.sf11segy-part-1234-"},
        {"a bare name too long", ofLength(fits + 1, ".log"), "/", ".sf11segy-part-1234-"},
        {"Windows separators", "C:\\out\\" + ofLength(fits + 1, ".log"), "/\\",
         "C:\\out\\.sf11segy-part-1234-"},
    };
    // With a mark of 15 bytes, "1234-" taking 5 and the random part 16, `fits` is 255 - 15 - 5 -
    // 16 = 219. A final name of 219 bytes gives a temporary of exactly 255; one of 220 would give
    // 256, so its stem drops the final name altogether.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = temporaryStem(c.finalPath, 1234, c.separators);
        EXPECT_EQ(stem, c.stem);
        // Measures only what follows the last separator. For "out/.sf11segy-part-1234-" the slash
        // is at 3 and the stem has 24 bytes, which leaves 20 for the name, or 36 with the random
        // digits. A bare name has no separator, so all of it counts.
        const std::size_t slash = stem.find_last_of(c.separators);
        const std::size_t nameBytes = stem.size() - (slash == std::string::npos ? 0 : slash + 1);
        EXPECT_LE(nameBytes + TEMPORARY_RANDOM_DIGITS, 255u);
    }
}

// Small values are padded with zeros on the left, so the part has the same width for every number.
// The length reckoning of the stem depends on that width.
TEST(TemporaryNames, RandomPartIsSixteenHexadecimalDigits) {
    EXPECT_EQ(temporaryRandomPart(0), "0000000000000000");
    EXPECT_EQ(temporaryRandomPart(0xfedcba9876543210ull), "fedcba9876543210");
    EXPECT_EQ(temporaryRandomPart(0xabcull), "0000000000000abc");
}

// The name itself as its key, or the name in small letters (a folder where case does not count).
std::string exactKey(std::string_view name) {
    return std::string(name);
}
// The cast to unsigned char matters: std::tolower is undefined for a negative value other than
// EOF, and a byte above 127 is negative where char is signed.
std::string caseBlindKey(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

TEST(TemporaryNames, OnlyTheTemporariesOfAFinalNameCountAsItsOwn) {
    // 221 bytes: with a process number of two digits, the long form just fits.
    const std::string fitting = ofLength(221, ".sgy"), tooLong = ofLength(222, ".sgy");
    // `finalNames` are the outputs asked about, `entry` is one name found in the folder, and
    // `belongs` says whether that entry may be treated as a temporary of one of them.
    struct Case {
        const char* name;
        std::vector<std::string> finalNames;
        std::string entry;
        bool caseBlind;
        bool belongs;
    };
    // A wrong yes here would let the clean-up delete a file that is not its own, so most cases are
    // near misses. The random part may be shorter than 16 digits ("17" is accepted) but not
    // longer, and it must be in small hexadecimal digits. The short form carries no final name, so
    // it matches only if some final name is too long for the long form with that entry's own
    // process number: 221 + 15 + 3 + 16 = 255 fits for "12-", while "123-" makes 256 and does not.
    const Case cases[] = {
        {"its temporary", {"a.sgy"}, "a.sgy.sf11segy-part-12-0123456789abcdef", false, true},
        {"another process's", {"a.sgy"}, "a.sgy.sf11segy-part-4194304-fffffffffffffff0", false, true},
        {"an earlier version's serial number", {"a.sgy"}, "a.sgy.sf11segy-part-99-17", false, true},
        {"the final name itself", {"a.sgy"}, "a.sgy", false, false},
        {"the mark alone", {"a.sgy"}, "a.sgy.sf11segy-part-", false, false},
        {"no random part", {"a.sgy"}, "a.sgy.sf11segy-part-12-", false, false},
        {"no process number", {"a.sgy"}, "a.sgy.sf11segy-part--0123", false, false},
        {"a process number of letters", {"a.sgy"}, "a.sgy.sf11segy-part-1a-0123", false, false},
        {"17 random digits", {"a.sgy"}, "a.sgy.sf11segy-part-12-0123456789abcdef0", false, false},
        {"capital digits", {"a.sgy"}, "a.sgy.sf11segy-part-12-0123ABCD", false, false},
        {"a letter beyond f", {"a.sgy"}, "a.sgy.sf11segy-part-12-01g3", false, false},
        {"something after the random part", {"a.sgy"}, "a.sgy.sf11segy-part-12-0123.bak", false, false},
        {"a copy of the final name", {"a.sgy"}, "a.sgy.bak", false, false},
        {"another final name's", {"a.sgy"}, "b.sgy.sf11segy-part-12-0123", false, false},
        {"a final name that ends like it", {"a.sgy"}, "xa.sgy.sf11segy-part-12-0123", false, false},
        {"a final name that starts like it", {"a.sgy"}, "a.sgy.log.sf11segy-part-12-0123", false, false},
        {"a temporary of a temporary", {"a.sgy"}, "a.sgy.sf11segy-part-1-2.sf11segy-part-3-4", false, false},
        {"another case, where case counts", {"a.sgy"}, "A.SGY.sf11segy-part-12-0123", false, false},
        {"another case, where it does not", {"a.sgy"}, "A.SGY.sf11segy-part-12-0123", true, true},
        {"the short form, for a short name", {"a.sgy"}, ".sf11segy-part-12-0123456789abcdef", false, false},
        {"the short form, for a name too long", {tooLong}, ".sf11segy-part-12-0123456789abcdef", false, true},
        {"the short form, for a name that fits",
         {fitting},
         ".sf11segy-part-12-0123456789abcdef",
         false,
         false},
        {"the short form, a longer process number",
         {fitting},
         ".sf11segy-part-123-0123456789abcdef",
         false,
         true},
        {"a short lookalike, for a name too long", {tooLong}, ".sf11segy-part-12-0123.bak", false, false},
        {"no final name", {""}, ".sf11segy-part-12-0123456789abcdef", false, false},
        {"no final names at all", {}, "a.sgy.sf11segy-part-12-0123", false, false},
        // Several outputs of one folder at once.
        {"the first of several", {"a.sgy", "a.sbp.log", "b.sgy"}, "a.sgy.sf11segy-part-12-0123", false, true},
        {"the last of several", {"a.sgy", "a.sbp.log", "b.sgy"}, "b.sgy.sf11segy-part-12-0123", false, true},
        {"none of several", {"a.sgy", "a.sbp.log", "b.sgy"}, "c.sgy.sf11segy-part-12-0123", false, false},
        {"the short form, one of several too long",
         {"a.sgy", tooLong},
         ".sf11segy-part-12-0123",
         false,
         true},
        {"the short form, none of several too long",
         {"a.sgy", fitting},
         ".sf11segy-part-12-0123",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The key function is what decides whether case counts: with caseBlindKey "A.SGY" and
        // "a.sgy" become the same key, with exactKey they stay two names.
        const TemporariesOf temporaries(c.finalNames, c.caseBlind ? caseBlindKey : exactKey);
        EXPECT_EQ(temporaries.match(c.entry), c.belongs) << c.entry;
    }
}

// ---- Temporaries ----

TEST(Temporaries, EachCreationGetsANewNameOfItsFinalName) {
    fixture::TempDir dir;
    struct Case {
        const char* name;
        std::string finalName;
        bool shortForm;
    };
    // The second name needs the short form whatever the process number is: 250 bytes and the 15 of
    // the mark already exceed 255.
    const Case cases[] = {
        {"a short name", "a_F3.sgy", false},
        {"a name of 250 bytes", ofLength(250, ".log"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string finalPath = (dir / c.finalName).string();
        std::set<std::string> paths;
        std::vector<PlatFile> files;
        // The files of all 40 rounds stay in `files`, and both forms of the call draw on the same
        // final name, so a repeated name shows up as a failed insertion into `paths`.
        for (int i = 0; i < 40; ++i) {
            PlatFile file;
            std::string path;
            int slot = -1;
            // Both forms, the tracked one and the other.
            const PlatError error = i % 2 == 0 ? platCreateTemporary(finalPath, file, path, slot)
                                               : platCreateTemporary(finalPath, file, path);
            ASSERT_FALSE(error) << error.reason;
            if (i % 2 == 0) {
                EXPECT_GE(slot, 0);
            }
            // In odd rounds no slot was given and `slot` is still -1, so this call is also made
            // with a slot that stands for nothing tracked.
            platUntrackTemporary(slot);
            EXPECT_TRUE(paths.insert(path).second) << "a name given twice: " << path;
            const fs::path made = path;
            EXPECT_EQ(made.parent_path(), dir.path());
            const std::string name = made.filename().string();
            EXPECT_TRUE(TemporariesOf({c.finalName}, exactKey).match(name)) << name;
            // A name that begins with the mark has no final name before it, which is what tells
            // the short form from the long one.
            EXPECT_EQ(name.starts_with(TEMPORARY_MARK), c.shortForm) << name;
            EXPECT_LE(name.size(), 255u);
            // The temporary exists on disk, empty, as soon as the call returns; the name is not
            // merely reserved for later.
            EXPECT_EQ(fs::file_size(made), 0u);
            files.push_back(std::move(file));
        }
    }
}

TEST(Temporaries, OnlyStaleTemporariesOfTheNameAreRemoved) {
    fixture::TempDir dir;
    // 240 bytes and the mark's 15 make 255, leaving no room for a process number or random digits,
    // so `longName` always gets the short form. The 8 bytes of `finalName` are far from the limit.
    const std::string finalName = "a_F3.sgy", longName = ofLength(240, ".sgy");
    const std::string finalPath = (dir / finalName).string();
    auto make = [&](const std::string& name) { fixture::writeFile(dir / name, {1, 2, 3}); };
    // Left by killed runs: removed.
    const std::vector<std::string> stale = {
        finalName + ".sf11segy-part-4242-00000000deadbeef",
        finalName + ".sf11segy-part-1-0123456789abcdef",
        finalName + ".sf11segy-part-4242-17",
    };
    // Every other name, and temporaries of other final names: kept.
    const std::vector<std::string> others = {
        finalName,
        finalName + ".bak",
        finalName + ".sf11segy-part-4242-xyz",
        finalName + ".sf11segy-part-4242-",
        "b_F3.sgy.sf11segy-part-4242-00000000deadbeef",
        "a_F3.sgy.log.sf11segy-part-4242-00000000deadbeef",
        ".sf11segy-part-4242-00000000deadbeef", // the short form: a_F3.sgy is not too long for the long one
        ".sf11segy-lock",
    };
    for (const std::string& name : stale)
        make(name);
    for (const std::string& name : others)
        make(name);
    // A folder whose name has the exact form of a temporary. It stays in the expected listing, so
    // a match by name alone must not be enough for removal.
    fs::create_directory(dir / (finalName + ".sf11segy-part-4242-0000000000000001"));
    // Held open by this process: kept, and still the writer's to rename.
    PlatFile held;
    std::string heldPath;
    int slot = -1;
    // Stays open across the clean-up below. Its name matches like the stale ones, so only its
    // being held can save it.
    ASSERT_FALSE(platCreateTemporary(finalPath, held, heldPath, slot));
    // Closed without its rename: no longer held, so stale.
    PlatFile closed;
    std::string closedPath;
    ASSERT_FALSE(platCreateTemporary(finalPath, closed, closedPath));
    ASSERT_FALSE(platClose(closed));
#ifndef _WIN32
    // A link and a FIFO named as temporaries are no temporaries: neither they nor what the link reaches go.
    make("precious");
    fs::create_symlink("precious", dir / (finalName + ".sf11segy-part-4242-0000000000000002"));
    ASSERT_EQ(::mkfifo((dir / (finalName + ".sf11segy-part-4242-0000000000000003")).c_str(), 0600), 0);
#endif
    // Taken once everything is in place, since the expected result is this listing less the stale
    // names. A file added after this line would fail the comparison.
    const std::set<std::string> before = namesIn(dir.path());

    platRemoveStaleTemporaries(finalPath);

    // Comparing the whole listing catches both mistakes at once: a stale temporary left behind and
    // anything else removed. The closed temporary is taken out by its path because its random part
    // is not known beforehand.
    std::set<std::string> expected = before;
    for (const std::string& name : stale)
        expected.erase(name);
    expected.erase(fs::path(closedPath).filename().string());
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_EQ(fixture::readFile(dir / finalName), (fixture::Bytes{1, 2, 3}));
#ifndef _WIN32
    EXPECT_EQ(fixture::readFile(dir / "precious"), (fixture::Bytes{1, 2, 3}));
#endif
    // Shows that the clean-up did not disturb the writer: the held file still takes a byte and its
    // name can still be renamed over the final one, whose content changes from 1, 2, 3 to 7. The
    // rename comes before the close because a closed temporary counts as stale and could be
    // removed by another run.
    ASSERT_FALSE(platWrite(held, std::vector<std::uint8_t>{7}));
    ASSERT_FALSE(platRenameOver(heldPath, finalPath));
    ASSERT_FALSE(platClose(held));
    platUntrackTemporary(slot);
    EXPECT_EQ(fixture::readFile(dir / finalName), (fixture::Bytes{7}));

    // The short form belongs to every name too long for the long one: a call for such a name removes the
    // stale ones and keeps the rest.
    make(".sf11segy-part-77-0123");
    PlatFile longHeld;
    std::string longHeldPath;
    ASSERT_FALSE(platCreateTemporary((dir / longName).string(), longHeld, longHeldPath));
    ASSERT_TRUE(fs::path(longHeldPath).filename().string().starts_with(TEMPORARY_MARK)) << longHeldPath;
    // Listed before the call and reduced after it. Two short forms must go: the one made just
    // above and the one with process number 4242, which the first clean-up kept because "a_F3.sgy"
    // fits the long form. The one held open stays, as does the lock file.
    std::set<std::string> afterLong = namesIn(dir.path());
    platRemoveStaleTemporaries((dir / longName).string());
    afterLong.erase(".sf11segy-part-77-0123");
    afterLong.erase(".sf11segy-part-4242-00000000deadbeef");
    EXPECT_EQ(namesIn(dir.path()), afterLong);
}

TEST(Temporaries, OneListingServesEveryOutputOfTheFolder) {
    const std::string separator(1, PLAT_PATH_SEPARATOR);
    // Each round starts with a fresh folder, so the second spelling of the folder's name is tested
    // on stale files of its own and not on what the first round left.
    for (const bool ended : {false, true}) {
        SCOPED_TRACE(ended ? "the folder's name ends in a separator" : "the folder's name alone");
        fixture::TempDir dir;
        const std::vector<std::string> outputs = {"a_F3.sgy", "a.sbp.log", "b_F3.sgy", "b.sbp.log"};
        // Three of these belong to names in `outputs` and must go. "c_F3.sgy" is not among the
        // outputs, so its temporary stays although nobody holds it.
        for (const char* name : {"a_F3.sgy", "a.sbp.log", "b.sbp.log", "c_F3.sgy"})
            fixture::writeFile(dir / (std::string(name) + ".sf11segy-part-9-00ff"), {1});
        PlatFile held;
        std::string heldPath;
        ASSERT_FALSE(platCreateTemporary((dir / "b_F3.sgy").string(), held, heldPath));

        // This form takes the folder and all its final names in one call, where the other takes
        // the path of a single output.
        platRemoveStaleTemporaries(dir.path().string() + (ended ? separator : ""), outputs);

        EXPECT_EQ(temporariesIn(dir.path()), (std::set<std::string>{"c_F3.sgy.sf11segy-part-9-00ff",
                                                                    fs::path(heldPath).filename().string()}));
    }
}

TEST(Temporaries, AKilledRunsTemporariesGoAndALiveRunsStay) {
    fixture::TempDir dir;
    const std::string finalName = "a_F3.sgy";
    fixture::writeFile(dir / "b_F3.sgy", {5});
    // The helper makes one temporary per thread and one more in its main thread, so "3" gives four
    // files and "2" gives three. It creates the ready file only after all of them are held.
    auto holder = [&](const char* ready, const char* threads) {
        return std::make_unique<child::Process>(std::vector<std::string>{
            HOST_HELPER_EXE, "hold", dir.path().string(), finalName, threads, (dir / ready).string()});
    };
    auto readyOf = [&](const char* ready) { return child::waitFor([&] { return fs::exists(dir / ready); }); };

    std::unique_ptr<child::Process> killed = holder("ready-killed", "3");
    // The message is built only if the assertion fails. It then waits one second for the helper
    // and kills it if it is still running, so that its output can be shown.
    ASSERT_TRUE(readyOf("ready-killed")) << child::describe(killed->wait(1s));
    killed->kill();
    const child::Ended end = killed->wait();
    // A kill looks different on each platform: on POSIX the process did not exit but was ended by
    // a signal, on Windows it exits with status 137. Both differ from a normal end with status 0.
    EXPECT_FALSE(end.exited && end.status == 0) << child::describe(end);
    const std::set<std::string> left = temporariesIn(dir.path());
    ASSERT_EQ(left.size(), 4u) << "a run killed outright leaves its temporaries";

    std::unique_ptr<child::Process> live = holder("ready-live", "2");
    ASSERT_TRUE(readyOf("ready-live")) << child::describe(live->wait(1s));
    // The live run's own temporaries are those that were not there before it started. The listing
    // has seven at this point, and taking away the four in `left` leaves its three.
    std::set<std::string> held = temporariesIn(dir.path());
    for (const std::string& name : left)
        held.erase(name);
    ASSERT_EQ(held.size(), 3u);

    platRemoveStaleTemporaries((dir / finalName).string());
    EXPECT_EQ(temporariesIn(dir.path()), held) << "the killed run's temporaries go, the live run's stay";
    EXPECT_EQ(fixture::readFile(dir / "b_F3.sgy"), (fixture::Bytes{5}));

    // The kill may return before the process is gone. Waiting for its end makes sure that its
    // files are closed, so that the next clean-up finds them stale.
    live->kill();
    live->wait();
    platRemoveStaleTemporaries((dir / finalName).string());
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
    EXPECT_EQ(fixture::readFile(dir / "b_F3.sgy"), (fixture::Bytes{5}));
}

#ifdef _WIN32
TEST(Temporaries, ACtrlBreakRemovesEveryTemporaryOfTheRun) {
    // The helper shares this process's console, made when it has none (a run whose output goes to files).
    AllocConsole();
    fixture::TempDir dir;
    child::Process helper(
        {HOST_HELPER_EXE, "hold", dir.path().string(), "a_F3.sgy", "3", (dir / "ready").string()});
    ASSERT_TRUE(child::waitFor([&] { return fs::exists(dir / "ready"); }))
        << child::describe(helper.wait(1s));
    ASSERT_EQ(temporariesIn(dir.path()).size(), 4u);
    // Without a usable console the event cannot be sent and the test is skipped; the helper, still
    // waiting, is then ended by the destructor of `helper`.
    if (!helper.ctrlBreak()) GTEST_SKIP() << "no console to send Ctrl-Break from";
    const child::Ended end = helper.wait();
    // `status` is a signed int, in which this code is a negative number, so it is turned back to
    // unsigned for the comparison.
    EXPECT_EQ(static_cast<unsigned>(end.status), 0xC000013Au)
        << child::describe(end); // STATUS_CONTROL_C_EXIT
    EXPECT_EQ(temporariesIn(dir.path()), std::set<std::string>{});
}
#endif

// ---- Flushes ----

TEST(Flushes, AFileAndItsFolderAreFlushedAndFailuresTold) {
    fixture::TempDir dir;
    PlatFile file;
    std::string path;
    ASSERT_FALSE(platCreateTemporary((dir / "a.sgy").string(), file, path));
    ASSERT_FALSE(platWrite(file, std::vector<std::uint8_t>(10000, 9)));
    // The flush needs the file still open, so it comes between the write and the close.
    const PlatError flushed = platFlushFile(file);
    EXPECT_FALSE(flushed) << flushed.reason;
    ASSERT_FALSE(platClose(file));
    fixture::writeFile(dir / "plain", {1});
    struct Case {
        const char* name;
        std::string dir;
        int code; // what flushing the folder gives
    };
#ifdef _WIN32
    // Nothing to do on Windows, whatever the folder.
    const Case cases[] = {
        {"the folder", dir.path().string(), 0},
        {"a missing folder", (dir / "missing").string(), 0},
    };
#else
    const Case cases[] = {
        {"the folder", dir.path().string(), 0},
        {"the folder, its name ending in a separator", dir.path().string() + "/", 0},
        {"a missing folder", (dir / "missing").string(), ENOENT},
        {"a file", (dir / "plain").string(), ENOTDIR},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatError error = platFlushDirectory(c.dir);
        EXPECT_EQ(error.code, c.code) << error.reason;
        // The code and the reason must agree: a success carries no text, and a failure always has
        // some to show the user.
        EXPECT_EQ(error.reason.empty(), c.code == 0);
    }
}

// ---- What stands at an output's final name ----

// Whether an output may take a final name: nothing there, a file, a link to a file or to nothing may be
// replaced; a directory (or a link to one) never; a read-only file not (on POSIX, unless run as root, who
// may write any file).
TEST(FinalNames, WhatStandsThereDecidesWhetherItMayBeReplaced) {
    fixture::TempDir dir;
    fixture::writeFile(dir / "file", {1});
    fixture::writeFile(dir / "read-only", {1});
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        int code;
    };
    // Each name serves both as the trace and as the entry looked up in the folder. "nothing" is
    // not created anywhere, so it stands for a free final name.
    std::vector<Case> cases{{"nothing", 0}, {"file", 0}, {"folder", EISDIR}};
#ifdef _WIN32
    cases.push_back({"read-only", EACCES});
#else
    cases.push_back({"read-only", ::geteuid() == 0 ? 0 : EACCES});
    // The targets are relative, so they are resolved from the folder that holds the link.
    // "nowhere" does not exist, which makes the last link a dangling one.
    fs::create_symlink("file", dir / "link to a file");
    fs::create_symlink("folder", dir / "link to a folder");
    fs::create_symlink("nowhere", dir / "link to nothing");
    cases.insert(cases.end(), {{"link to a file", 0}, {"link to a folder", EISDIR}, {"link to nothing", 0}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PlatError error = platMayReplace((dir / c.name).string());
        EXPECT_EQ(error.code, c.code) << error.reason;
    }
    // Gives the owner write permission back, because Windows by default refuses to delete a
    // read-only file. The checks above use EXPECT and not ASSERT, so a failed case still reaches
    // this line.
    fs::permissions(dir / "read-only", fs::perms::owner_all);
}

// A rename that must not replace: done where nothing is, EEXIST where anything is, and what stood there
// stays.
TEST(FinalNames, ARenameWhereNothingIsNeverReplaces) {
    fixture::TempDir dir;
    fixture::writeFile(dir / "new", {1});
    fixture::writeFile(dir / "earlier", {2});
    // A refused rename must leave both sides as they were: the file at the target keeps its
    // content, and the source is still there under its old name for the second attempt below.
    EXPECT_EQ(platRenameNew((dir / "new").string(), (dir / "earlier").string()).code, EEXIST);
    EXPECT_EQ(fixture::readFile(dir / "earlier"), (fixture::Bytes{2}));
    EXPECT_EQ(fixture::readFile(dir / "new"), (fixture::Bytes{1}));
    const PlatError renamed = platRenameNew((dir / "new").string(), (dir / "free").string());
    EXPECT_FALSE(renamed) << renamed.reason;
    EXPECT_EQ(fixture::readFile(dir / "free"), (fixture::Bytes{1}));
    EXPECT_FALSE(fs::exists(dir / "new"));
}

// ---- The output folder's lock ----

TEST(FolderLock, ARunIntoAFreeFolderTakesItsLockAtOnce) {
    fixture::TempDir dir;
    const std::set<std::string> before = namesIn(dir.path());
    child::Process locker({HOST_HELPER_EXE, "lock", dir.path().string()});
    const child::Ended end = locker.wait();
    EXPECT_TRUE(end.exited && end.status == 0) << child::describe(end);
    // The exact text also proves that the helper did not print "waiting", which it does as soon as
    // it has to wait for a lock.
    EXPECT_EQ(end.out, "locked, waited 0\n");
    // The lock leaves nothing that could be taken for an output (a hidden lock file on Windows).
    for (const std::string& name : namesIn(dir.path()))
        if (!before.contains(name)) {
            EXPECT_EQ(name, ".sf11segy-lock");
        }
}

TEST(FolderLock, ASecondRunWaitsForTheFirstAndIsToldOnce) {
    fixture::TempDir dir;
    PlatFolderLock first;
    // Starts as true, so that the check for false below passes only if the call really sets it.
    bool waited = true;
    int told = 0;
    const PlatError error = platLockFolder(dir.path().string(), first, waited, [&] { ++told; });
    ASSERT_FALSE(error) << error.reason;
    ASSERT_TRUE(first.held());
    EXPECT_FALSE(waited);
    EXPECT_EQ(told, 0);

    child::Process second({HOST_HELPER_EXE, "lock", dir.path().string()});
    // The helper flushes this line from inside its callback, before it blocks. Seeing it in the
    // console file therefore means that the second run has found the lock taken, and the lock must
    // not be released earlier than that.
    ASSERT_TRUE(child::waitFor([&] { return second.out() == "waiting\n"; })) << second.out();
    // It waits as long as the first run holds the lock: released now, the second takes it.
    first = PlatFolderLock{};
    const child::Ended end = second.wait();
    EXPECT_TRUE(end.exited && end.status == 0) << child::describe(end);
    // One "waiting" line only: the callback runs once for a wait, however long the wait lasts.
    EXPECT_EQ(end.out, "waiting\nlocked, waited 1\n");

    // Once the second has gone, its lock went with it.
    PlatFolderLock again;
    // The counter is the one from the first call, so its staying at 0 shows that neither time this
    // process took the lock was there a wait.
    ASSERT_FALSE(platLockFolder(dir.path().string(), again, waited, [&] { ++told; }));
    EXPECT_TRUE(again.held());
    EXPECT_FALSE(waited);
    EXPECT_EQ(told, 0);
}

TEST(FolderLock, AFolderThatCannotBeOpenedGivesAnErrorAndNoLock) {
    fixture::TempDir dir;
    PlatFolderLock lock;
    // Set to true beforehand, since a failed call must also report that it did not wait. The call
    // passes no callback, which is optional.
    bool waited = true;
    const PlatError error = platLockFolder((dir / "missing").string(), lock, waited);
    EXPECT_EQ(error.code, ENOENT) << error.reason;
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(waited);
}

} // namespace
