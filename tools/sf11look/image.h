// A colour image and its PNG encoding.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};

inline constexpr Rgb grey(std::uint8_t level) {
    return {level, level, level};
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // row after row, three bytes (red, green, blue) a pixel

    Image(int w, int h, Rgb fill);

    // Outside the image: nothing is drawn.
    void set(int x, int y, Rgb colour) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::uint8_t* pixel =
            pixels.data() +
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        pixel[0] = colour.r;
        pixel[1] = colour.g;
        pixel[2] = colour.b;
    }
};

// Keyword and text of a PNG text chunk (tEXt), the text in UTF-8.
using PngText = std::pair<std::string, std::string>;

// The PNG file of `image`: 8-bit grey when every pixel is grey, 8-bit RGB otherwise, with a tEXt chunk for
// each of `texts` after the image header (their text in Latin-1, as tEXt holds it: a character beyond it
// becomes '?'). Returns false with `error` set when libpng cannot encode it.
bool encodePng(const Image& image, const std::vector<PngText>& texts, std::vector<std::uint8_t>& png,
               std::string& error);
