/*
 * Draws a two-colour head and shoulders with cairo, taking both colours from a hash of the seed,
 * and returns the PNG bytes. Nothing random or stored is involved, so one seed gives the same
 * colours at each call, whatever the size. The low half of the hash picks the background hue and
 * the high half the figure's.
 */
#include "titlebackend/picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace titlebackend {

namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// `h` must lie in [0, 1). For h 0.5, s 0.55, v 0.85: c is 0.4675, x equals c, m is 0.3825, and
// sector 3 gives (0.3825, 0.85, 0.85).
void hsv(double h, double s, double v, double rgb[3]) {
    double c = v * s, x = c * (1 - std::abs(std::fmod(h * 6, 2.0) - 1)), m = v - c;
    int sector = static_cast<int>(h * 6) % 6;
    double r = 0, g = 0, b = 0;
    switch (sector) {
        case 0: r = c, g = x; break;
        case 1: r = x, g = c; break;
        case 2: g = c, b = x; break;
        case 3: g = x, b = c; break;
        case 4: r = x, b = c; break;
        default: r = c, b = x; break;
    }
    rgb[0] = r + m, rgb[1] = g + m, rgb[2] = b + m;
}

}  // namespace

std::string profile_picture_png(const std::string& seed, int width, int height) {
    width = std::clamp(width, 1, 512);
    height = std::clamp(height, 1, 512);
    uint32_t h = fnv1a(seed);
    double back[3], fore[3];
    hsv((h & 0xffff) / 65536.0, 0.55, 0.85, back);
    hsv(((h >> 16) & 0xffff) / 65536.0, 0.35, 0.35, fore);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, back[0], back[1], back[2]);
    cairo_paint(cr);
    // A head and shoulders, drawn in a unit square scaled to the picture.
    cairo_scale(cr, width, height);
    cairo_set_source_rgb(cr, fore[0], fore[1], fore[2]);
    cairo_arc(cr, 0.5, 0.38, 0.2, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
    // The centre lies below the bottom edge, so just the top of the circle shows, from y 0.67
    // down.
    cairo_arc(cr, 0.5, 1.05, 0.38, 3.14159265358979, 2 * 3.14159265358979);
    cairo_fill(cr);
    cairo_destroy(cr);

    std::string png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

}  // namespace titlebackend
