// The temporary files that an interrupted run removes, shared by both sides of the host layer. The remover (a
// signal handler on POSIX, the console's control handler on a thread of its own on Windows) reads the slots
// while workers fill or clear them: every slot owns a fixed buffer, and its state says that it holds a path
// only once the path stands whole in it, so the remover never reads freed or half-written memory.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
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
