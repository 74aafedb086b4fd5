#include "scenes/menuscene.h"

#include <algorithm>
#include <string>

#include "backend/playfabmanager.h"
#include "data/register_.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "menu/adsmanager.h"
#include "menu/gametimer.h"
#include "menu/knifemove.h"
#include "menu/mapmenu.h"
#include "menu/menuemblem.h"
#include "menu/menuknife.h"
#include "menu/menumanager.h"
#include "menu/pushnotification.h"
#include "scenes/chestscene.h"
#include "scenes/accountpanels.h"
#include "scenes/menuvisuals.h"
#include "menu/controlspage.h"
#include "scenes/menuwidgets.h"
#include "scenes/palette.h"
#include "scenes/screenplacement.h"
#include "scenes/scenesound.h"
#include "services/backend/settings.h"
#include "support/everyplaymanager.h"
#include "support/fpscounter.h"
#include "support/log.h"
#include "support/recordui.h"
#include "scenes/videospanels.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec4;

namespace {

constexpr vec2 centre{0.5f, 0.5f};

namespace colour = palette;

using menuwidgets::button;
using menuwidgets::fill;
using menuwidgets::image;
using menuwidgets::label;
using menuwidgets::place;

// A decoration that lets presses through to what lies under it.
ui::image* ornament(ui::rect_transform* r, const char* sprite, vec4 colour = colour::white) {
    auto* i = image(r, colour, sprite);
    i->raycast_target = false;
    return i;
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

// A panel over the veiled menu: a veil that catches every press, a faceted panel of `size` in the
// middle with a title, and a close button at its corner. Returns the panel's rectangle; the veil
// (the object to switch) is its parent.
// `minside`: the short side of the panel's smallest control, which the panel grows to keep pressable.
ui::rect_transform* dialog(engine::game& g, const char* name, engine::object* parent, vec2 size,
                           const std::string& title, bool closable = true, float minside = 96) {
    auto* veil = fill(g, name, parent);
    image(veil, colour::white, "menu/veil");
    auto* v = &veil->obj();
    auto* panel = place(g, "panel", v, centre, {0, 0}, size);
    image(panel, colour::white, "menu/panel");
    screenplacement::keepreadable(panel, minside);
    // The title band, drawn over the one the stretched panel picture carries: a short panel squeezes
    // that one thinner than its title, so the band here keeps a height of its own (at least 140)
    // and reaches just past the picture's on a tall panel. Its gold rule lies under the words.
    const float bandtop = 0.03f * size.y, bandbottom = std::max(140.f, 0.19f * size.y);
    auto* band = place(g, "titlebar", &panel->obj(), {0.5f, 1}, {0, -bandtop}, {size.x - 40, bandbottom - bandtop},
                       {0.5f, 1});
    ornament(band, "ui/fill", colour::plumlight);
    ornament(place(g, "titlerule", &band->obj(), {0.5f, 0}, {0, 0}, {size.x - 40, 8}, {0.5f, 0}), "ui/fill",
             {colour::gold.r * 0.85f, colour::gold.g * 0.85f, colour::gold.b * 0.85f, 1});
    // Clear of the close button when there is one.
    label(place(g, "title", &band->obj(), centre, {0, 4}, {size.x - (closable ? 260.f : 80.f), 90}), title, 60,
          colour::gold);
    if (closable) {
        auto* close = button(g, "close", &panel->obj(), {1, 1}, {-70, -66}, {104, 96}, "X", "menu/buttonred", 52);
        close->on_click.add([v] { v->set_active(false); });
    }
    v->set_active(false);
    return panel;
}

// A switch drawn as a box with a check while on.
ui::toggle* switchbox(engine::game& g, const char* name, engine::object* parent, vec2 anchor, vec2 position) {
    auto* r = place(g, name, parent, anchor, position, {110, 110});
    image(r, colour::white, "menu/togglebox");
    auto* t = r->obj().add<ui::toggle>();
    auto* check = place(g, "check", &r->obj(), centre, {0, 0}, {110, 110});
    t->checkmark = ornament(check, "menu/togglecheck");
    return t;
}

std::string knifesprite(int i) {
    // The catalogue's icon names, as the knife pictures are named.
    static const char* names[] = {"bayonet",       "droppoint", "m9",    "tomahawk", "throwingknife",
                                  "karambit",      "kukri",     "ballistic", "butterfly"};
    return std::string("knives/") + names[(i / 2) % 9] + std::to_string(i % 2 + 1);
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

// The log panel for testers: a dark strip down the left with the last lines, drawn over every
// scene (it lives on the persistent log object), hidden until the gesture opens it.
void buildlogpanel(engine::game& g, log* l) {
    auto* c = canvas(g, "logcanvas", &l->obj(), 100);
    auto* panel = place(g, "logobject", &c->obj(), {0, 0.5f}, {20, 0}, {980, 1000}, {0, 0.5f});
    image(panel, {1, 1, 1, 0.92f}, "menu/connectingpanel");
    panel->obj().get<ui::image>()->raycast_target = false;
    auto* words = fill(g, "logtext", &panel->obj());
    words->anchor_min = {0.04f, 0.03f};
    words->anchor_max = {0.96f, 0.97f};
    auto* t = words->obj().add<ui::text>();
    t->font_size = 24;
    t->color = colour::cream;
    t->alignment = ui::text_anchor::lower_left;
    l->logtext = t;
    l->logobject = engine::ref<engine::object>(&panel->obj());
    panel->obj().set_active(false);

    // The frame-rate counter shares the log's canvas, so it too stands over every scene.
    // It keeps to the lower left edge, under the HUD's step controls and the menu's left column,
    // where it covers no plate, clock or button of either.
    auto* fps = place(g, "fpscounter", &c->obj(), {0, 0}, {24, 4}, {320, 28}, {0, 0});
    auto* ft = fps->obj().add<ui::text>();
    ft->font_size = 22;
    ft->color = colour::cream;
    ft->alignment = ui::text_anchor::lower_left;
    fps->obj().add<fpscounter>();
    const auto* set = g.service<services::settings>();
    fps->obj().set_active(set && set->show_fps);
}

void buildpersistent(engine::game& g) {
    if (!register_::ins()) g.create("register")->add<register_>();
    if (!log::ins()) buildlogpanel(g, g.create("log")->add<log>());
    if (!playfabmanager::ins()) g.create("playfabmanager")->add<playfabmanager>();
    if (!everyplaymanager::ins()) g.create("everyplaymanager")->add<everyplaymanager>();
    buildsoundmanager(g);
    if (!networkconnection::ins()) buildconnection(g);
    if (!gametimer::ins()) g.create("gametimer")->add<gametimer>();
    if (!pushnotification::ins()) g.create("pushnotification")->add<pushnotification>();
    if (!adsmanager::ins()) g.create("adsmanager")->add<adsmanager>();
}

namespace {

// The showcase's pieces on the screen: the swipe area over the 3D row, and the two stat pages.
void buildshowcase(engine::game& g, menumanager* mm, engine::object* top, const showcaseparts& parts) {
    auto* reg = register_::ins();
    for (size_t i = 0; i < parts.knifes.size(); ++i) {
        menumanager::knifeclass k;
        const int n = static_cast<int>(i);
        const auto* d = reg ? reg->knife(n) : nullptr;
        k.knifename = d ? d->knifename : std::string{};
        k.knifeorder = n;
        k.knifeobject = parts.knifes[i];
        k.kniferenderer = parts.renderers[i];
        k.statimage = {d && !d->knifeicon.name.empty() ? d->knifeicon : engine::sprite{knifesprite(n)}};
        k.buyimage = {engine::sprite{"menu/buybutton"}, engine::sprite{"menu/buybuttonpressed"}};
        k.unlockimage = engine::sprite{"menu/locknotice"};
        k.price = d ? d->price : 0;
        k.rating = d ? d->rating : 0;
        auto* mk = parts.knifes[i]->add<menuknife>();
        mk->knifename = k.knifename;
        mk->id = n;
        mk->kniferenderer = k.kniferenderer;
        mm->knifes.push_back(std::move(k));
    }
    mm->menuplacements = parts.slots;

    // The swipe area lies under every other control, over the row of knives.
    auto* area = place(g, "knifearea", top, centre, {-80, 20}, {800, 560});
    auto* sp = area->obj().add<screenplacement>();
    sp->landscapeposition = {-80, 20};
    sp->portraitposition = {0, 80};
    // Clear (its own sprite's chevrons all but transparent); the chevron at each side that says the row
    // moves that way is an element of its own, hidden at the row's end.
    auto* areaimage = image(area, {1, 1, 1, 0.004f}, "menu/swipearea");
    auto* km = area->obj().add<knifemove>();
    km->area = areaimage;
    for (int side : {-1, 1}) {
        auto* a = place(g, side < 0 ? "knifeprevious" : "knifenext", &area->obj(), {side < 0 ? 0.f : 1.f, 0.5f},
                        {side * -60.f, 0}, {100, 100});
        if (side < 0) a->obj().set_local_euler_angles({0, 0, 180});
        ornament(a, "ui/arrow", {1, 1, 1, 0.6f});
        (side < 0 ? km->previousarrow : km->nextarrow) = &a->obj();
    }
    mm->knifemove = km;

    // The pages rest at x = -300 from the right edge; on an upright screen they sit under the row.
    auto* pages = place(g, "statpages", top, {1, 0.5f}, {0, 40}, {0, 0});
    auto* pp = pages->obj().add<screenplacement>();
    pp->landscapeanchor = {1, 0.5f};
    pp->landscapeposition = {-40, 30};  // just over the combat chest's panel
    pp->portraitanchor = {1, 0.5f};
    pp->portraitposition = {-10, -330};
    pp->portraitscale = 0.85f;
    for (int n = 0; n < 2; ++n) {
        auto& page = km->statmenu[static_cast<size_t>(n)];
        auto* r = place(g, n ? "statmenu1" : "statmenu0", &pages->obj(), centre, {knifemove::pagerest, 0}, {440, 560});
        image(r, colour::white, "menu/statcard");
        page.rect = r;
        page.group = r->obj().add<ui::canvas_group>();
        auto* o = &r->obj();
        page.nametext = label(place(g, "knifename", o, {0.5f, 1}, {0, -56}, {400, 70}), "", 40, colour::cream);
        page.statimage = image(place(g, "statimage", o, {0.5f, 1}, {0, -200}, {320, 160}), colour::white,
                               knifesprite(0).c_str());
        page.statimage->raycast_target = false;
        page.statimage->preserve_aspect = true;
        page.stattext = label(place(g, "stats", o, {0.5f, 1}, {0, -340}, {400, 100}), "", 34, colour::cream);
        page.ownedtext = label(place(g, "owned", o, {0.5f, 0}, {0, 80}, {400, 70}), "OWNED", 44, colour::gold);
        auto* lock = place(g, "unlockimage", o, {0.5f, 0}, {0, 90}, {380, 150});
        page.unlockimage = ornament(lock, "menu/locknotice");
        page.unlocktext = label(place(g, "unlocktext", o, {0.5f, 0}, {0, 90}, {360, 120}), "", 34, colour::gold);
        auto* buy = button(g, "buybutton", o, {0.5f, 0}, {0, 90}, {340, 120}, "", "menu/buybutton");
        page.buyimage = buy->obj().get<ui::image>();
        page.buybutton = buy;
        ornament(place(g, "buycoin", &buy->obj(), {0, 0.5f}, {70, 8}, {64, 64}), "ui/coin");
        page.pricetext = label(place(g, "price", &buy->obj(), centre, {40, 8}, {200, 70}), "", 48, colour::cream);
        buy->on_click.add([mm] { mm->buy(); });
        if (n == 1) {
            page.group->alpha = 0;
            o->set_local_scale({0, 0, 0});
        }
    }
}

// The emblem panel: the emblem worn large at the top, every emblem in a grid of buttons below with
// its lock and selection marks, and the requirement plaque over the grid while a locked one is held.
void buildemblempanel(engine::game& g, menumanager* mm, engine::object* top) {
    auto* panel = dialog(g, "emblemmenuobject", top, {1000, 860}, "EMBLEMS", true, 88);
    auto* v = panel->obj().parent();
    mm->emblemmenuobject = v;
    auto* me = panel->obj().add<menuemblem>();
    mm->menuemblem = me;
    me->bigemblem = image(place(g, "bigemblem", &panel->obj(), {0.5f, 1}, {0, -212}, {170, 170}), colour::white);
    me->bigemblem->raycast_target = false;
    auto* reg = register_::ins();
    const size_t count = reg ? reg->emblems.size() : 0;
    const int columns = 10;
    for (size_t i = 0; i < count; ++i) {
        const auto& d = reg->emblems[i];
        menuemblem::emblemclass e;
        e.image = d.emblemsprite;
        e.unlockrequirementimage = d.unlockrequirementimage;
        e.unlocktype = d.unlocktype;
        e.unlockrating = d.unlockrating;
        e.unlockknife = d.unlockknife;
        const int col = static_cast<int>(i) % columns, row = static_cast<int>(i) / columns;
        auto* b = place(g, ("emblem" + std::to_string(i)).c_str(), &panel->obj(), {0.5f, 1},
                        {-414.f + 92.f * static_cast<float>(col), -456.f - 100.f * static_cast<float>(row)}, {88, 88});
        e.selectbutton = image(b, colour::white, "menu/emblemslot");
        auto* btn = b->obj().add<ui::button>();
        btn->normal_sprite = engine::sprite{"menu/emblemslot"};
        btn->pressed_sprite = engine::sprite{"menu/emblemslotpressed"};
        const int n = static_cast<int>(i);
        btn->on_click.add([me, n] { me->selectemblem(n); });
        auto* pic = ornament(place(g, "image", &b->obj(), centre, {0, 0}, {72, 72}), d.emblemsprite.name.c_str());
        (void)pic;
        e.selectedimage = ornament(place(g, "selected", &b->obj(), centre, {0, 0}, {100, 100}), "menu/emblemselected");
        e.selectedimage->set_enabled(false);
        e.lockedimage = ornament(place(g, "locked", &b->obj(), centre, {0, 0}, {88, 88}), "menu/emblemlock");
        e.lockedimage->set_enabled(i != 0);  // the first emblem is always open
        me->emblems.push_back(e);
    }
    auto* req = place(g, "lockedimage", &panel->obj(), {0.5f, 1}, {0, -352}, {560, 105});
    me->lockedimage = ornament(req, "emblems/requirement00");
    me->lockedimage->set_enabled(false);
    label(place(g, "emblemhint", &panel->obj(), {0.5f, 0}, {0, 60}, {900, 50}),
          "PRESS A LOCKED EMBLEM TO SEE HOW TO EARN IT", 30, colour::cream);
}

// Returns the social sign-in button.
ui::button* buildsettings(engine::game& g, menumanager* mm, engine::object* top) {
    auto* panel = dialog(g, "settingsmenuobject", top, {900, 1020}, "SETTINGS");
    mm->settingsmenuobject = panel->obj().parent();
    auto* o = &panel->obj();
    label(place(g, "sensitivitylabel", o, {0.5f, 1}, {0, -200}, {760, 60}), "AIM SENSITIVITY", 44, colour::cream);
    auto* track = place(g, "sensitivityslider", o, {0.5f, 1}, {0, -280}, {560, 44});
    image(track, colour::white, "menu/slidertrack");
    auto* sl = track->obj().add<ui::slider>();
    sl->min_value = 0;
    sl->max_value = 10;
    auto* fillr = place(g, "fill", &track->obj(), {0, 0.5f}, {0, 0}, {0, 0}, {0, 0.5f});
    fillr->anchor_min = {0, 0};
    fillr->anchor_max = {0, 1};
    ornament(fillr, "menu/sliderfill");
    sl->fill_rect = fillr;
    auto* handle = place(g, "handle", &track->obj(), {0, 0.5f}, {0, 0}, {80, 80});
    ornament(handle, "menu/sliderhandle");
    sl->handle_rect = handle;
    sl->on_value_changed.add([mm](float v) { mm->sensitivityoption(v); });
    mm->sensitivityslider = sl;
    label(place(g, "soundlabel", o, {0.5f, 1}, {-160, -420}, {400, 70}), "SOUND", 48, colour::cream,
          ui::text_anchor::middle_right);
    mm->soundtoggle = switchbox(g, "soundtoggle", o, {0.5f, 1}, {120, -420});
    mm->soundtoggle->on_value_changed.add([mm](bool on) { mm->togglesound(on); });
    label(place(g, "musiclabel", o, {0.5f, 1}, {-160, -530}, {400, 70}), "MUSIC", 48, colour::cream,
          ui::text_anchor::middle_right);
    mm->musictoggle = switchbox(g, "musictoggle", o, {0.5f, 1}, {120, -530});
    mm->musictoggle->on_value_changed.add([mm](bool on) { mm->togglemusic(on); });
    // For a player who wants the lessons again.
    // The social sign-in; it goes dead while a social login is active.
    auto* signin = button(g, "facebookbutton", o, {0.5f, 1}, {0, -660}, {480, 100}, "SIGN IN", "menu/buttonteal", 40);
    signin->on_click.add([mm] { mm->loginwithfacebook(); });
    auto* replay = button(g, "replaytutorialbutton", o, {0.5f, 1}, {0, -790}, {480, 100}, "REPLAY TUTORIAL",
                          "menu/buttonteal", 40);
    replay->on_click.add([] {
        if (auto* p = playfabmanager::ins()) p->opentutorial();
    });
    // The keys, on a page over the settings.
    auto* keys = dialog(g, "controlsmenuobject", top, {900, 900}, "CONTROLS", true, 90);
    mm->controlsmenuobject = keys->obj().parent();
    auto* page = keys->obj().add<controlspage>();
    const engine::action actions[] = {engine::action::step_left, engine::action::step_right,
                                      engine::action::throw_knife, engine::action::free_cursor,
                                      engine::action::back};
    for (size_t i = 0; i < std::size(actions); ++i) {
        const float y = -200.f - 105.f * float(i);
        const auto a = actions[i];
        label(place(g, "controlname", &keys->obj(), {0.5f, 1}, {-200, y}, {400, 80}), controlspage::title(a), 38,
              colour::cream, ui::text_anchor::middle_right);
        auto* b = button(g, "controlkeys", &keys->obj(), {0.5f, 1}, {200, y}, {360, 90}, "", "menu/button", 34);
        b->on_click.add([page, a] { page->listen(a); });
        page->rows.push_back({a, b, b->obj().get_in_children<ui::text>(true)});
    }
    page->status = label(place(g, "controlstatus", &keys->obj(), {0.5f, 1}, {0, -735}, {820, 60}), "", 30,
                         colour::gold);
    auto* reset = button(g, "controlsreset", &keys->obj(), {0.5f, 1}, {0, -830}, {480, 90}, "RESET TO DEFAULTS",
                         "menu/buttonteal", 36);
    reset->on_click.add([page] { page->resettodefaults(); });
    auto* controls =
        button(g, "controlsbutton", o, {0.5f, 1}, {0, -920}, {480, 100}, "CONTROLS", "menu/buttonteal", 40);
    auto* keysobject = mm->controlsmenuobject;
    controls->on_click.add([keysobject] { keysobject->set_active(true); });
    return signin;
}

// The small questions: quit, rate the game, what is new. The quit question has a canvas of its
// own over every panel of the menu (the account panels, the recordings' panels), since the back
// key may ask it over any of them.
void buildquestions(engine::game& g, menumanager* mm, engine::object* top) {
    auto* asks = &canvas(g, "quitcanvas", nullptr, 40)->obj();
    auto* quit = dialog(g, "androidquitmenu", asks, {900, 460}, "QUIT THE GAME?", false);
    auto* qv = quit->obj().parent();
    auto* yes = button(g, "quityes", &quit->obj(), {0.5f, 0}, {-190, 110}, {320, 120}, "QUIT", "menu/buttonred");
    yes->on_click.add([mm] { mm->quitgame(); });
    auto* no = button(g, "quitno", &quit->obj(), {0.5f, 0}, {190, 110}, {320, 120}, "STAY", "menu/buttonteal");
    no->on_click.add([qv] { qv->set_active(false); });
    label(place(g, "quittext", &quit->obj(), centre, {0, 20}, {800, 80}), "YOUR PROGRESS IS SAVED", 40, colour::cream);
    mm->androidquitmenu = qv;

    auto* rate = dialog(g, "androidratingmenu", top, {900, 500}, "ENJOYING THE DUELS?", false);
    auto* rv = rate->obj().parent();
    label(place(g, "ratetext", &rate->obj(), centre, {0, 40}, {800, 120}), "A RATING IN THE STORE HELPS A LOT", 40,
          colour::cream);
    auto* rateyes = button(g, "rateyes", &rate->obj(), {0.5f, 0}, {-190, 110}, {320, 120}, "RATE", "menu/buttonteal");
    rateyes->on_click.add([mm, rv] {
        // Elsewhere the panel stands in for the platform's own review prompt: the store page.
        auto* r = register_::ins();
        if (r && r->devicetype == 1) {
            mm->openandroidreview();
        } else {
            mm->gotogamepage();
            rv->set_active(false);
        }
    });
    auto* later = button(g, "ratelater", &rate->obj(), {0.5f, 0}, {190, 110}, {320, 120}, "LATER", "menu/button");
    later->on_click.add([rv] { rv->set_active(false); });
    mm->androidratingmenu = rv;

    auto* news = dialog(g, "newsmenu", top, {900, 560}, "WHAT'S NEW");
    auto* nt = label(place(g, "newstext", &news->obj(), centre, {0, -20}, {780, 300}),
                     std::string("VERSION ") + TORVANE_VERSION +
                         "\nNEW KNIVES TO EARN, EMBLEMS TO WEAR\nAND A FRESH LOOK FOR THE MENU",
                     38, colour::cream);
    (void)nt;
    mm->newsmenu = news->obj().parent();
}

// The unlock banners under the top bar: the knife level with its companion below it, and the
// quarry's, each hidden until its routine shows it.
void buildbanners(engine::game& g, menumanager* mm, engine::object* top) {
    auto* area = place(g, "bannerarea", top, {0.5f, 1}, {0, -150}, {0, 0});
    auto* a = &area->obj();
    // The companion takes its place from the routine: higher up alone, under the knife level's.
    mm->unlockedknifeimage = ornament(place(g, "unlockedknifeimage", a, centre, {0, -70}, {512, 160}), "banners/knifelevel1");
    mm->unlockedemblemimage = ornament(place(g, "unlockedemblemimage", a, centre, {0, -105}, {512, 160}), "banners/unlock");
    mm->unlockedquarryimage = ornament(place(g, "unlockedquarryimage", a, centre, {0, -560}, {512, 160}), "banners/quarry");
    for (auto* i : {mm->unlockedknifeimage, mm->unlockedemblemimage, mm->unlockedquarryimage}) i->set_enabled(false);
    for (int level = 0; level < 8; ++level)
        mm->unlockedimages.push_back({engine::sprite{"banners/knifelevel" + std::to_string(level + 1)}});
}

}  // namespace

namespace {
// The search screen takes over from the map panel: nothing of the cards is left under it.
void closemapsonsearch(engine::object* maps) {
    auto* c = networkconnection::ins();
    if (c && c->match && c->match->showing()) maps->set_active(false);
}
}  // namespace

void buildmenuscene(engine::game& g) {
    engine::game::scope s(g);
    buildpersistent(g);

    auto* root = g.create("menumanager");
    auto* mm = root->add<menumanager>();
    const auto* reg = register_::ins();
    showcaseparts parts;
    engine::object* backdrop = buildmenubackdrop(g, reg ? reg->currentknife : 0, &parts);
    buildaudiolistener(g, "menu", g.find("menucamera"));

    auto* top = &canvas(g, "menucanvas", nullptr, 0)->obj();
    // The backdrop shows through; the frame only darkens the corners so the UI reads over it.
    auto* vignette = image(fill(g, "background", top), colour::white, "menu/vignette");
    vignette->raycast_target = false;
    buildshowcase(g, mm, top, parts);

    // Profile bar: name on the left, rating badge in the middle, gold on the right, each on a plate.
    auto* bar = place(g, "topbar", top, {0.5f, 1}, {0, 0}, {1920, 140}, {0.5f, 1});
    image(bar, colour::white, "menu/topbar");
    auto* b = &bar->obj();
    ornament(place(g, "nameplate", b, {0, 0.5f}, {24, 6}, {660, 96}, {0, 0.5f}), "menu/nameplate");
    mm->playernametext = label(place(g, "playernametext", b, {0, 0.5f}, {184, 6}, {490, 70}, {0, 0.5f}), "",
                               46, colour::cream, ui::text_anchor::middle_left);
    // The emblem worn, beside the name; a press opens the emblem panel.
    auto* worn = place(g, "currentemblem", b, {0, 0.5f}, {40, 6}, {96, 96}, {0, 0.5f});
    screenplacement::keepreadable(worn, 96);
    auto* wornimage = image(worn, colour::white, "emblems/emblem00");
    auto* wornbutton = worn->obj().add<ui::button>();
    wornbutton->pressed_sprite = engine::sprite{"emblems/emblem00"};
    ornament(place(g, "ratingplate", b, centre, {0, 6}, {320, 96}), "menu/ratingplate");
    mm->ratingimage = image(place(g, "ratingimage", b, centre, {-90, 6}, {104, 104}), colour::white);
    mm->ratingtext = label(place(g, "ratingtext", b, centre, {40, 6}, {200, 70}), "", 48, colour::cream);
    ornament(place(g, "goldplate", b, {1, 0.5f}, {-24, 6}, {380, 96}, {1, 0.5f}), "menu/goldplate");
    ornament(place(g, "goldicon", b, {1, 0.5f}, {-330, 6}, {80, 80}), "ui/coin");
    mm->goldtext = label(place(g, "goldtext", b, {1, 0.5f}, {-60, 6}, {220, 70}, {1, 0.5f}), "", 48,
                         colour::gold, ui::text_anchor::middle_right);

    // The update sign under the gold: a newer version is in the store.
    auto* update = button(g, "updatesign", top, {1, 1}, {-190, -200}, {330, 96}, "UPDATE!", "menu/buttonteal", 40);
    update->on_click.add([mm] { mm->gotogamepage(); });
    mm->updatesign = &update->obj();
    update->obj().set_active(false);

    // The settings and the emblems, at the lower left.
    // The column grows from the corner as one, so its buttons stay apart when a small window enlarges them.
    auto* column = place(g, "sidecolumn", top, {0, 0}, {0, 0}, {260, 370}, {0, 0});
    screenplacement::keepreadable(column, 96);
    auto* side = &column->obj();
    auto* settingsbutton = button(g, "settingsbutton", side, {0, 0}, {130, 80}, {200, 96}, "SETTINGS", "menu/button", 34);
    auto* emblemsbutton = button(g, "emblemsbutton", side, {0, 0}, {130, 196}, {200, 96}, "EMBLEMS", "menu/button", 34);
    // Under the panels and the cover, which veil it as they veil the other buttons.
    buildrankingbutton(g, side, mm);

    // Recording switch and the recording service's own view.
    auto* corner = place(g, "recordcorner", top, {1, 0}, {0, 0}, {520, 260}, {1, 0});
    screenplacement::keepreadable(corner, 96);
    auto* rec = button(g, "recordbutton", &corner->obj(), {1, 0}, {-150, 80}, {220, 96}, "REC", "menu/button", 38);
    auto* ru = rec->obj().add<recordui>();
    auto* dot = place(g, "recordonimage", &rec->obj(), {0, 0.5f}, {36, 4}, {36, 36});
    image(dot, colour::white, "menu/recorddot");
    dot->obj().get<ui::image>()->raycast_target = false;
    ru->recordonimage = &dot->obj();
    rec->on_click.add([ru] { ru->recordbuttonpressed(); });
    auto* view = button(g, "everyplaybutton", &corner->obj(), {1, 0}, {-390, 80}, {220, 96}, "VIDEOS", "menu/button", 38);
    view->on_click.add([ru] { ru->showeveryplay(); });
    // Upright, the play button reaches under it: it stands over REC instead, as EMBLEMS over SETTINGS.
    auto* vp = view->obj().add<screenplacement>();
    vp->landscapeanchor = {1, 0};
    vp->landscapeposition = {-390, 80};
    vp->portraitanchor = {1, 0};
    vp->portraitposition = {-150, 196};
    // What VIDEOS opens, and the offer after a recorded duel (scenes/videospanels).
    mm->videos = buildvideospanels(g);

    // The play button: the biggest thing on the screen, under the turning knife.
    auto* play = button(g, "playbutton", top, {0.5f, 0}, {0, 180}, {560, 200}, "PLAY", "menu/play", 96);
    play->on_click.add([mm] { mm->playcheck(); });
    mm->playbutton = &play->obj();

    auto* alert = place(g, "youdontownthisknifeimage", top, centre, {0, -170}, {960, 110});
    mm->youdontownthisknifeimage = image(alert, {1, 1, 1, 0}, "menu/alert");
    mm->youdontownthisknifeimage->set_enabled(false);
    auto* words = label(fill(g, "alerttext", &alert->obj()), "YOU DON'T OWN THIS KNIFE", 48, colour::warning);
    words->set_enabled(false);

    // The chests' panels sit under the map panel and the cover.
    buildchests(g, *mm, top, backdrop);
    // The chests' panels grow with the controls under them, so a small window that enlarges the
    // buttons keeps the panels clear of them: the free chest's with the left column, the combat
    // chest's with REC and VIDEOS (upright, it stands higher on the same side).
    if (auto* fp = top->find_child("freechestpanel")) fp->set_parent(side, false);
    if (auto* cp = top->find_child("combatchestpanel")) {
        cp->set_parent(&corner->obj(), false);
        if (auto* cpp = cp->get<screenplacement>()) {
            cpp->portraitanchor = {1, 0};
            cpp->portraitposition = {-290, 560};
        }
    }

    // Map panel: two cards over the veiled backdrop.
    auto* maps = fill(g, "mapmenuobject", top);
    image(maps, colour::white, "menu/veil");
    auto* mo = &maps->obj();
    auto* mp = mo->add<mapmenu>();
    // The title, the cards and the close button stand together in one group at the middle, clear of
    // the top bar at every shape; a small window enlarges the group to keep its close button pressable.
    auto* chooser = place(g, "mapchooser", mo, centre, {0, 0}, {1560, 720});
    screenplacement::keepreadable(chooser, 110);
    auto* mc = &chooser->obj();
    label(place(g, "mapmenutitle", mc, centre, {0, 270}, {1000, 100}), "CHOOSE A MAP", 72, colour::gold);
    auto* map1 = place(g, "map1button", mc, centre, {-330, 0}, {600, 364});
    image(map1, colour::white, "menu/mapcard1");
    auto* m1 = map1->obj().add<ui::button>();
    m1->normal_sprite = engine::sprite{"menu/mapcard1"};
    m1->pressed_sprite = engine::sprite{"menu/mapcard1pressed"};
    auto* c1 = fill(g, "caption", &map1->obj());
    c1->anchor_max = {1, 0.19f};
    label(c1, "FIRST MAP", 50);
    m1->on_click.add([mm, mo] {
        mm->play(1);
        closemapsonsearch(mo);
    });
    auto* map2 = place(g, "map2button", mc, centre, {330, 0}, {600, 364});
    image(map2, colour::white, "menu/mapcard2");
    auto* m2 = map2->obj().add<ui::button>();
    m2->normal_sprite = engine::sprite{"menu/mapcard2"};
    m2->pressed_sprite = engine::sprite{"menu/mapcard2pressed"};
    auto* c2 = fill(g, "caption", &map2->obj());
    c2->anchor_max = {1, 0.19f};
    label(c2, "QUARRY", 50);
    m2->on_click.add([mm, mo] {
        mm->play(2);
        closemapsonsearch(mo);
    });
    // The quarry's entry fee under its card.
    auto* fee = place(g, "quarryfee", mc, centre, {330, -232}, {320, 70});
    ornament(fee, "menu/goldplate");
    ornament(place(g, "quarryfeecoin", &fee->obj(), {0, 0.5f}, {50, 0}, {56, 56}), "ui/coin");
    label(place(g, "quarryfeetext", &fee->obj(), centre, {30, 0}, {240, 60}), "25 GOLD", 40, colour::gold);
    // A sibling drawn over the quarry button, so that it also catches the press.
    auto* lock = place(g, "quarrylock", mc, centre, {330, 0}, {600, 364});
    image(lock, colour::white, "menu/lockshade");
    label(place(g, "quarrylocktext", &lock->obj(), centre, {0, -70}, {560, 70}), "RATING 100", 52, colour::gold);
    ornament(place(g, "quarrylockicon", &lock->obj(), centre, {0, 40}, {140, 140}), "ui/lock");
    mp->quarrylock = &lock->obj();
    auto* close = button(g, "closemapmenu", mc, centre, {700, 270}, {120, 110}, "X", "menu/buttonred", 56);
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

    buildemblempanel(g, mm, top);
    mm->menuemblem->currentemblem = wornimage;
    auto* emblemobject = mm->emblemmenuobject;
    wornbutton->on_click.add([emblemobject] { emblemobject->set_active(true); });
    emblemsbutton->on_click.add([emblemobject] { emblemobject->set_active(true); });
    auto* signin = buildsettings(g, mm, top);
    auto* settingsobject = mm->settingsmenuobject;
    settingsbutton->on_click.add([settingsobject] { settingsobject->set_active(true); });
    buildquestions(g, mm, top);
    buildbanners(g, mm, top);
    buildaccountpanels(g, mm);
    // The settings' sign-in is the social button whose state follows the login; the invitation on
    // the friends' ranking hides with its panel.
    mm->facebookbutton = signin;
}

void register_menu_scene(engine::game& g) {
    g.register_scene(0, [](engine::game& gg) { buildmenuscene(gg); });
}

}  // namespace torvane
