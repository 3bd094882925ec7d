// The outputs of one recording written behind its conversion: blocks of traces and of navigation lines
// handed to the worker's writing thread, written in the order they came.
#include "run.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace {

// The SEG-Y blocks of a worker hold SEGY_BUFFER_BYTES together, the log blocks LOG_BLOCKS * LOG_BLOCK_BYTES.
// Four SEG-Y blocks let the writing thread stay three behind the traces being assembled; two, eight and
// sixteen blocks in the same MiB converted a large recording no faster.
constexpr std::size_t SEGY_BUFFER_BYTES = std::size_t{1} << 20;
constexpr std::size_t SEGY_BLOCK_BYTES = SEGY_BUFFER_BYTES / SEGY_BLOCKS;
constexpr std::size_t LOG_BLOCK_BYTES = std::size_t{32} << 10;
static_assert(LOG_BLOCK_BYTES >= LOG_LINE_MAX_BYTES);

using State = OutputBlock::State;

// The first block of [first, first + count) in `state`, or SIZE_MAX.
std::size_t blockIn(const WriteBehind& writer, std::size_t first, std::size_t count, State state) {
    for (std::size_t i = first; i < first + count; ++i)
        if (writer.blocks[i].state == state) return i;
    return SIZE_MAX;
}

// The block handed over first among those in `state` (queued for the thread, held for the commit), or
// SIZE_MAX.
std::size_t oldestIn(const WriteBehind& writer, State state) {
    std::size_t oldest = SIZE_MAX;
    for (std::size_t i = 0; i < writer.blocks.size(); ++i)
        if (writer.blocks[i].state == state &&
            (oldest == SIZE_MAX || writer.blocks[i].order < writer.blocks[oldest].order))
            oldest = i;
    return oldest;
}

bool anyOnItsWay(const WriteBehind& writer) {
    return std::any_of(writer.blocks.begin(), writer.blocks.end(), [](const OutputBlock& block) {
        return block.state == State::queued || block.state == State::writing;
    });
}

// Under the lock: the blocks waiting go unwritten, and so do those handed over later.
void dropQueued(WriteBehind& writer) {
    writer.dropping = true;
    for (OutputBlock& block : writer.blocks)
        if (block.state == State::queued) block.state = State::free;
}

// Writes one block unless an earlier write failed; false when this one fails.
bool writeBlock(WriteBehind& writer, const OutputBlock& block) {
    if (writer.failed.load(std::memory_order_relaxed) || block.used == 0) return true;
    writePending(*block.output, {block.bytes.get(), block.used});
    if (!block.output->error) return true;
    writer.failed.store(true, std::memory_order_relaxed);
    return false;
}

// The writing thread: the blocks as they were handed over, until the worker ends.
void writeBlocks(WriteBehind& writer) {
    std::unique_lock lock(writer.mutex);
    for (;;) {
        writer.changed.wait(lock, [&] { return writer.quit || oldestIn(writer, State::queued) != SIZE_MAX; });
        const std::size_t next = oldestIn(writer, State::queued);
        if (next == SIZE_MAX) return;
        OutputBlock& block = writer.blocks[next];
        block.state = State::writing;
        lock.unlock();
        bool written = false;
        try {
            written = writeBlock(writer, block);
        } catch (const std::bad_alloc&) { // the error's text could not be held
            writer.failed.store(true, std::memory_order_relaxed);
        }
        lock.lock();
        block.state = State::free;
        if (!written) {
            writer.outOfMemory = writer.outOfMemory || !block.output->error;
            dropQueued(writer);
        }
        writer.changed.notify_all();
    }
}

// A thread that cannot be started (too many threads, too little memory) leaves the writing to the worker.
void startThread(WriteBehind& writer) {
    try {
        writer.thread = std::thread(writeBlocks, std::ref(writer));
    } catch (const std::system_error&) {
        writer.refused = true;
    } catch (const std::bad_alloc&) {
        writer.refused = true;
    }
}

