/*
 * Turns UTF-8 text into positioned glyph quads, with the glyph bitmaps packed into one shared
 * atlas when drawing is wanted. The layout decodes the string, measures advances, breaks lines,
 * then walks the lines again to place quads from the baseline. Glyphs are cached by face, size and
 * code point, and an entry may first be measured and only later rasterised. FreeType faces carry a
 * current size, so it is selected before a glyph or the face metrics are read. Without a regular
 * face, fixed proportions stand in, so wrapping and line counts still work.
 */
#include "ui/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ui/elements.h"

namespace engine::ui {

namespace {

bool file_exists(const std::string& p) { return std::ifstream(p).good(); }

// The environment variable wins if its file opens; otherwise the folders are tried in order. An
// empty result means no font, and the constructor then leaves that face null.
std::string find_font(bool bold) {
    const char* env = std::getenv(bold ? "TORVANE_FONT_BOLD" : "TORVANE_FONT");
    if (env && file_exists(env)) return env;
    const char* name = bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf";
    for (const char* dir : {"/usr/share/fonts/truetype/dejavu/", "/usr/share/fonts/dejavu/", "/usr/local/share/fonts/"}) {
        std::string p = std::string(dir) + name;
        if (file_exists(p)) return p;
    }
    return {};
}

// Face in the top byte, size in the next 24 bits, code point in the low 32, so the parts cannot
// overlap. Face 1, size 32, 'A' gives 0x0100002000000041.
uint64_t key(int face, int size, uint32_t cp) {
    return (uint64_t(face) << 56) | (uint64_t(uint32_t(size) & 0xffffff) << 32) | cp;
}

}  // namespace

std::vector<uint32_t> decode_utf8(std::string_view s) {
    std::vector<uint32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; 0 marks a stray continuation byte or an
        // impossible lead. For C3 A9 the length is 2, the lead leaves 3, and (3 << 6) | 0x29 gives
        // U+00E9.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + size_t(len) > s.size()) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((c & 0xc0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3f);
        }
        // Surrogates and values past U+10FFFF are malformed too. Only the lead byte is skipped, so
        // decoding picks up again at the next byte: E2 41 42 becomes U+FFFD, 'A', 'B'.
        if (!ok || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(len);
    }
    return out;
}

font_library::font_library() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    ft_ = lib;
    for (int f = 0; f < 2; ++f) {
        std::string path = find_font(f == 1);
        if (path.empty()) continue;
        FT_Face face = nullptr;
        if (FT_New_Face(lib, path.c_str(), 0, &face) == 0) faces_[f] = face;
    }
    if (!faces_[0]) std::fprintf(stderr, "ui: DejaVu Sans not found (fonts-dejavu-core); texts are not drawn\n");
}

// Faces belong to the library, so they must be released before it.
font_library::~font_library() {
    for (auto* f : faces_)
        if (f) FT_Done_Face(static_cast<FT_Face>(f));
    if (ft_) FT_Done_FreeType(static_cast<FT_Library>(ft_));
}

// Skips the FreeType call when face and size are unchanged. The face must be non-null; a width of
// 0 tells FreeType to use the height for both.
void font_library::select(int face, int size) {
    if (face == selected_face_ && size == selected_size_) return;
    FT_Set_Pixel_Sizes(static_cast<FT_Face>(faces_[face]), 0, FT_UInt(size));
    selected_face_ = face;
    selected_size_ = size;
}

void font_library::reset_atlas() {
    std::fill(atlas_.pixels.begin(), atlas_.pixels.end(), uint8_t(0));
    // Only the atlas positions are forgotten. Advances and boxes stay valid, and the next
    // rasterising request renders the glyph again.
    for (auto& [k, g] : glyphs_) g.ax = g.ay = -1;
    shelf_x_ = shelf_y_ = shelf_h_ = 0;
    atlas_.mark_dirty();
}

