#include "image.h"

#include <png.h>

namespace {

// libpng's simplified interface; its control structure is released however the encoding ends.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

} // namespace

Image::Image(int w, int h, Rgb fill) : width(w), height(h) {
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
    }
}

bool encodePng(const Image& image, std::vector<std::uint8_t>& png, std::string& error) {
    bool greyOnly = true;
    for (std::size_t i = 0; i < image.pixels.size() && greyOnly; i += 3)
        greyOnly = image.pixels[i] == image.pixels[i + 1] && image.pixels[i] == image.pixels[i + 2];
    std::vector<std::uint8_t> levels;
    if (greyOnly) {
        levels.reserve(image.pixels.size() / 3);
        for (std::size_t i = 0; i < image.pixels.size(); i += 3)
            levels.push_back(image.pixels[i]);
    }
    const std::vector<std::uint8_t>& buffer = greyOnly ? levels : image.pixels;

    PngImage encoder;
    encoder.image.width = static_cast<png_uint_32>(image.width);
    encoder.image.height = static_cast<png_uint_32>(image.height);
    encoder.image.format = greyOnly ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // First the size of the file, then the file.
    png_alloc_size_t bytes = 0;
    if (png_image_write_to_memory(&encoder.image, nullptr, &bytes, 0, buffer.data(), 0, nullptr) != 0) {
        png.resize(bytes);
        if (png_image_write_to_memory(&encoder.image, png.data(), &bytes, 0, buffer.data(), 0, nullptr) !=
            0) {
            png.resize(bytes);
            return true;
        }
    }
    error = encoder.image.message;
    return false;
}
