// An 8-bit grey-scale image and its PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // row after row, 0 black, 255 white

    GreyImage(int w, int h, std::uint8_t fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}

    void set(int x, int y, std::uint8_t grey) {
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = grey;
    }
};

// Writes `image` as a PNG file at `path`, through a temporary file in the same directory that replaces `path`
// only once it is complete. Returns false with `error` set on failure; nothing is left at `path` then.
bool writePng(const GreyImage& image, const std::string& path, std::string& error);
