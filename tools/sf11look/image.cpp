#include "image.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// libpng's simplified interface; its control structure is released however the write ends.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

} // namespace

bool writePng(const GreyImage& image, const std::string& path, std::string& error) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "wb"));
    if (!file) {
        error = std::strerror(errno);
        close(fd);
        std::remove(temporary.c_str());
        return false;
    }

    PngImage png;
    png.image.width = static_cast<png_uint_32>(image.width);
    png.image.height = static_cast<png_uint_32>(image.height);
    png.image.format = PNG_FORMAT_GRAY;
    bool ok =
        png_image_write_to_stdio(&png.image, file.get(), 0, image.pixels.data(), image.width, nullptr) != 0;
    if (!ok) error = png.image.message;
    if (std::fclose(file.release()) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    // mkstemp creates the file readable by its owner only; a picture is for everyone who may read the folder.
    const mode_t mask = umask(0);
    umask(mask);
    if (ok && chmod(temporary.c_str(), 0666 & ~mask) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) std::remove(temporary.c_str());
    return ok;
}
