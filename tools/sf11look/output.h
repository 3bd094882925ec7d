// Committing an image file: whole or not at all, and never in place of what stands at its name but a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Where an image goes.
struct ImageTarget {
    std::string path;     // the name that ends up holding the image
    bool through = false; // an existing character device or FIFO, written into and never replaced
};

// Decides how the image gets to `name`. An image named on the command line (`named`, -o) that reaches a
// character device or a FIFO, also through links (/dev/null, /dev/stdout), or a Windows device name (NUL),
// is written into it; otherwise
// whatever stands at the name, a link among them, is replaced by the image, and nothing a link points to is
// ever written. Returns false with `error` set for a directory or a loop of links.
bool resolveTarget(const std::string& name, bool named, ImageTarget& target, std::string& error);

// Writes `bytes` to the target. A file is written to a new temporary file beside it that replaces it only
// once complete: on failure the temporary file goes and a file that stood at the name stays as it was. A
// device or FIFO is opened and written as it is. Returns false with `error` set on failure.
bool commitImage(const ImageTarget& target, std::span<const std::uint8_t> bytes, std::string& error);
