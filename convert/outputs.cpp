#include "run.h"

#include <cerrno>
#include <utility>

PlatError createPending(PendingOutput& output, const std::string& finalPath) {
    output.finalPath = finalPath;
    // A directory at the final name could never be replaced: the output cannot be created. Nor is a file
    // this user may not write: a run as another user must leave it as it is.
    if ((output.error = platMayReplace(finalPath))) return output.error;
    output.error = platCreateTemporary(finalPath, output.file, output.tempPath, output.slot);
    return output.error;
}

void writePending(PendingOutput& output, std::span<const std::uint8_t> bytes) {
    if (output.error || bytes.empty()) return;
    output.error = platWrite(output.file, bytes);
}

bool finishPending(PendingOutput& output) {
    if (!output.error) output.error = platFlushFile(output.file);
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

PlatError commitPending(PendingOutput& output, Placing placing) {
    // Renamed while still open: the open temporary is locked, which keeps it from being taken for a stale
    // one.
    PlatError renamed = placing == Placing::overEarlier ? platRenameOver(output.tempPath, output.finalPath)
                                                        : platRenameNew(output.tempPath, output.finalPath);
    if (!renamed) {
        platUntrackTemporary(output.slot);
        output.slot = -1;
        output.tempPath.clear();
        platClose(output.file);
    }
    return renamed;
}

PairFailure commitPair(PendingOutput& sgy, PendingOutput& log) {
    // The new log takes its name where nothing is there (the usual case: one change of the output folder's
    // listing); else the earlier log is moved aside and the new one put in place. The new SEG-Y file is then
    // renamed over the earlier one: when that last rename fails, the new log goes and the earlier one comes
    // back, so that the two names keep the earlier pair. Only the small log is moved aside and removed
    // afterwards; the SEG-Y file is replaced in one rename, as a lone output would be.
    const PlatCommitGuard signalsWait; // a terminating signal finds both in place or neither
    std::string aside;
    bool held = false;
    PlatError placed = commitPending(log, Placing::whereNothingIs);
    if (placed.code == EEXIST || placed.code == ENOTSUP) {
        PlatError moved = platMoveAside(log.finalPath, aside);
        if (moved && moved.code != ENOENT) return {std::move(moved), &log};
        held = !moved;
        placed = commitPending(log);
    }
    const auto failure = [&](PlatError error, const PendingOutput& failed) {
        PairFailure told{std::move(error), &failed};
        if (held && platRenameOver(aside, log.finalPath)) told.earlierLog = std::move(aside);
        return told;
    };
    if (placed) return failure(std::move(placed), log);
    if (PlatError renamed = commitPending(sgy)) {
        platRemove(log.finalPath);
        return failure(std::move(renamed), sgy);
    }
    if (held) platRemove(aside);
    return {};
}
