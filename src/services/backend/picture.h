// Profile pictures as they arrive from the social network: PNG bytes decoded into RGB pixels by
// libpng, with the size of both the bytes and the picture bounded before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace services {

struct decoded_picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows from the top, 3 bytes a pixel; transparency laid over `background`
};

struct picture_limits {
    size_t max_bytes = 256 * 1024;
    int max_side = 512;
    uint8_t background[3] = {40, 30, 28};
};

// False with the reason in `error` for anything that is not a PNG within the limits.
bool decode_png(const std::string& bytes, decoded_picture& out, std::string* error = nullptr,
                const picture_limits& limits = {});

}  // namespace services
