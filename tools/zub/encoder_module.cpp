// zub's encoders, as the module zub render loads.
#include "tools/zub/encoder_module.hpp"

namespace zub {

namespace {

constexpr picture_encoder encoder{picture_bytes};

}  // namespace

}  // namespace zub

// NOLINTNEXTLINE(readability-identifier-naming): looked up by this name
extern "C" __attribute__((visibility("default"))) const zub::picture_encoder* zub_picture_encoder() {
    return &zub::encoder;
}
