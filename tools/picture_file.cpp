/*
 * Writes binary PPM files of an rgb_image and maps format names and path extensions to
 * picture_kind and back. kind_of_path takes the extension from file_extension, accepts two extra
 * JPEG spellings, and passes the rest to kind_named. kind_named lowercases before comparing, so
 * "PNG" and "png" give the same kind.
 */
#include "tools/picture_file.hpp"

#include <string>

#include "tools/picture_formats.hpp"

namespace zub {

// Binary PPM: a short text header, then the rows' bytes as they are. Programs that take
// the pixels whole read it without a decoder (the image loaders do).
std::vector<std::uint8_t> ppm_bytes(const rgb_image& image) {
    const std::string header = ppm_header(image.width, image.height);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return bytes;
}

std::string ppm_header(int width, int height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

std::optional<picture_kind> kind_named(std::string_view name) {
    std::string lower(name);
    // ASCII-only lowering that does not depend on the locale: every byte outside A to Z is kept as
    // it is.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "png") return picture_kind::png;
    if (lower == "jpeg" || lower == "jpg") return picture_kind::jpeg;
    if (lower == "webp") return picture_kind::webp;
    if (lower == "ppm" || lower == "pnm") return picture_kind::ppm;
    return std::nullopt;
}

std::optional<picture_kind> kind_of_path(std::string_view path) {
    const std::string extension = file_extension(path);
    // These two are checked here rather than in kind_named, so a path ending in .jfif is taken as
    // JPEG while "jfif" given as a format's name is refused.
    if (extension == "jpe" || extension == "jfif") return picture_kind::jpeg;
    return kind_named(extension);
}

std::string_view extension_of(picture_kind kind) {
    switch (kind) {
        case picture_kind::png:
            return "png";
        case picture_kind::jpeg:
            return "jpg";
        case picture_kind::webp:
            return "webp";
        case picture_kind::ppm:
            return "ppm";
    }
    // Reached only for a value outside the enum's four, which falls back to PNG like picture_bytes
    // does.
    return "png";
}

}  // namespace zub
