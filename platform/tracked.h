// What both sides of the host layer share: the temporary files that an interrupted run removes, the gates
// that let the remover wait for the creations and commits in flight, and the naming of temporary files.
//
// The remover (a thread that takes the terminating signals on POSIX, the console's control handler on a
// thread of its own on Windows) reads the slots while workers fill or clear them: every slot owns a fixed
// buffer, and its state says that it holds a path only once the path stands whole in it, so the remover never
// reads freed or half-written memory.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

template <typename Char, std::size_t PathLength>
struct TrackedPaths {
    static constexpr std::size_t SLOTS = 256;
    enum State : int { FREE, WRITING, HOLDS };
    struct Slot {
        std::atomic<int> state{FREE};
        std::array<Char, PathLength> path{};
    };
    std::array<Slot, SLOTS> slots{};

    // The slot now holding `path`, or -1 when it is too long or every slot is taken.
    int track(std::basic_string_view<Char> path) {
        if (path.size() >= PathLength) return -1;
        for (std::size_t i = 0; i < SLOTS; ++i) {
            int expected = FREE;
            if (!slots[i].state.compare_exchange_strong(expected, WRITING, std::memory_order_acq_rel))
                continue;
            *std::copy(path.begin(), path.end(), slots[i].path.begin()) = Char{};
            slots[i].state.store(HOLDS, std::memory_order_release);
            return static_cast<int>(i);
        }
        return -1;
    }

    void untrack(int slot) {
        if (slot < 0 || static_cast<std::size_t>(slot) >= SLOTS) return;
        slots[static_cast<std::size_t>(slot)].state.store(FREE, std::memory_order_release);
    }

    // Calls remove(path) on every path held; takes no lock and allocates nothing (safe in a signal handler).
    template <typename Remove>
    void removeAll(Remove remove) {
        for (Slot& slot : slots)
            if (slot.state.load(std::memory_order_acquire) == HOLDS) remove(slot.path.data());
    }
};