font_library::glyph& font_library::get(int face, int size, uint32_t cp, bool rasterise) {
    auto& g = glyphs_[key(face, size, cp)];
    bool known = g.advance > 0 || g.w > 0 || g.ax >= 0;
    // A glyph that was only measured has no atlas position, so a rasterising request carries on
    // past here. Blanks such as the space have zero width and never need a bitmap.
    if (known && (!rasterise || g.ax >= 0 || g.w == 0)) return g;
    if (!faces_[0]) {
        g.advance = 0.6f * float(size);
        return g;
    }
    select(face, size);
    auto* f = static_cast<FT_Face>(faces_[face]);
    if (FT_Load_Char(f, cp, rasterise ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) != 0) {
        g.advance = 0.5f * float(size);
        return g;
    }
    // FreeType metrics are 26.6 fixed point, 64 units to a pixel.
    g.advance = float(f->glyph->advance.x) / 64.f;
    if (!rasterise) {
        g.left = int(f->glyph->metrics.horiBearingX >> 6);
        g.top = int(f->glyph->metrics.horiBearingY >> 6);
        // Sizes round up so that a partly covered pixel counts: 641 units become (641 + 63) >> 6 =
        // 11 pixels.
        g.w = int((f->glyph->metrics.width + 63) >> 6);
        g.h = int((f->glyph->metrics.height + 63) >> 6);
        return g;
    }
    const FT_Bitmap& bm = f->glyph->bitmap;
    g.left = f->glyph->bitmap_left;
    g.top = f->glyph->bitmap_top;
    g.w = int(bm.width);
    g.h = int(bm.rows);
    if (g.w == 0 || g.h == 0) return g;
    // This bound also ends the retry below: a glyph that passes it fits an empty atlas, so get()
    // calls itself at most once after a reset.
    if (g.w + 2 > atlas_.width || g.h + 2 > atlas_.height) {
        g.w = g.h = 0;  // larger than the whole atlas: not drawn
        return g;
    }
    // Shelf packing: glyphs go left to right, and a full row starts a new shelf above the tallest
    // glyph so far. The spare pixel between neighbours keeps filtered sampling from picking up the
    // next glyph.
    if (shelf_x_ + g.w + 1 > atlas_.width) {
        shelf_x_ = 0;
        shelf_y_ += shelf_h_ + 1;
        shelf_h_ = 0;
    }
    if (shelf_y_ + g.h + 1 > atlas_.height) {
        // Full: start over; texts rebuild their glyphs every frame.
        reset_atlas();
        return get(face, size, cp, rasterise);
    }
    g.ax = shelf_x_;
    g.ay = shelf_y_;
    for (int r = 0; r < g.h; ++r) {
        const uint8_t* src = bm.buffer + std::ptrdiff_t(r) * bm.pitch;
        // The bitmap's first row is the top one while the atlas runs bottom up, so rows are
        // flipped: in a glyph 10 high, row 0 lands at ay + 9.
        uint8_t* dst = &atlas_.pixels[size_t(g.ay + (g.h - 1 - r)) * size_t(atlas_.width) + size_t(g.ax)];
        std::copy_n(src, g.w, dst);
    }
    shelf_x_ += g.w + 1;
    shelf_h_ = std::max(shelf_h_, g.h);
    atlas_.mark_dirty();
    return g;
}