// Writes the held blocks in the order they came, into `sgy` and `log`, and frees them; the first write that
// fails ends the writing of both.
void writeHeld(WriteBehind& writer, PendingOutput& sgy, PendingOutput& log) {
    for (std::size_t oldest; (oldest = oldestIn(writer, State::held)) != SIZE_MAX;) {
        OutputBlock& block = writer.blocks[oldest];
        block.output = oldest < SEGY_BLOCKS ? &sgy : &log;
        writeBlock(writer, block);
        std::lock_guard lock(writer.mutex); // the writing thread of an earlier recording reads the states
        block.state = State::free;
    }
}

// Takes a free block of [first, first + count) for assembling, waiting for one if need be. A recording whose
// blocks are held finds none free once it outgrows them: they are written here, and it is written in line
// from then on.
std::size_t takeBlock(WriteBehind& writer, std::size_t first, std::size_t count, std::size_t bytes) {
    if (writer.holding && blockIn(writer, first, count, State::free) == SIZE_MAX) {
        writeHeld(writer, *writer.sgy, *writer.log);
        writer.holding = false;
    }
    std::size_t taken;
    {
        std::unique_lock lock(writer.mutex);
        writer.changed.wait(lock, [&] { return blockIn(writer, first, count, State::free) != SIZE_MAX; });
        taken = blockIn(writer, first, count, State::free);
        writer.blocks[taken].state = State::filling;
    }
    OutputBlock& block = writer.blocks[taken];
    block.used = 0;
    if (block.capacity < bytes) {
        block.bytes.reset();
        block.capacity = 0;
        block.bytes.reset(new std::uint8_t[bytes]); // left as it is: every byte written is assembled first
        block.capacity = bytes;
    }
    return taken;
}

// Hands a full block over to the writing thread, or holds it for the commit, or writes it here when the
// recording is written in line.
void handOver(WriteBehind& writer, std::size_t index, PendingOutput& output) {
    OutputBlock& block = writer.blocks[index];
    block.output = &output;
    if (writer.holding) {
        std::lock_guard lock(writer.mutex);
        block.state = State::held;
        block.order = writer.handedOver++;
        return;
    }
    if (writer.behind && !writer.thread.joinable() && !writer.refused) startThread(writer);
    if (!writer.behind || !writer.thread.joinable()) {
        writeBlock(writer, block);
        std::lock_guard lock(writer.mutex);
        block.state = State::free;
        return;
    }
    std::lock_guard lock(writer.mutex);
    block.state = writer.dropping ? State::free : State::queued;
    block.order = writer.handedOver++;
    writer.changed.notify_all();
}

// The blocks on their way go unwritten, the one being written is waited for, and every block is free for the
// next recording.
void freeBlocks(WriteBehind& writer) {
    std::unique_lock lock(writer.mutex);
    dropQueued(writer);
    writer.changed.wait(lock, [&] { return !anyOnItsWay(writer); });
    for (OutputBlock& block : writer.blocks)
        block.state = State::free;
    writer.segyFilling = SIZE_MAX;
    writer.logFilling = SIZE_MAX;
    writer.dropping = false;
    writer.outOfMemory = false;
    writer.sgy = nullptr;
    writer.log = nullptr;
    writer.holding = false;
}

// The blocks kept for a commit go, written or not, and the writer serves the next recording.
void releaseKept(WriteBehind& writer) {
    freeBlocks(writer);
    writer.kept.store(false); // last: from here on the next recording may take the writer
}

} // namespace

WriteBehind::~WriteBehind() {
    if (!thread.joinable()) return;
    {
        std::lock_guard lock(mutex);
        quit = true;
        changed.notify_all();
    }
    thread.join();
}

void startWriting(WriteBehind& writer, PendingOutput& sgy, PendingOutput& log, std::size_t traceBytes) {
    writer.sgy = &sgy;
    writer.log = &log;
    writer.behind = false;
    writer.holding = false;
    writer.kept.store(false);
    writer.refused = false;
    writer.failed.store(false, std::memory_order_relaxed);
    // A trace longer than a quarter of the SEG-Y buffer (-pad near 65,535 samples) takes a block of its
    // own size, and the blocks are fewer.
    writer.segyTraceBytes = traceBytes;
    writer.segyBlockBytes = std::max(SEGY_BLOCK_BYTES, traceBytes);
    writer.segyBlocks = std::min(SEGY_BLOCKS, SEGY_BUFFER_BYTES / writer.segyBlockBytes);
    for (std::size_t i = writer.segyBlocks; i < SEGY_BLOCKS; ++i) {
        writer.blocks[i].bytes.reset();
        writer.blocks[i].capacity = 0;
    }
    writer.segyFilling = takeBlock(writer, 0, writer.segyBlocks, writer.segyBlockBytes);
    writer.logFilling = takeBlock(writer, SEGY_BLOCKS, LOG_BLOCKS, LOG_BLOCK_BYTES);
}

