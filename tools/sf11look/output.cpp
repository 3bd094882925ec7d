#include "output.h"

#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The same limit of links in a row as the host's own.
constexpr int kMaxLinks = 40;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool writeThrough(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    // Opened for appending: nothing that stands at the name is truncated.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "ab"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const int writeErrno = errno;
    if (std::fclose(file.release()) != 0 || !written) {
        error = std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

bool writeReplacing(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    PlatFile file;
    std::string temporary;
    if (const PlatError failed = platCreateTemporary(path, file, temporary)) {
        error = failed.reason;
        return false;
    }
    // An interrupted run removes the temporary file on its way out.
    const int slot = platTrackTemporary(temporary);
    PlatError failed = platWrite(file, bytes);
    if (const PlatError closed = platClose(file); closed && !failed) failed = closed;
    if (!failed) failed = platRenameOver(temporary, path);
    if (failed) {
        platRemove(temporary);
        error = failed.reason;
    }
    platUntrackTemporary(slot);
    return !failed;
}

} // namespace

bool resolveTarget(const std::string& name, ImageTarget& target, std::string& error) {
    fs::path path = name;
    fs::file_status status;
    for (int links = 0;; ++links) {
        std::error_code code;
        status = fs::symlink_status(path, code);
        if (status.type() == fs::file_type::none) {
            error = code.message();
            return false;
        }
        if (!fs::is_symlink(status)) break;
        if (links == kMaxLinks) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels).message();
            return false;
        }
        const fs::path to = fs::read_symlink(path, code);
        if (code) {
            error = code.message();
            return false;
        }
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    target.path = path.string();
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
        target.through = false;
        return true;
    case fs::file_type::character:
    case fs::file_type::fifo:
        target.through = true;
        return true;
    case fs::file_type::directory:
        error = "is a directory";
        return false;
    default:
        error = "is neither a file, a character device nor a FIFO";
        return false;
    }
}

bool commitImage(const ImageTarget& target, std::span<const std::uint8_t> bytes, std::string& error) {
    return target.through ? writeThrough(target.path, bytes, error)
                          : writeReplacing(target.path, bytes, error);
}
