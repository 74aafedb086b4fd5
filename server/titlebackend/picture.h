// The social stand-in's profile pictures: a PNG drawn from the user id, so every user has a stable
// picture of their own without anyone uploading one.
#pragma once

#include <string>

namespace titlebackend {

// PNG bytes of `width` x `height` pixels (each clamped to 1..512).
std::string profile_picture_png(const std::string& seed, int width, int height);

}  // namespace titlebackend
