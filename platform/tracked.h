// The temporary files that an interrupted run removes, shared by both sides of the host layer. The remover (a
// signal handler on POSIX, the console's control handler on a thread of its own on Windows) reads the slots
// while workers fill or clear them: every slot owns a fixed buffer, and its state says that it holds a path
// only once the path stands whole in it, so the remover never reads freed or half-written memory.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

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

// The name of a temporary file beside `finalPath`, less its serial number: the final name followed by a
// suffix that says what it is, or that suffix alone in the same folder when the final name would make a name
// longer than a folder allows (255 bytes; on Windows 255 UTF-16 units, never more than the UTF-8 bytes).
// `separators` are the characters that end a folder's part of a path.
inline std::string temporaryStem(const std::string& finalPath, unsigned long processId,
                                 std::string_view separators) {
    constexpr std::size_t NAME_BYTES = 255;
    constexpr std::size_t SERIAL_BYTES = 10;
    const std::size_t slash = finalPath.find_last_of(separators);
    const std::size_t folderBytes = slash == std::string::npos ? 0 : slash + 1;
    const std::string suffix = ".sf11segy-part-" + std::to_string(processId) + "-";
    if (finalPath.size() - folderBytes + suffix.size() + SERIAL_BYTES <= NAME_BYTES)
        return finalPath + suffix;
    return finalPath.substr(0, folderBytes) + suffix;
}
