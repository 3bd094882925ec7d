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
    PlatError renamed = platRenameOver(output.tempPath, output.finalPath);
    if (!renamed) {
        platUntrackTemporary(output.slot);
        output.slot = -1;
        output.tempPath.clear();
    }
    return renamed;
}
