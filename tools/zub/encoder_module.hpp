// zub's picture encoders as a module of their own: libpng, libjpeg and libwebp are loaded
// only by a zub render that writes a PNG, JPEG or WebP, once before its first picture, so
// that zub's start, info, pack and unpack, and a render to PPM, never load them.
#pragma once

#include <cstdint>
#include <vector>

#include "document/result.hpp"
#include "tools/picture_file.hpp"

namespace zub {

// The module's one call, from any thread: the picture's file in the encoding, or the
// library's reason it cannot be made.
struct picture_encoder {
    result<std::vector<std::uint8_t>> (*encode)(const rgb_image& image, const picture_encoding& encoding);
};

// The module's one entry point, by this name: its encoder.
using picture_encoder_entry = const picture_encoder* (*)();
inline constexpr const char* encoder_module_name = "zub-encode.so";
inline constexpr const char* encoder_module_entry = "zub_picture_encoder";

}  // namespace zub
