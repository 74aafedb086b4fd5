/*
 * Turns PNG bytes into packed RGB rows with libpng's simplified API, in two steps: reading the
 * header yields the dimensions, and only once they pass the limits is the pixel buffer sized and
 * filled. Every return of false goes through one lambda that records the reason and empties the
 * output.
 */
#include "services/backend/picture.h"

#include <png.h>

#include <cstring>

namespace services {

bool decode_png(const std::string& bytes, decoded_picture& out, std::string* error,
                const picture_limits& limits) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        out = {};
        return false;
    };
    if (bytes.empty()) return fail("no picture bytes");
    if (bytes.size() > limits.max_bytes)
        return fail("picture larger than " + std::to_string(limits.max_bytes) + " bytes");
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return fail(std::string("not a readable PNG: ") + image.message);
    if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(limits.max_side) ||
        image.height > static_cast<png_uint_32>(limits.max_side)) {
        // The header read succeeded, so libpng holds read state that this early return has to
        // release.
        png_image_free(&image);
        return fail("picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                    " pixels is out of bounds");
    }
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    png_color background{limits.background[0], limits.background[1], limits.background[2]};
    // A row stride of 0 means packed rows: a 36x36 picture fills 36 * 36 * 3 = 3888 bytes.
    if (!png_image_finish_read(&image, &background, out.rgb.data(), 0, nullptr)) {
        std::string why = std::string("PNG could not be decoded: ") + image.message;
        png_image_free(&image);
        return fail(why);
    }
    // A warning (a damaged but readable picture) still leaves pixels worth showing.
    png_image_free(&image);
    return true;
}

}  // namespace services
