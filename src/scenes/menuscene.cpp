#include "scenes/menuscene.h"

#include <string>

#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "menu/mapmenu.h"
#include "scenes/menuvisuals.h"
#include "scenes/palette.h"
#include "menu/menumanager.h"
#include "support/everyplaymanager.h"
#include "support/log.h"
#include "support/recordui.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec4;

namespace {

constexpr vec2 centre{0.5f, 0.5f};

namespace colour = palette;

// One rectangle under `parent`, anchored at one point of it.
ui::rect_transform* place(engine::game& g, const char* name, engine::object* parent, vec2 anchor,
                          vec2 position, vec2 size, vec2 pivot = centre) {
    auto* o = g.create(name, parent);
    auto* r = o->add<ui::rect_transform>();
    r->anchor_min = r->anchor_max = anchor;
    r->pivot = pivot;
    r->anchored_position = position;
    r->size_delta = size;
    return r;
}

ui::rect_transform* fill(engine::game& g, const char* name, engine::object* parent) {
    auto* o = g.create(name, parent);
    auto* r = o->add<ui::rect_transform>();
    r->stretch();
    return r;
}

ui::image* image(ui::rect_transform* r, vec4 colour, const char* sprite = "") {
    auto* i = r->obj().add<ui::image>();
    i->color = colour;
    if (*sprite) i->sprite = engine::sprite{sprite};
    return i;
}

ui::text* label(ui::rect_transform* r, const std::string& words, float size, vec4 colour = colour::cream,
                ui::text_anchor a = ui::text_anchor::middle_center) {
    auto* t = r->obj().add<ui::text>();
    t->value = words;
    t->font_size = size;
    t->alignment = a;
    t->color = colour;
    t->bold = true;
    return t;
}

// A decoration that lets presses through to what lies under it.
ui::image* ornament(ui::rect_transform* r, const char* sprite, vec4 colour = colour::white) {
    auto* i = image(r, colour, sprite);
    i->raycast_target = false;
    return i;
}

// A button drawn by sprite `look` (and `look` + "pressed" while held) with a caption filling it.
ui::button* button(engine::game& g, const char* name, engine::object* parent, vec2 anchor, vec2 position,
                   vec2 size, const std::string& caption, const std::string& look = "menu/button",
                   float captionsize = 0) {
    auto* r = place(g, name, parent, anchor, position, size);
    image(r, colour::white, look.c_str());
    auto* b = r->obj().add<ui::button>();
    b->normal_sprite = engine::sprite{look};
    b->pressed_sprite = engine::sprite{look + "pressed"};
    // The caption sits on the slab's face, above its darker lip.
    auto* cap = fill(g, "caption", &r->obj());
    cap->anchor_min = {0, 0.12f};
    auto* t = label(cap, caption, captionsize > 0 ? captionsize : size.y * 0.4f);
    t->color = colour::cream;
    return b;
}

ui::canvas* canvas(engine::game& g, const char* name, engine::object* parent, int order) {
    auto* o = g.create(name, parent);
    o->add<ui::rect_transform>();
    auto* c = o->add<ui::canvas>();
    c->sort_order = order;
    return c;
}

// One player's box of the versus screen; `left` is the local player's.
struct playerbox {
    ui::rect_transform* box;
    ui::text *name, *rating;
    ui::image *ratingimage, *emblemimage, *knifeicon;
};

playerbox buildbox(engine::game& g, engine::object* parent, bool left) {
    playerbox p{};
    const char* boxname = left ? "player1box" : "player2box";
    const std::string n = left ? "player1" : "player2";
    vec2 anchor = left ? vec2{0, 0.5f} : vec2{1, 0.5f};
    float x = left ? -matchui::boxout : matchui::boxout;
    p.box = place(g, boxname, parent, anchor, {x, 0}, {400, 620}, anchor);
    image(p.box, colour::white, left ? "menu/playerboxblue" : "menu/playerboxred");
    auto* b = &p.box->obj();
    const vec2 top{0.5f, 1};
    p.emblemimage = image(place(g, (n + "emblemimage").c_str(), b, top, {0, -110}, {160, 160}), {1, 1, 1, 1});
    p.name = label(place(g, (n + "name").c_str(), b, top, {0, -240}, {380, 60}), "", 40);
    p.ratingimage = image(place(g, (n + "ratingimage").c_str(), b, top, {-70, -330}, {90, 90}), {1, 1, 1, 1});
    p.rating = label(place(g, (n + "rating").c_str(), b, top, {50, -330}, {160, 60}), "", 44, colour::gold);
    p.knifeicon =
        image(place(g, (n + "knifeicon").c_str(), b, {0.5f, 0}, {0, 130}, {320, 160}), {1, 1, 1, 1});
    return p;
}

}  // namespace

