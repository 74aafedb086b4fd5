#include "scenes/menuscene.h"

#include <string>

#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "menu/mapmenu.h"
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

ui::text* label(ui::rect_transform* r, const std::string& words, float size, vec4 colour = {1, 1, 1, 1},
                ui::text_anchor a = ui::text_anchor::middle_center) {
    auto* t = r->obj().add<ui::text>();
    t->value = words;
    t->font_size = size;
    t->alignment = a;
    t->color = colour;
    t->bold = true;
    return t;
}

// A button with a caption filling it.
ui::button* button(engine::game& g, const char* name, engine::object* parent, vec2 anchor, vec2 position,
                   vec2 size, const std::string& caption, vec4 colour) {
    auto* r = place(g, name, parent, anchor, position, size);
    image(r, colour, "ui/button");
    auto* b = r->obj().add<ui::button>();
    b->pressed_sprite = engine::sprite{"ui/buttonpressed"};
    label(fill(g, "caption", &r->obj()), caption, size.y * 0.4f);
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
    image(p.box, left ? vec4{0.16f, 0.32f, 0.62f, 0.95f} : vec4{0.62f, 0.18f, 0.16f, 0.95f}, "ui/playerbox");
    auto* b = &p.box->obj();
    const vec2 top{0.5f, 1};
    p.emblemimage = image(place(g, (n + "emblemimage").c_str(), b, top, {0, -110}, {160, 160}), {1, 1, 1, 1});
    p.name = label(place(g, (n + "name").c_str(), b, top, {0, -240}, {380, 60}), "", 40);
    p.ratingimage = image(place(g, (n + "ratingimage").c_str(), b, top, {-70, -330}, {90, 90}), {1, 1, 1, 1});
    p.rating = label(place(g, (n + "rating").c_str(), b, top, {50, -330}, {160, 60}), "", 44);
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
    image(searching, {0, 0, 0, 0.8f});
    m->searchinggroup = searching->obj().add<ui::canvas_group>();
    auto* icon = place(g, "searchingknifeicon", &searching->obj(), centre, {0, 80}, {220, 220});
    image(icon, {1, 1, 1, 1}, "ui/searchingknife");
    m->searchingknifeicon = &icon->obj();
    label(place(g, "searchingtext", &searching->obj(), centre, {0, -110}, {1000, 80}),
          "SEARCHING FOR AN OPPONENT", 48);
    auto* cancel = button(g, "cancelbutton", &searching->obj(), {0.5f, 0}, {0, 140}, {360, 110}, "CANCEL",
                          {0.75f, 0.2f, 0.2f, 1});
    cancel->on_click.add([m] { m->cancel(); });
    m->cancelbutton = &cancel->obj();

    // Versus screen.
    auto* vs = fill(g, "vsgroup", top);
    image(vs, {0.04f, 0.05f, 0.1f, 0.96f});
    m->vsgroup = vs->obj().add<ui::canvas_group>();
    auto* vso = &vs->obj();
    auto* rot = place(g, "rotatingvs", vso, centre, {0, 40}, {380, 380});
    image(rot, {1, 0.8f, 0.2f, 0.6f}, "ui/rotatingvs");
    m->rotatingvs = &rot->obj();
    auto* vst = place(g, "vstext", vso, centre, {0, 40}, {400, 200});
    label(vst, "VS", 140, {1, 1, 1, 1});
    m->vstext = vst->obj().add<ui::canvas_group>();
    auto* bb = place(g, "battlebegins", vso, centre, {0, 40}, {900, 160});
    label(bb, "BATTLE BEGINS", 90, {1, 0.85f, 0.3f, 1});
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
    auto* top = &canvas(g, "menucanvas", nullptr, 0)->obj();
    image(fill(g, "background", top), {0.12f, 0.14f, 0.18f, 1});

    // Profile bar.
    auto* bar = place(g, "topbar", top, {0.5f, 1}, {0, 0}, {1920, 120}, {0.5f, 1});
    image(bar, {0, 0, 0, 0.55f});
    auto* b = &bar->obj();
    mm->playernametext = label(place(g, "playernametext", b, {0, 0.5f}, {40, 0}, {640, 70}, {0, 0.5f}), "",
                               44, {1, 1, 1, 1}, ui::text_anchor::middle_left);
    mm->ratingimage = image(place(g, "ratingimage", b, centre, {-90, 0}, {90, 90}), {1, 1, 1, 1});
    mm->ratingtext = label(place(g, "ratingtext", b, centre, {40, 0}, {200, 70}), "", 44);
    image(place(g, "goldicon", b, {1, 0.5f}, {-340, 0}, {70, 70}), {1, 0.8f, 0.1f, 1}, "ui/gold");
    mm->goldtext = label(place(g, "goldtext", b, {1, 0.5f}, {-40, 0}, {280, 70}, {1, 0.5f}), "", 44,
                         {1, 0.85f, 0.2f, 1}, ui::text_anchor::middle_right);

    // Recording switch and the recording service's own view.
    auto* rec = button(g, "recordbutton", top, {1, 0}, {-200, 90}, {200, 90}, "REC", {0.25f, 0.25f, 0.3f, 1});
    auto* ru = rec->obj().add<recordui>();
    auto* dot = place(g, "recordonimage", &rec->obj(), {0, 0.5f}, {30, 0}, {34, 34});
    image(dot, {0.9f, 0.1f, 0.1f, 1}, "ui/recordon");
    dot->obj().get<ui::image>()->raycast_target = false;
    ru->recordonimage = &dot->obj();
    rec->on_click.add([ru] { ru->recordbuttonpressed(); });
    auto* view =
        button(g, "everyplaybutton", top, {1, 0}, {-420, 90}, {200, 90}, "VIDEOS", {0.25f, 0.25f, 0.3f, 1});
    view->on_click.add([ru] { ru->showeveryplay(); });

    auto* play =
        button(g, "playbutton", top, {0.5f, 0}, {0, 170}, {440, 150}, "PLAY", {0.2f, 0.65f, 0.3f, 1});
    play->on_click.add([mm] { mm->playcheck(); });
    mm->playbutton = &play->obj();

    auto* alert = place(g, "youdontownthisknifeimage", top, centre, {0, -200}, {960, 110});
    mm->youdontownthisknifeimage = image(alert, {1, 1, 1, 0}, "ui/alert");
    mm->youdontownthisknifeimage->set_enabled(false);
    auto* words =
        label(fill(g, "alerttext", &alert->obj()), "YOU DON'T OWN THIS KNIFE", 48, {1, 0.3f, 0.3f, 1});
    words->set_enabled(false);

    // Map panel.
    auto* maps = fill(g, "mapmenuobject", top);
    image(maps, {0, 0, 0, 0.85f});
    auto* mo = &maps->obj();
    auto* mp = mo->add<mapmenu>();
    label(place(g, "mapmenutitle", mo, {0.5f, 1}, {0, -120}, {1000, 90}), "CHOOSE A MAP", 64);
    auto* map1 =
        button(g, "map1button", mo, centre, {-320, 0}, {560, 340}, "FIRST MAP", {0.25f, 0.45f, 0.3f, 1});
    map1->on_click.add([mm] { mm->play(1); });
    auto* map2 = button(g, "map2button", mo, centre, {320, 0}, {560, 340}, "QUARRY", {0.5f, 0.42f, 0.3f, 1});
    map2->on_click.add([mm] { mm->play(2); });
    label(place(g, "quarryfee", mo, centre, {320, -220}, {560, 60}), "25 GOLD", 40, {1, 0.85f, 0.2f, 1});
    // A sibling drawn over the quarry button, so that it also catches the press.
    auto* lock = place(g, "quarrylock", mo, centre, {320, 0}, {560, 340});
    image(lock, {0, 0, 0, 0.75f}, "ui/lock");
    label(fill(g, "quarrylocktext", &lock->obj()), "RATING 100", 52);
    mp->quarrylock = &lock->obj();
    auto* close = button(g, "closemapmenu", mo, {1, 1}, {-80, -80}, {100, 100}, "X", {0.4f, 0.4f, 0.4f, 1});
    close->on_click.add([mo] { mo->set_active(false); });
    mm->mapmenu = mp;
    mm->mapmenuobject = mo;
    mo->set_active(false);

    // The cover while the room service is not reached; drawn over everything and deaf-making.
    auto* cover = fill(g, "connectingscreen", top);
    image(cover, {0, 0, 0, 0.9f});
    label(fill(g, "connectingtext", &cover->obj()), "CONNECTING...", 64);
    mm->connectingscreen = &cover->obj();
}

void register_menu_scene(engine::game& g) {
    g.register_scene(0, [](engine::game& gg) { buildmenuscene(gg); });
}

}  // namespace torvane
