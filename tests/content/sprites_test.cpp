// Every sprite file is an SVG that librsvg reads and draws with visible content, and the sets the
// catalogues and screens name are complete and distinct.
#include <gtest/gtest.h>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Fontconfig (reached through librsvg's text) keeps its font cache for the life of the process;
// LeakSanitizer would report that cache as lost.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
// The root comes from a macro set at build time, so the tests do not depend on the folder they are
// started from.
const fs::path sprites = fs::path(TORVANE_ASSETS_DIR) / "sprites";

// The fraction of a 96 x 96 rendering that is not transparent; negative when the file does not parse.
double coverage(const fs::path& file) {
    GError* error = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_file(file.c_str(), &error);
    if (!h) {
        if (error) g_error_free(error);
        return -1;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 96, 96);
    cairo_t* cr = cairo_create(s);
    RsvgRectangle viewport{0, 0, 96, 96};
    // A failed render is only noted here and turned into -1 after the cleanup, so the context,
    // surface, handle and error are released on both outcomes.
    bool ok = rsvg_handle_render_document(h, cr, &viewport, &error);
    // Cairo may hold back drawing, so the surface is flushed before its bytes are read directly.
    cairo_surface_flush(s);
    int visible = 0;
    unsigned char* px = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // On a little-endian machine byte 3 of an ARGB32 pixel is its alpha. Only alpha above 16 of
    // 255 counts, so very faint pixels add nothing. Rows are reached through the stride cairo
    // reports.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) visible += px[y * stride + x * 4 + 3] > 16;
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    g_object_unref(h);
    if (error) g_error_free(error);
    return ok ? visible / (96.0 * 96.0) : -1;
}

// A file that cannot be opened gives an empty string, not an error, so the caller checks first
// that it exists.
std::string contents(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(sprites, every_svg_parses_and_draws_something) {
    int files = 0;
    for (auto& e : fs::recursive_directory_iterator(sprites)) {
        if (e.path().extension() != ".svg") continue;
        ++files;
        double c = coverage(e.path());
        EXPECT_GE(c, 0) << e.path() << " does not parse";
        // 0.01 of the 9216 pixels is 92.16, so a picture needs at least 93 visible ones. A file
        // that yields -1 trips both checks.
        EXPECT_GT(c, 0.01) << e.path() << " draws next to nothing";
    }
    // Without this a folder holding no SVG would pass, as the loop would check nothing.
    EXPECT_GT(files, 0);
}

TEST(sprites, named_sets_are_complete_and_distinct) {
    struct set {
        const char* folder;
        std::vector<std::string> names;
    };
    std::vector<std::string> knives, emblems, requirements, tiers, banners;
    for (const char* model : {"bayonet", "droppoint", "m9", "tomahawk", "throwingknife", "karambit", "kukri", "ballistic", "butterfly"})
        for (int tier = 1; tier <= 2; ++tier) knives.push_back(std::string(model) + std::to_string(tier));
    for (int i = 0; i < 32; ++i) {
        // Pads to two digits: 7 gives emblem07 and 31 gives emblem31. Requirements stop at 28.
        std::string two = (i < 10 ? "0" : "") + std::to_string(i);
        emblems.push_back("emblem" + two);
        if (i < 29) requirements.push_back("requirement" + two);
    }
    for (int i = 0; i < 8; ++i) tiers.push_back("tier" + std::to_string(i));
    for (int i = 1; i <= 8; ++i) banners.push_back("knifelevel" + std::to_string(i));
    for (auto& s : std::vector<set>{{"knives", knives}, {"emblems", emblems}, {"emblems", requirements},
                                    {"ratings", tiers}, {"banners", banners}}) {
        // Starts empty for each list, so an emblem and a requirement may share a picture although
        // both lie in the emblems folder.
        std::set<std::string> seen;
        for (auto& n : s.names) {
            fs::path p = sprites / s.folder / (n + ".svg");
            ASSERT_TRUE(fs::exists(p)) << p;
            // Compares bytes, so files that differ only in spacing count as distinct.
            EXPECT_TRUE(seen.insert(contents(p)).second) << p << " is a copy of another in its set";
        }
    }
    for (const char* ui : {"ui/button", "ui/buttonpressed", "ui/panel", "ui/crosshair", "ui/heart", "ui/healthpip",
                           "ui/fill", "ui/coin", "ui/freechest", "ui/combatchest"})
        EXPECT_TRUE(fs::exists(sprites / (std::string(ui) + ".svg"))) << ui;
}

}  // namespace