engine::object* buildconnection(engine::game& g) {
    auto* root = g.create("networkconnection");
    auto* conn = root->add<networkconnection>();
    auto* m = root->add<matchui>();
    conn->match = m;

    auto* c = canvas(g, "matchcanvas", root, 10);
    auto* top = &c->obj();
    m->canvasobject = top;

    // Searching display.
    auto* searching = fill(g, "searchinggroup", top);
    image(searching, colour::white, "menu/veil");
    m->searchinggroup = searching->obj().add<ui::canvas_group>();
    auto* icon = place(g, "searchingknifeicon", &searching->obj(), centre, {0, 80}, {220, 220});
    image(icon, colour::white, "menu/searching");
    m->searchingknifeicon = &icon->obj();
    label(place(g, "searchingtext", &searching->obj(), centre, {0, -110}, {1000, 80}),
          "SEARCHING FOR AN OPPONENT", 52, colour::gold);
    auto* cancel =
        button(g, "cancelbutton", &searching->obj(), {0.5f, 0}, {0, 140}, {360, 120}, "CANCEL", "menu/buttonred");
    cancel->on_click.add([m] { m->cancel(); });
    m->cancelbutton = &cancel->obj();

    // Versus screen.
    auto* vs = fill(g, "vsgroup", top);
    image(vs, {0.17f, 0.11f, 0.13f, 0.96f});
    m->vsgroup = vs->obj().add<ui::canvas_group>();
    auto* vso = &vs->obj();
    auto* rot = place(g, "rotatingvs", vso, centre, {0, 40}, {380, 380});
    image(rot, {1, 1, 1, 0.85f}, "menu/vsburst");
    m->rotatingvs = &rot->obj();
    auto* vst = place(g, "vstext", vso, centre, {0, 40}, {400, 200});
    label(vst, "VS", 140, colour::cream);
    m->vstext = vst->obj().add<ui::canvas_group>();
    auto* bb = place(g, "battlebegins", vso, centre, {0, 40}, {900, 160});
    label(bb, "BATTLE BEGINS", 90, colour::gold);
    m->battlebegins = bb->obj().add<ui::canvas_group>();
    m->counter = label(place(g, "counter", vso, centre, {0, -270}, {300, 220}), "3", 180);

    auto left = buildbox(g, vso, true);
    auto right = buildbox(g, vso, false);
    m->player1box = left.box;
    m->player1name = left.name;
    m->player1rating = left.rating;
    m->player1ratingimage = left.ratingimage;
    m->player1emblemimage = left.emblemimage;
    m->player1knifeicon = left.knifeicon;
    m->player2box = right.box;
    m->player2name = right.name;
    m->player2rating = right.rating;
    m->player2ratingimage = right.ratingimage;
    m->player2emblemimage = right.emblemimage;
    m->player2knifeicon = right.knifeicon;

    m->reststate();
    return root;
}

