#include "image.h"

#include <png.h>
#include <zlib.h>

#include <array>
#include <string_view>

namespace {

// libpng's simplified interface; its control structure is released however the encoding ends.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

// UTF-8 text as Latin-1, as tEXt holds it: U+0020 to U+00FF as their byte, anything else (a control
// character, a character beyond Latin-1, a byte that is not UTF-8) '?'.
std::string latin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool pair = (c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                          (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80;
        if (c < 0x80) {
            out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        } else if (pair) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            out += '?';
            while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

// A PNG chunk: length, type, data and the CRC of type and data.
std::vector<std::uint8_t> chunk(const char* type, const std::string& data) {
    std::vector<std::uint8_t> bytes;
    const auto put32 = [&](std::uint32_t v) {
        for (const int shift : {24, 16, 8, 0})
            bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4));
    put32(static_cast<std::uint32_t>(crc));
    return bytes;
}

// The signature and the image header chunk, the first 33 bytes of every PNG file.
constexpr std::size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;

} // namespace

Image::Image(int w, int h, Rgb fill) : width(w), height(h) {
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
    }
}

bool encodePng(const Image& image, const std::vector<PngText>& texts, std::vector<std::uint8_t>& png,
               std::string& error) {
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
            std::vector<std::uint8_t> chunks;
            for (const auto& [keyword, text] : texts) {
                const std::vector<std::uint8_t> c = chunk("tEXt", latin1(keyword) + '\0' + latin1(text));
                chunks.insert(chunks.end(), c.begin(), c.end());
            }
            png.insert(png.begin() + kAfterHeader, chunks.begin(), chunks.end());
            return true;
        }
    }
    error = encoder.image.message;
    return false;
}
