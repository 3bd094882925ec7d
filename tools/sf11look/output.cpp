#include "output.h"

#include "paths.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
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

// The last component of a path, after the host's separators.
std::string_view fileNameOf(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !platIsSeparator(path[at - 1]))
        --at;
    return path.substr(at);
}

} // namespace

bool resolveTarget(const std::string& name, bool named, ImageTarget& target, std::string& error) {
    // A Windows device (NUL, CON, COM1.png, ...) is one in every folder: no file stands at its name to be
    // looked at or replaced.
    if (named && platIsReservedName(fileNameOf(name))) {
        target = {name, true};
        return true;
    }
    std::error_code code;
    const fs::file_status here = fs::symlink_status(pathOf(name), code);
    if (here.type() == fs::file_type::none) {
        error = code.message();
        return false;
    }
    if (named) {
        // Only an image named on the command line is written into a device or FIFO, also through links
        // (/dev/stdout).
        fs::path path = pathOf(name);
        fs::file_status status = here;
        for (int links = 0; fs::is_symlink(status); ++links) {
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
            status = fs::symlink_status(path, code);
        }
        if (status.type() == fs::file_type::character || status.type() == fs::file_type::fifo) {
            target = {textOf(path), true};
            return true;
        }
    }
    if (here.type() == fs::file_type::directory) {
        error = "is a directory";
        return false;
    }
    // Whatever stands at the name, a link among them, is replaced: never written through.
    target = {name, false};
    return true;
}

bool commitImage(const ImageTarget& target, std::span<const std::uint8_t> bytes, std::string& error) {
    return target.through ? writeThrough(target.path, bytes, error)
                          : writeReplacing(target.path, bytes, error);
}