void buildpersistent(engine::game& g) {
    if (!register_::ins()) g.create("register")->add<register_>();
    if (!log::ins()) g.create("log")->add<log>();
    if (!playfabmanager::ins()) g.create("playfabmanager")->add<playfabmanager>();
    if (!everyplaymanager::ins()) g.create("everyplaymanager")->add<everyplaymanager>();
    if (!networkconnection::ins()) buildconnection(g);
}

void buildmenuscene(engine::game& g) {
    engine::game::scope s(g);
    buildpersistent(g);

    auto* root = g.create("menumanager");
    auto* mm = root->add<menumanager>();
    const auto* reg = register_::ins();
    buildmenubackdrop(g, reg ? reg->currentknife : 0);

    auto* top = &canvas(g, "menucanvas", nullptr, 0)->obj();
    // The backdrop shows through; the frame only darkens the corners so the UI reads over it.
    image(fill(g, "background", top), colour::white, "menu/vignette");

    // Profile bar: name on the left, rating badge in the middle, gold on the right, each on a plate.
    auto* bar = place(g, "topbar", top, {0.5f, 1}, {0, 0}, {1920, 140}, {0.5f, 1});
    image(bar, colour::white, "menu/topbar");
    auto* b = &bar->obj();
    ornament(place(g, "nameplate", b, {0, 0.5f}, {24, 6}, {660, 96}, {0, 0.5f}), "menu/nameplate");
    mm->playernametext = label(place(g, "playernametext", b, {0, 0.5f}, {70, 6}, {600, 70}, {0, 0.5f}), "",
                               46, colour::cream, ui::text_anchor::middle_left);
    ornament(place(g, "ratingplate", b, centre, {0, 6}, {320, 96}), "menu/ratingplate");
    mm->ratingimage = image(place(g, "ratingimage", b, centre, {-90, 6}, {104, 104}), colour::white);
    mm->ratingtext = label(place(g, "ratingtext", b, centre, {40, 6}, {200, 70}), "", 48, colour::cream);
    ornament(place(g, "goldplate", b, {1, 0.5f}, {-24, 6}, {380, 96}, {1, 0.5f}), "menu/goldplate");
    ornament(place(g, "goldicon", b, {1, 0.5f}, {-330, 6}, {80, 80}), "ui/coin");
    mm->goldtext = label(place(g, "goldtext", b, {1, 0.5f}, {-60, 6}, {220, 70}, {1, 0.5f}), "", 48,
                         colour::gold, ui::text_anchor::middle_right);

    // Recording switch and the recording service's own view.
    auto* rec = button(g, "recordbutton", top, {1, 0}, {-150, 80}, {220, 96}, "REC", "menu/button", 38);
    auto* ru = rec->obj().add<recordui>();
    auto* dot = place(g, "recordonimage", &rec->obj(), {0, 0.5f}, {36, 4}, {36, 36});
    image(dot, colour::white, "menu/recorddot");
    dot->obj().get<ui::image>()->raycast_target = false;
    ru->recordonimage = &dot->obj();
    rec->on_click.add([ru] { ru->recordbuttonpressed(); });
    auto* view = button(g, "everyplaybutton", top, {1, 0}, {-390, 80}, {220, 96}, "VIDEOS", "menu/button", 38);
    view->on_click.add([ru] { ru->showeveryplay(); });

    // The play button: the biggest thing on the screen, under the turning knife.
    auto* play = button(g, "playbutton", top, {0.5f, 0}, {0, 180}, {560, 200}, "PLAY", "menu/play", 96);
    play->on_click.add([mm] { mm->playcheck(); });
    mm->playbutton = &play->obj();

    auto* alert = place(g, "youdontownthisknifeimage", top, centre, {0, -170}, {960, 110});
    mm->youdontownthisknifeimage = image(alert, {1, 1, 1, 0}, "menu/alert");
    mm->youdontownthisknifeimage->set_enabled(false);
    auto* words = label(fill(g, "alerttext", &alert->obj()), "YOU DON'T OWN THIS KNIFE", 48, colour::warning);
    words->set_enabled(false);

    // Map panel: two cards over the veiled backdrop.
    auto* maps = fill(g, "mapmenuobject", top);
    image(maps, colour::white, "menu/veil");
    auto* mo = &maps->obj();
    auto* mp = mo->add<mapmenu>();
    label(place(g, "mapmenutitle", mo, {0.5f, 1}, {0, -150}, {1000, 100}), "CHOOSE A MAP", 72, colour::gold);
    auto* map1 = place(g, "map1button", mo, centre, {-330, 0}, {600, 364});
    image(map1, colour::white, "menu/mapcard1");
    auto* m1 = map1->obj().add<ui::button>();
    m1->normal_sprite = engine::sprite{"menu/mapcard1"};
    m1->pressed_sprite = engine::sprite{"menu/mapcard1pressed"};
    auto* c1 = fill(g, "caption", &map1->obj());
    c1->anchor_max = {1, 0.19f};
    label(c1, "FIRST MAP", 50);
    m1->on_click.add([mm] { mm->play(1); });
    auto* map2 = place(g, "map2button", mo, centre, {330, 0}, {600, 364});
    image(map2, colour::white, "menu/mapcard2");
    auto* m2 = map2->obj().add<ui::button>();
    m2->normal_sprite = engine::sprite{"menu/mapcard2"};
    m2->pressed_sprite = engine::sprite{"menu/mapcard2pressed"};
    auto* c2 = fill(g, "caption", &map2->obj());
    c2->anchor_max = {1, 0.19f};
    label(c2, "QUARRY", 50);
    m2->on_click.add([mm] { mm->play(2); });
    // The quarry's entry fee under its card.
    auto* fee = place(g, "quarryfee", mo, centre, {330, -232}, {320, 70});
    ornament(fee, "menu/goldplate");
    ornament(place(g, "quarryfeecoin", &fee->obj(), {0, 0.5f}, {50, 0}, {56, 56}), "ui/coin");
    label(place(g, "quarryfeetext", &fee->obj(), centre, {30, 0}, {240, 60}), "25 GOLD", 40, colour::gold);
    // A sibling drawn over the quarry button, so that it also catches the press.
    auto* lock = place(g, "quarrylock", mo, centre, {330, 0}, {600, 364});
    image(lock, colour::white, "menu/lockshade");
    label(place(g, "quarrylocktext", &lock->obj(), centre, {0, -70}, {560, 70}), "RATING 100", 52, colour::gold);
    ornament(place(g, "quarrylockicon", &lock->obj(), centre, {0, 40}, {140, 140}), "ui/lock");
    mp->quarrylock = &lock->obj();
    auto* close = button(g, "closemapmenu", mo, centre, {700, 250}, {120, 110}, "X", "menu/buttonred", 56);
    close->on_click.add([mo] { mo->set_active(false); });
    mm->mapmenu = mp;
    mm->mapmenuobject = mo;
    mo->set_active(false);

    // The cover while the room service is not reached: a veil over the backdrop with a panel,
    // drawn over everything and deaf-making.
    auto* cover = fill(g, "connectingscreen", top);
    image(cover, colour::white, "menu/veil");
    ornament(place(g, "connectingpanel", &cover->obj(), centre, {0, 0}, {900, 260}), "menu/connectingpanel");
    auto* spinner = place(g, "connectingspinner", &cover->obj(), centre, {-300, 0}, {130, 130});
    ornament(spinner, "menu/searching", colour::gold);
    engine::tweens::rotate_local(&spinner->obj(), {0, 0, -360}, 1.6f)
        .set_ease(engine::ease::linear)
        .set_loop_restart(-1);
    label(place(g, "connectingtext", &cover->obj(), centre, {70, 0}, {600, 120}), "CONNECTING...", 64);
    mm->connectingscreen = &cover->obj();
}

void register_menu_scene(engine::game& g) {
    g.register_scene(0, [](engine::game& gg) { buildmenuscene(gg); });
}

}  // namespace torvane
