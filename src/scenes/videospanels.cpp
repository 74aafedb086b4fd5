/*
 * Builds the two recordings panels on one canvas and wires them to a single videosui component.
 * The builder creates the component first, then fills its pointers to panels, texts and rows while
 * the buttons capture it for their clicks. Both panels and the list rows start inactive and their
 * changing texts start empty, so nothing appears until other code fills them and switches them on.
 */
#include "scenes/videospanels.h"

#include <string>

#include "scenes/hudwidgets.h"
#include "scenes/menuwidgets.h"
#include "scenes/palette.h"
#include "support/videosui.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec4;

namespace {

namespace colour = palette;

constexpr vec2 centre{0.5f, 0.5f};

engine::object* node(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 pos,
                     vec2 size) {
    return hudwidgets::node(g, name, parent, anchor, centre, pos, size);
}

using hudwidgets::label;

// The last argument follows the button's height: 110 gives about 46 and 76 gives about 32.
ui::button* button(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 pos,
                   vec2 size, const std::string& caption, const std::string& look = "menu/button") {
    return menuwidgets::button(g, name, parent, anchor, pos, size, caption, look, size.y * 0.42f);
}

// A card over a dimmed menu that takes every press outside its controls.
engine::object* panel(engine::game& g, const std::string& name, engine::object* parent, vec2 size,
                      const std::string& title) {
    engine::object* root = g.create(name, parent);
    root->add<ui::rect_transform>()->stretch();
    auto* dim = root->add<ui::image>();
    dim->color = {0.08f, 0.04f, 0.06f, 0.7f};
    engine::object* card = node(g, "card", root, {0.5f, 0.5f}, {0, 0}, size);
    card->add<ui::image>()->sprite = engine::sprite{"menu/panel"};
    label(node(g, "title", card, {0.5f, 1}, {0, -70}, {size.x - 80, 80}), title, 60, colour::gold);
    root->set_active(false);
    // The card is returned because controls are placed on it, but the inactive object is its
    // parent, the dimmed root. Callers therefore keep card->parent() as the panel to show or hide.
    return card;
}

}  // namespace

videosui* buildvideospanels(engine::game& g) {
    engine::object* root = g.create("videos");
    root->add<ui::rect_transform>();
    root->add<ui::canvas>()->sort_order = 30;  // over the menu and its panels
    auto* v = root->add<videosui>();

    // The sharing view: the duel just recorded.
    engine::object* share = panel(g, "sharingpanel", root, {1000, 560}, "YOUR DUEL WAS RECORDED");
    v->sharingpanel = share->parent();
    v->sharingtext = label(node(g, "sharingtext", share, {0.5f, 0.5f}, {0, 40}, {900, 80}), "", 46);
    button(g, "sharingplaybutton", share, {0.5f, 0}, {-300, 100}, {260, 110}, "PLAY", "menu/buttonteal")
        ->on_click.add([v] { v->playlast(); });
    button(g, "sharingfolderbutton", share, {0.5f, 0}, {0, 100}, {300, 110}, "FOLDER")->on_click.add([v] {
        v->openfolder();
    });
    button(g, "sharingclosebutton", share, {0.5f, 0}, {300, 100}, {260, 110}, "CLOSE")->on_click.add([v] {
        v->close();
    });

    // The main view: the newest recordings, each with its date, length and a play control.
    const float rowh = 96;
    // The height grows with the row count: 370 + 96 * 6 = 946. The fixed 370 holds the title, the
    // count line and the bottom buttons.
    engine::object* list = panel(g, "videospanel", root, {1200, 370 + rowh * videorows}, "VIDEOS");
    v->mainpanel = list->parent();
    v->counttext = label(node(g, "counttext", list, {0.5f, 1}, {0, -168}, {1100, 50}), "", 32);
    for (int i = 0; i < videorows; ++i) {
        const std::string n = std::to_string(i);
        // Rows step down by 96 and are 84 high, which leaves a gap of 12: row 0 sits at -250 and
        // row 5 at -730.
        engine::object* row =
            node(g, "videorow" + n, list, {0.5f, 1}, {0, -250 - rowh * float(i)}, {1080, rowh - 12});
        auto* back = row->add<ui::image>();
        back->color = colour::ink;
        // The backing is only decoration, so it is kept out of press detection.
        back->raycast_target = false;
        videosui::row r;
        r.root = row;
        r.datetext = label(node(g, "date", row, {0, 0.5f}, {260, 0}, {460, 70}), "", 40, colour::cream,
                           ui::text_anchor::middle_left);
        r.lengthtext = label(node(g, "length", row, {0.5f, 0.5f}, {120, 0}, {200, 70}), "", 40, colour::gold);
        // The index is captured by value because the loop variable is gone by the time of a click.
        button(g, "videoplaybutton" + n, row, {1, 0.5f}, {-120, 0}, {200, 76}, "PLAY", "menu/buttonteal")
            ->on_click.add([v, i] { v->playrow(size_t(i)); });
        row->set_active(false);
        // Pushed in loop order, so rows[i] is the row whose button calls playrow(i). The copy
        // holds pointers to the same objects.
        v->rows.push_back(r);
    }
    button(g, "videosfolderbutton", list, {0.5f, 0}, {-170, 90}, {300, 110}, "FOLDER")->on_click.add([v] {
        v->openfolder();
    });
    button(g, "videosclosebutton", list, {0.5f, 0}, {170, 90}, {300, 110}, "CLOSE")->on_click.add([v] {
        v->close();
    });
    return v;
}

}  // namespace torvane