text_layout font_library::layout(std::string_view utf8, int pixel_size, vec2 box, text_anchor anchor, bool wrap,
                                 bool bold, float line_spacing, bool rasterise) {
    text_layout out;
    pixel_size = std::clamp(pixel_size, 1, 512);
    // Bold text falls back to the regular face when there is no bold one.
    int face = (bold && faces_[1]) ? 1 : 0;
    float ascender, height;
    auto mk = key(face, pixel_size, 0);
    auto mit = metrics_.find(mk);
    if (mit != metrics_.end()) {
        ascender = mit->second.first;
        height = mit->second.second;
    } else if (faces_[0]) {
        select(face, pixel_size);
        auto* f = static_cast<FT_Face>(faces_[face]);
        ascender = float(f->size->metrics.ascender) / 64.f;
        height = float(f->size->metrics.height) / 64.f;
        metrics_[mk] = {ascender, height};
    } else {
        ascender = 0.8f * float(pixel_size);
        height = 1.2f * float(pixel_size);
    }
    out.line_height = height * line_spacing;

    auto cps = decode_utf8(utf8);
    // Measured without rasterising, so line breaking leaves the atlas alone.
    std::vector<float> adv(cps.size());
    for (size_t i = 0; i < cps.size(); ++i)
        adv[i] = cps[i] == '\n' ? 0.f : get(face, pixel_size, cps[i], false).advance;

    struct line {
        size_t begin, end;
    };
    std::vector<line> lines;
    size_t start = 0;
    float x = 0;
    size_t last_space = SIZE_MAX;
    for (size_t i = 0; i < cps.size(); ++i) {
        uint32_t cp = cps[i];
        if (cp == '\n') {
            lines.push_back({start, i});
            start = i + 1;
            x = 0;
            last_space = SIZE_MAX;
            continue;
        }
        // Spaces never cause a break; they may hang past the edge. Requiring i > start puts at
        // least one character on a line, so a box narrower than a glyph still makes progress. With
        // advances of 10 and a 50 wide box, "abc def" overflows at 'e' (50 + 10), breaks at the
        // space, and the new line starts with x = 10 for 'd'.
        if (wrap && cp != ' ' && i > start && x + adv[i] > box.x + 0.01f) {
            if (last_space != SIZE_MAX && last_space >= start) {
                lines.push_back({start, last_space});
                start = last_space + 1;
                x = 0;
                for (size_t k = start; k < i; ++k) x += adv[k];
            } else {
                // No space on this line: the word itself is split before the current character.
                lines.push_back({start, i});
                start = i;
                x = 0;
            }
            last_space = SIZE_MAX;
        }
        if (cp == ' ') last_space = i;
        x += adv[i];
    }
    // Added even when empty, so an empty string or a trailing newline still yields a line.
    lines.push_back({start, cps.size()});

    int col = 0, row = 0;
    switch (anchor) {
        case text_anchor::upper_left: col = 0, row = 0; break;
        case text_anchor::upper_center: col = 1, row = 0; break;
        case text_anchor::upper_right: col = 2, row = 0; break;
        case text_anchor::middle_left: col = 0, row = 1; break;
        case text_anchor::middle_center: col = 1, row = 1; break;
        case text_anchor::middle_right: col = 2, row = 1; break;
        case text_anchor::lower_left: col = 0, row = 2; break;
        case text_anchor::lower_center: col = 1, row = 2; break;
        case text_anchor::lower_right: col = 2, row = 2; break;
    }
    float block = out.line_height * float(lines.size());
    // y points up. With a box 100 high and two lines of 40, the middle case gives top = (100 + 80)
    // / 2 = 90; the lower case rests the block on y = 0.
    float top = row == 0 ? box.y : row == 1 ? (box.y + block) * 0.5f : block;
    // The first line's ascender sits at the top; extra line spacing goes below each line.
    float baseline = top - ascender;
    out.glyphs.reserve(cps.size());
    for (auto& l : lines) {
        // Trailing spaces are left out of the width, so they do not shift centred or right-aligned
        // lines.
        size_t end = l.end;
        while (end > l.begin && cps[end - 1] == ' ') --end;
        float w = 0;
        for (size_t k = l.begin; k < end; ++k) w += adv[k];
        out.line_widths.push_back(w);
        float pen = col == 0 ? 0.f : col == 1 ? (box.x - w) * 0.5f : box.x - w;
        for (size_t k = l.begin; k < end; ++k) {
            const glyph& g = get(face, pixel_size, cps[k], rasterise);
            if (g.w > 0 && g.h > 0) {
                laid_glyph lg;
                lg.codepoint = cps[k];
                // top is measured up from the baseline, so top - h is the lower edge: 24 - 30 puts
                // a descender 6 pixels below it.
                lg.min = {pen + float(g.left), baseline + float(g.top - g.h)};
                lg.max = {lg.min.x + float(g.w), lg.min.y + float(g.h)};
                if (g.ax >= 0) {
                    lg.uv_min = {float(g.ax) / float(atlas_.width), float(g.ay) / float(atlas_.height)};
                    lg.uv_max = {float(g.ax + g.w) / float(atlas_.width), float(g.ay + g.h) / float(atlas_.height)};
                } else {
                    lg.uv_min = lg.uv_max = vec2{0};
                }
                out.glyphs.push_back(lg);
                // Blanks never get here, so text of spaces alone keeps ink_min above ink_max.
                out.ink_min = glm::min(out.ink_min, lg.min);
                out.ink_max = glm::max(out.ink_max, lg.max);
            }
            pen += adv[k];
        }
        baseline -= out.line_height;
    }
    return out;
}

}  // namespace engine::ui
