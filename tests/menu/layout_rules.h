// Rules every screen of the game keeps at every window size, checked on the UI tree headless: a
// control a finger presses is at least 48 pixels on its short side, the words of a caption fit the
// box they are laid out in (so no bar or card edge runs through them), and what is drawn lies on the
// screen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/font.h"
#include "ui/ui_system.h"

namespace layout_rules {

namespace ui = engine::ui;

constexpr float minbutton = 48;  // pixels, a fingertip

struct box {
    float x0, y0, x1, y1;
    float w() const { return x1 - x0; }
    float h() const { return y1 - y0; }
    bool inside(const box& o, float slack = 1) const {
        return x0 >= o.x0 - slack && y0 >= o.y0 - slack && x1 <= o.x1 + slack && y1 <= o.y1 + slack;
    }
};

inline box boxof(const engine::object* o) {
    auto c = o->get<ui::rect_transform>()->screen_corners();
    box b{c[0].x, c[0].y, c[0].x, c[0].y};
    for (auto p : c) {
        b.x0 = std::min(b.x0, p.x);
        b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x);
        b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// Every object under `root` that is shown now, `root` included.
inline std::vector<engine::object*> shown(engine::object* root) {
    std::vector<engine::object*> all;
    if (!root || !root->active_in_hierarchy()) return all;
    all.push_back(root);
    for (size_t i = 0; i < all.size(); ++i)
        for (auto* c : all[i]->children())
            if (c->active_in_hierarchy()) all.push_back(c);
    return all;
}

inline std::string where(const engine::object* o) {
    std::string s = o->name();
    for (auto* p = o->parent(); p; p = p->parent()) s = p->name() + "/" + s;
    return s;
}

// Buttons that can be pressed now are at least `minbutton` pixels on their short side.
inline void buttonsbigenough(engine::object* root, const std::string& at) {
    for (auto* o : shown(root)) {
        auto* b = o->get<ui::button>();
        if (!b || !b->enabled() || !o->get<ui::rect_transform>()) continue;
        const box r = boxof(o);
        EXPECT_GE(std::min(r.w(), r.h()), minbutton - 0.5f)
            << at << where(o) << " is " << r.w() << "x" << r.h() << " pixels";
    }
}

// The words of every shown caption, laid out at its size in its own box, stay inside that box: a
// caption too long for its box wraps past its top or bottom, where its bar or card no longer is.
inline void wordsfit(engine::game& g, engine::object* root, const std::string& at) {
    auto& fonts = ui::ui_system::of(g).resources().fonts;
    for (auto* o : shown(root)) {
        auto* t = o->get<ui::text>();
        auto* r = o->get<ui::rect_transform>();
        if (!t || !r || !t->enabled() || t->value.empty() || t->color.a <= 0.01f) continue;
        const engine::vec2 size = r->size();
        auto l = fonts.layout(t->value, int(std::lround(t->font_size)), size, t->alignment, t->wrap, t->bold,
                              t->line_spacing, false);
        if (l.ink_min.x > l.ink_max.x) continue;  // nothing inked
        const float slack = 2;
        EXPECT_TRUE(l.ink_min.x >= -slack && l.ink_min.y >= -slack && l.ink_max.x <= size.x + slack &&
                    l.ink_max.y <= size.y + slack)
            << at << where(o) << " \"" << t->value << "\" needs (" << l.ink_min.x << "," << l.ink_min.y << ")-("
            << l.ink_max.x << "," << l.ink_max.y << ") in a box of " << size.x << "x" << size.y;
    }
}

// Every shown graphic under `root` lies on a screen of w x h pixels; those named in `stretching`
// (backdrops and veils meant to reach past the edges) are let off.
inline void onscreen(engine::object* root, int w, int h, const std::string& at,
                     const std::vector<std::string>& stretching = {}) {
    const box screen{0, 0, float(w), float(h)};
    for (auto* o : shown(root)) {
        auto* gr = o->get<ui::graphic>();
        if (!gr || !gr->enabled() || !o->get<ui::rect_transform>()) continue;
        if (std::find(stretching.begin(), stretching.end(), o->name()) != stretching.end()) continue;
        const box b = boxof(o);
        EXPECT_TRUE(b.inside(screen)) << at << where(o) << " runs off the screen (" << b.x0 << "," << b.y0 << ")-("
                                      << b.x1 << "," << b.y1 << ")";
    }
}

}  // namespace layout_rules
