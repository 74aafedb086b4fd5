// Text with FreeType and the system's DejaVu Sans: glyph metrics for layout (headless too) and a
// glyph atlas bitmap for drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/math.h"
#include "render/resources.h"

namespace engine::ui {

enum class text_anchor;

struct laid_glyph {
    uint32_t codepoint;
    vec2 min, max;          // quad in pixels, box origin bottom left
    vec2 uv_min, uv_max;    // in the atlas (zero size for blanks)
};

struct text_layout {
    std::vector<laid_glyph> glyphs;
    std::vector<float> line_widths;
    float line_height = 0;
    // Bounds of the inked area, pixels in the box (min > max when there is none).
    vec2 ink_min{1e9f}, ink_max{-1e9f};
};

class font_library {
public:
    font_library();
    ~font_library();
    font_library(const font_library&) = delete;
    font_library& operator=(const font_library&) = delete;

    // False when no font file was found: layout then uses fixed metrics and draws nothing.
    bool loaded() const { return faces_[0] != nullptr; }
    // Lays out UTF-8 text at `pixel_size` inside a box of `box` pixels. With `rasterise`, glyphs
    // are put in the atlas and their UVs filled.
    text_layout layout(std::string_view utf8, int pixel_size, vec2 box, text_anchor anchor, bool wrap, bool bold,
                       float line_spacing, bool rasterise);
    const image_data& atlas() const { return atlas_; }

private:
    struct glyph {
        float advance = 0;
        int left = 0, top = 0, w = 0, h = 0;
        int ax = -1, ay = -1;  // atlas position, -1 until rasterised
    };
    glyph& get(int face, int size, uint32_t cp, bool rasterise);
    void select(int face, int size);
    void reset_atlas();

    void* ft_ = nullptr;  // FT_Library
    void* faces_[2] = {nullptr, nullptr};  // FT_Face: regular, bold
    int selected_face_ = -1, selected_size_ = -1;
    std::unordered_map<uint64_t, glyph> glyphs_;
    std::unordered_map<uint64_t, std::pair<float, float>> metrics_;  // ascender, line height per face/size
    image_data atlas_{1024, 1024, 1};
    int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
};

// Code points of a UTF-8 string; malformed bytes become U+FFFD.
std::vector<uint32_t> decode_utf8(std::string_view s);

}  // namespace engine::ui