void expectTraces(WriteBehind& writer, std::uint64_t traces) {
    writer.behind = traces > SEGY_BUFFER_BYTES / writer.segyTraceBytes;
    writer.holding = writer.mayHold && !writer.behind && !writer.failed.load(std::memory_order_relaxed);
}

std::span<std::uint8_t> segyRoom(WriteBehind& writer, std::size_t bytes) {
    OutputBlock* block = &writer.blocks[writer.segyFilling];
    if (writer.segyBlockBytes - block->used < bytes) {
        handOver(writer, writer.segyFilling, *writer.sgy);
        writer.segyFilling = takeBlock(writer, 0, writer.segyBlocks, writer.segyBlockBytes);
        block = &writer.blocks[writer.segyFilling];
    }
    const std::span<std::uint8_t> room(block->bytes.get() + block->used, bytes);
    block->used += bytes;
    return room;
}

std::span<char, LOG_LINE_MAX_BYTES> logRoom(WriteBehind& writer) {
    if (LOG_BLOCK_BYTES - writer.blocks[writer.logFilling].used < LOG_LINE_MAX_BYTES) {
        handOver(writer, writer.logFilling, *writer.log);
        writer.logFilling = takeBlock(writer, SEGY_BLOCKS, LOG_BLOCKS, LOG_BLOCK_BYTES);
    }
    OutputBlock& block = writer.blocks[writer.logFilling];
    return std::span<char, LOG_LINE_MAX_BYTES>(reinterpret_cast<char*>(block.bytes.get() + block.used),
                                               LOG_LINE_MAX_BYTES);
}

void logTaken(WriteBehind& writer, std::size_t bytes) {
    writer.blocks[writer.logFilling].used += bytes;
}

bool writingFailed(const WriteBehind& writer) {
    return writer.failed.load(std::memory_order_relaxed);
}

void finishWriting(WriteBehind& writer) {
    if (writer.holding) {
        handOver(writer, writer.segyFilling, *writer.sgy);
        handOver(writer, writer.logFilling, *writer.log);
        writer.kept.store(true);
        return;
    }
    {
        std::unique_lock lock(writer.mutex);
        writer.changed.wait(lock, [&] { return !anyOnItsWay(writer); });
        if (writer.outOfMemory) throw std::bad_alloc();
    }
    // The thread is idle: the last blocks are written here, the SEG-Y file's first.
    writer.blocks[writer.segyFilling].output = writer.sgy;
    writer.blocks[writer.logFilling].output = writer.log;
    writeBlock(writer, writer.blocks[writer.segyFilling]);
    writeBlock(writer, writer.blocks[writer.logFilling]);
}

void stopWriting(WriteBehind& writer) {
    if (writer.kept.load()) return; // the commit writes them
    freeBlocks(writer);
}

void writeKept(WriteBehind& writer, PendingOutput& sgy, PendingOutput& log) {
    // Also when a failed write's text cannot be held (std::bad_alloc): the writer never stays kept.
    struct Release {
        WriteBehind& writer;
        ~Release() { releaseKept(writer); }
    } release{writer};
    writeHeld(writer, sgy, log);
}

KeptBlocks::KeptBlocks(KeptBlocks&& other) noexcept : writer(std::exchange(other.writer, nullptr)) {}

KeptBlocks& KeptBlocks::operator=(KeptBlocks&& other) noexcept {
    if (this != &other) {
        KeptBlocks dropped(std::move(*this));
        writer = std::exchange(other.writer, nullptr);
    }
    return *this;
}

KeptBlocks::~KeptBlocks() {
    if (writer != nullptr) releaseKept(*writer); // the blocks go unwritten with their result
}