// A passage that any number of threads go through at once, and that the remover closes for good: closing
// waits until every thread inside has come out, and a thread that comes to it afterwards waits for ever (the
// process is about to end).
class Gate {
  public:
    void enter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !closed_; });
        ++inside_;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--inside_ == 0) changed_.notify_all();
    }
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        changed_.wait(lock, [this] { return inside_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool closed_ = false;
};

// The creations of temporaries (the file and its tracking) and the commits of outputs in flight. Never
// destroyed: the remover may still use them while the process ends.
struct HostGates {
    Gate creations;
    Gate commits;
};
inline HostGates& hostGates() {
    static HostGates& gates = *new HostGates;
    return gates;
}

// The remover's work before it removes the tracked temporaries: no commit is left halfway (a commit that a
// thread makes inside another of its own counts once), and no temporary exists untracked.
inline void stopCommitsAndCreations() {
    hostGates().commits.close();
    hostGates().creations.close();
}

// The commits that the calling thread is inside of.
inline thread_local int commitDepth = 0;

inline void beginCommit() {
    if (commitDepth++ == 0) hostGates().commits.enter();
}
inline void endCommit() {
    if (--commitDepth == 0) hostGates().commits.leave();
}

// ---- The names of temporary files ----
//
// A temporary file of the final name NAME is NAME.sf11segy-part-PID-RANDOM: the process's number and 16
// hexadecimal digits drawn from the system's random source, so that no name of a stale temporary (a run
// killed outright, a process number that a container gives every run) is ever met again. Where NAME would
// make a name longer than a folder allows (255 bytes; on Windows 255 UTF-16 units, never more than the UTF-8
// bytes), the name is the suffix alone, .sf11segy-part-PID-RANDOM, in the same folder.

inline constexpr std::string_view TEMPORARY_MARK = ".sf11segy-part-";
// An earlier output moved aside while the new one is put in place: named as a temporary, with this mark
// instead, so that no removal of stale temporaries ever takes it for one.
inline constexpr std::string_view ASIDE_MARK = ".sf11segy-kept-";
static_assert(ASIDE_MARK.size() == TEMPORARY_MARK.size());
inline constexpr std::size_t TEMPORARY_RANDOM_DIGITS = 16;
inline constexpr std::size_t FOLDER_NAME_BYTES = 255;

// The name of a temporary file beside `finalPath`, less its random part. `separators` are the characters that
// end a folder's part of a path.
inline std::string temporaryStem(const std::string& finalPath, unsigned long processId,
                                 std::string_view separators) {
    const std::size_t slash = finalPath.find_last_of(separators);
    const std::size_t folderBytes = slash == std::string::npos ? 0 : slash + 1;
    const std::string suffix = std::string(TEMPORARY_MARK) + std::to_string(processId) + "-";
    if (finalPath.size() - folderBytes + suffix.size() + TEMPORARY_RANDOM_DIGITS <= FOLDER_NAME_BYTES)
        return finalPath + suffix;
    return finalPath.substr(0, folderBytes) + suffix;
}

// The name of an earlier output moved aside from `path`, less its serial number.
inline std::string asideStem(const std::string& path, unsigned long processId, std::string_view separators) {
    std::string stem = temporaryStem(path, processId, separators);
    stem.replace(stem.rfind(TEMPORARY_MARK), TEMPORARY_MARK.size(), ASIDE_MARK);
    return stem;
}

// A number whose bits all depend on those of `seed` (the finaliser of splitmix64): for the names of
// temporaries where the system gives no random number, from the clock, the process and a count.
inline std::uint64_t mixedBits(std::uint64_t seed) {
    static std::atomic<std::uint64_t> count{0};
    std::uint64_t value = seed + (count.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// The random part of a temporary's name.
inline std::string temporaryRandomPart(std::uint64_t random) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(TEMPORARY_RANDOM_DIGITS, '0');
    for (std::size_t i = TEMPORARY_RANDOM_DIGITS; i-- > 0; random >>= 4)
        text[i] = DIGITS[random & 15];
    return text;
}

// The length of the suffix .sf11segy-part-PID- that `tail` starts with, when it is a temporary's suffix and
// its random part (up to 16 hexadecimal digits: the decimal serial numbers that earlier versions used read as
// such) ends it; 0 otherwise.
inline std::size_t temporarySuffixBytes(std::string_view tail) {
    if (!tail.starts_with(TEMPORARY_MARK)) return 0;
    std::size_t at = TEMPORARY_MARK.size();
    const std::size_t digitsStart = at;
    while (at < tail.size() && tail[at] >= '0' && tail[at] <= '9')
        ++at;
    if (at == digitsStart || at - digitsStart > 20 || at == tail.size() || tail[at] != '-') return 0;
    const std::size_t suffix = ++at;
    const std::size_t randomBytes = tail.size() - suffix;
    if (randomBytes == 0 || randomBytes > TEMPORARY_RANDOM_DIGITS) return 0;
    for (; at < tail.size(); ++at)
        if (!((tail[at] >= '0' && tail[at] <= '9') || (tail[at] >= 'a' && tail[at] <= 'f'))) return 0;
    return suffix;
}

// The final names of outputs in one folder, for telling which names listed in that folder are their
// temporary files, made by any process. `keyOf` gives what tells two names of that folder apart (the name
// itself; on Windows, the name whatever its case). A temporary in the short form belongs to every final name
// too long for the long form: its name does not tell which it was.
class TemporariesOf {
  public:
    using KeyOf = std::function<std::string(std::string_view)>;

    TemporariesOf(const std::vector<std::string>& finalNames, KeyOf keyOf) : keyOf_(std::move(keyOf)) {
        for (const std::string& name : finalNames) {
            if (name.empty()) continue;
            keys_.insert(keyOf_(name));
            longest_ = std::max(longest_, name.size());
        }
    }

    bool match(std::string_view entry) const {
        // The suffix holds no second mark: the last one starts it.
        const std::size_t at = entry.rfind(TEMPORARY_MARK);
        if (at == std::string_view::npos) return false;
        const std::size_t suffix = temporarySuffixBytes(entry.substr(at));
        if (suffix == 0) return false;
        if (at > 0) return keys_.contains(keyOf_(entry.substr(0, at)));
        return longest_ > 0 && longest_ + suffix + TEMPORARY_RANDOM_DIGITS > FOLDER_NAME_BYTES;
    }

  private:
    KeyOf keyOf_;
    std::unordered_set<std::string> keys_{};
    std::size_t longest_ = 0;
};

// The folder part of `path` (up to and with its last separator; "" for a bare name) and the name after it.
inline void splitFolder(const std::string& path, std::string_view separators, std::string& folder,
                        std::string& name) {
    const std::size_t slash = path.find_last_of(separators);
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// `dir` as the start of a path in it: with a separator at its end ("" for the current folder).
inline std::string folderPrefix(const std::string& dir, std::string_view separators, char separator) {
    if (dir.empty() || separators.find(dir.back()) != std::string_view::npos) return dir;
    return dir + separator;
}
