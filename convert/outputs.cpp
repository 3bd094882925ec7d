#include "run.h"

#include <cerrno>
#include <cstring>
#include <utility>

PlatError createPending(PendingOutput& output, const std::string& finalPath) {
    output.finalPath = finalPath;
    // A directory at the final name could never be replaced: the output cannot be created.
    if (platIsDirectory(finalPath)) {
        output.error = {EISDIR, std::strerror(EISDIR)};
        return output.error;
    }
    // A file this user may not write is not replaced either: a run as another user must leave it as it is.
    if ((output.error = platMayReplace(finalPath))) return output.error;
    output.error = platCreateTemporary(finalPath, output.file, output.tempPath);
    if (!output.error) output.slot = platTrackTemporary(output.tempPath);
    return output.error;
}

void writePending(PendingOutput& output, std::span<const std::uint8_t> bytes) {
    if (output.error || bytes.empty()) return;
    output.error = platWrite(output.file, bytes);
}

bool finishPending(PendingOutput& output) {
    const PlatError closed = platClose(output.file);
    if (!output.error) output.error = closed;
    return !output.error;
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : finalPath(std::move(other.finalPath)), tempPath(std::exchange(other.tempPath, {})),
      file(std::move(other.file)), slot(std::exchange(other.slot, -1)), error(std::move(other.error)) {}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
    if (this != &other) {
        discardPending(*this);
        finalPath = std::move(other.finalPath);
        tempPath = std::exchange(other.tempPath, {});
        file = std::move(other.file);
        slot = std::exchange(other.slot, -1);
        error = std::move(other.error);
    }
    return *this;
}

PendingOutput::~PendingOutput() {
    discardPending(*this);
}

void discardPending(PendingOutput& output) {
    platClose(output.file);
    if (!output.tempPath.empty()) platRemove(output.tempPath);
    platUntrackTemporary(output.slot);
    output.slot = -1;
    output.tempPath.clear();
}

PlatError commitPending(PendingOutput& output) {
    const PlatError renamed = platRenameOver(output.tempPath, output.finalPath);
    if (!renamed) {
        platUntrackTemporary(output.slot);
        output.slot = -1;
        output.tempPath.clear();
    }
    return renamed;
}

namespace {

// The earlier file at `output`'s final name, moved aside while the pair is put in place.
struct Aside {
    std::string path{};
    bool held = false; // a file stood at the final name and now stands at `path`
};

// Moves the file at the output's final name, if any, to a free temporary name beside it.
PlatError moveAside(const PendingOutput& output, Aside& aside) {
    PlatFileId id;
    if (platPathIdentity(output.finalPath, id)) return {}; // nothing to keep there
    PlatFile placeholder;
    if (PlatError error = platCreateTemporary(output.finalPath, placeholder, aside.path)) return error;
    platClose(placeholder);
    if (PlatError error = platRenameOver(output.finalPath, aside.path)) {
        platRemove(aside.path);
        return error;
    }
    aside.held = true;
    return {};
}

void putBack(PendingOutput& output, Aside& aside) {
    if (aside.held) platRenameOver(aside.path, output.finalPath);
    aside.held = false;
}

} // namespace

PlatError commitPair(PendingOutput& sgy, PendingOutput& log, const PendingOutput*& failed) {
    PendingOutput* const outputs[] = {&sgy, &log};
    Aside asides[2];
    // Both earlier finals are moved aside first: a final that cannot be replaced (held open by another
    // program on Windows) fails here, before anything of the pair is in place.
    for (std::size_t i = 0; i < 2; ++i) {
        PlatError moved = moveAside(*outputs[i], asides[i]);
        if (moved) {
            for (std::size_t j = 0; j < i; ++j)
                putBack(*outputs[j], asides[j]);
            failed = outputs[i];
            return moved;
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const PlatError renamed = commitPending(*outputs[i]);
        if (!renamed) continue;
        // The pair goes back to what stood before: the final just put in place is removed, the earlier
        // ones return.
        for (std::size_t j = 0; j < i; ++j)
            platRemove(outputs[j]->finalPath);
        for (std::size_t j = 0; j < 2; ++j)
            putBack(*outputs[j], asides[j]);
        failed = outputs[i];
        return renamed;
    }
    for (Aside& aside : asides)
        if (aside.held) platRemove(aside.path);
    return {};
}
