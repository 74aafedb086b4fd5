/*
 * Builds the two menu chests and their screens once, then hands a chestmanager the parts that
 * change while the menu runs. buildchests creates that manager first and links it to the menu,
 * because the pointers and click handlers set up afterwards need it. It calls buildstage and
 * buildopening once per chest, copies the pointers they return into the manager's fields, and lays
 * out the main screen panels and the advert cover itself. Parts meant for a later moment are
 * switched off as they are built, so the menu starts in its waiting state. Clicks go straight to
 * the manager's methods.
 */
#include "scenes/chestscene.h"

#include <string>

#include "menu/adsmanager.h"
#include "menu/chestmanager.h"
#include "menu/menumanager.h"
#include "render/components.h"
#include "scenes/models/chestmodel.h"
#include "scenes/palette.h"
#include "scenes/screenplacement.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec3;
using engine::vec4;

namespace {

constexpr vec2 centre{0.5f, 0.5f};

// Both anchors sit on one point, so `size` is the element's real size and `at` its offset from
// that point of the parent. With a centred pivot, the purse at -230 from the right edge and 380
// wide ends 40 units short of that edge.
ui::rect_transform* place(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor,
                          vec2 at, vec2 size) {
    auto* r = g.create(name, parent)->add<ui::rect_transform>();
    r->anchor_min = r->anchor_max = anchor;
    r->anchored_position = at;
    r->size_delta = size;
    return r;
}

// Unlike place, this follows the parent's size. Callers may still move one anchor afterwards, as
// button does to leave a strip free at the bottom.
ui::rect_transform* fill(engine::game& g, const std::string& name, engine::object* parent) {
    auto* r = g.create(name, parent)->add<ui::rect_transform>();
    r->stretch();
    return r;
}

// Images let clicks through unless `catches` is set, so plates and icons laid over a button do not
// take its clicks.
ui::image* image(ui::rect_transform* r, const char* sprite, vec4 colour = palette::white,
                 bool catches = false) {
    auto* i = r->obj().add<ui::image>();
    i->sprite = engine::sprite{sprite};
    i->color = colour;
    i->raycast_target = catches;
    return i;
}

ui::text* label(ui::rect_transform* r, const std::string& words, float size, vec4 colour = palette::cream) {
    auto* t = r->obj().add<ui::text>();
    t->value = words;
    t->font_size = size;
    t->alignment = ui::text_anchor::middle_center;
    t->color = colour;
    t->bold = true;
    return t;
}

// `look` names a pair of sprites: "menu/buttonteal" also needs "menu/buttontealpressed" to exist.
// The caller adds the click handler.
ui::button* button(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 at,
                   vec2 size, const std::string& caption, const std::string& look) {
    auto* r = place(g, name, parent, anchor, at, size);
    // This image has to catch the pointer, since it is the button's clickable area.
    image(r, look.c_str(), palette::white, true);
    auto* b = r->obj().add<ui::button>();
    b->normal_sprite = engine::sprite{look};
    b->pressed_sprite = engine::sprite{look + "pressed"};
    auto* cap = fill(g, "caption", &r->obj());
    // The caption leaves out the lowest 12% of the button, which moves its middle up by 6% of the
    // height, about 5 units on a button 84 high.
    cap->anchor_min = {0, 0.12f};
    // The font follows the height: 84 gives 33.6 and 130 gives 52. The width is not considered, so
    // a long caption needs a wider button.
    label(cap, caption, size.y * 0.4f);
    return b;
}

// A root object of its own, without a parent. A higher `order` draws over a lower one: the advert
// cover at 20 lies above the opening screens at 5.
ui::canvas* canvas(engine::game& g, const char* name, int order) {
    auto* o = g.create(name);
    o->add<ui::rect_transform>();
    auto* c = o->add<ui::canvas>();
    c->sort_order = order;
    return c;
}

// Makes an effect that starts switched off. Its object is what the manager keeps, so activating
// that object is what shows the effect.
engine::particle_system* effect(engine::game& g, const std::string& name, engine::object* parent, vec3 at,
                                const engine::particle_look& look) {
    auto* p = engine::add_particle_loop(g, name, parent, at, look);
    p->obj().set_active(false);
    return p;
}

// One chest in the clearing with everything its opening needs.
struct cheststage {
    // Pointers into the scene, handed on to the manager field by field. `visible` and `invisible`
    // are two copies of the chest on the same spot, so one at a time should be active.
    engine::object *visible, *invisible, *line, *flame, *light, *camera;
};

// `at` is where the chest stands and `yaw` the way it faces. The particle positions include `at`
// while the camera's is local to the rig, so changing `at` moves the whole stage together.
cheststage buildstage(engine::game& g, engine::object* world, const std::string& prefix, bool combat, vec3 at,
                      float yaw) {
    cheststage s{};
    const vec4 glow = combat ? vec4{1.0f, 0.45f, 0.3f, 0.9f} : vec4{1.0f, 0.85f, 0.4f, 0.9f};
    // The rig faces the chest's front: its -z points out of the lid's hasp, so the opening camera,
    // placed on the rig's -z side, looks straight at the chest.
    auto* rig = g.create(prefix + "chestrig", world);
    rig->set_position(at);
    // The half turn here and the one on each chest cancel out. For yaw 200 the rig stands at 380
    // and the chest at 560, which is 200 again.
    rig->set_euler_angles({0, yaw + 180, 0});

    // This copy stays active while the other is switched off below, so it is the one on show when
    // the menu starts.
    s.invisible = buildchest(g, prefix + "invisiblechest", combat, rig);
    s.invisible->set_local_euler_angles({0, 180, 0});
    s.visible = buildchest(g, prefix + "visiblechest", combat, rig);
    s.visible->set_local_euler_angles({0, 180, 0});
    // The ready chest shimmers where it stands.
    engine::add_particle_loop(g, prefix + "readyglints", s.visible, at + vec3{0, 0.5f, 0},
                              {.rate = 9,
                               .start_speed = 0.3f,
                               .gravity = -0.25f,
                               .spread_degrees = 60,
                               .start_lifetime = 1.6f,
                               .start_size = 0.05f,
                               .end_size_factor = 0.2f,
                               .start_color = glow,
                               .end_color = {glow.r, glow.g * 0.6f, 0.2f, 0},
                               .max_particles = 24});
    s.visible->set_active(false);

    // The particle limit has to stay above rate times lifetime or the stream would thin out: 40 a
    // second for 1.1 seconds is 44 alive, under the limit of 60. The flame has about 20 of 40.
    s.line = &effect(g, prefix + "lineparticle", rig, at + vec3{0, 0.05f, 0},
                     {.rate = 40,
                      .start_speed = 0.9f,
                      .gravity = -0.6f,
                      .spread_degrees = 8,
                      .start_lifetime = 1.1f,
                      .start_size = 0.035f,
                      .end_size_factor = 0.4f,
                      .start_color = glow,
                      .end_color = {glow.r, glow.g, glow.b, 0},
                      .max_particles = 60})
                  ->obj();
    s.flame = &effect(g, prefix + "flameparticle", rig, at + vec3{0, 0.45f, 0},
                      {.rate = 34,
                       .start_speed = 0.7f,
                       .gravity = -1.2f,
                       .spread_degrees = 35,
                       .start_lifetime = 0.6f,
                       .start_size = 0.18f,
                       .end_size_factor = 0.2f,
                       .start_color = {1, 0.8f, 0.35f, 1},
                       .end_color = {1, 0.3f, 0.08f, 0},
                       .max_particles = 40})
                   ->obj();
    // With a rate of 0 there is no steady stream; the particles come from the burst set below.
    auto* burst = effect(g, prefix + "chestlight", rig, at + vec3{0, 0.55f, 0},
                         {.rate = 0,
                          .start_speed = 2.2f,
                          .gravity = 0.6f,
                          .spread_degrees = 70,
                          .start_lifetime = 0.9f,
                          .start_size = 0.12f,
                          .end_size_factor = 0.1f,
                          .start_color = {1, 0.95f, 0.7f, 1},
                          .end_color = glow,
                          .max_particles = 90});
    // One burst instead of a repeating one. Its 80 particles must fit under max_particles, which
    // is 90 here.
    burst->looping = false;
    burst->burst_count = 80;
    s.light = &burst->obj();

    s.camera = g.create(prefix + "camera", rig);
    s.camera->set_local_position({0, 0.737f, -2.699653f});
    // Tilted down a little, so the opened chest sits high and the gold shows under it.
    s.camera->set_local_rotation(engine::look_rotation({0, -0.6f, 2.7f}));
    auto* c = s.camera->add<engine::camera>();
    c->field_of_view = 50;
    c->far_clip = 160;
    c->clear = engine::clear_mode::sky;
    c->depth = 1;  // over the menu's own view while it is shown
    // Left off so that the menu's own view stays in place until an opening begins.
    s.camera->set_active(false);
    return s;
}

// The opening screen of one chest: title, the purse, the value won and the OK button.
struct openingscreen {
    engine::object* menu;
    ui::text *valuetext, *goldtext;
    // Kept as objects beside their text and button so the manager can show them separately from
    // the screen.
    engine::object *okobject, *valueobject;
    ui::button* ok;
};

// Both chests use this layout. Anything only one of them needs, such as the video button, is added
// by buildchests to the returned `menu`.
openingscreen buildopening(engine::game& g, const char* name, const std::string& title, int order) {
    openingscreen o{};
    auto* top = &canvas(g, name, order)->obj();
    o.menu = top;
    // Only the corners darken: the opening view is the picture.
    image(fill(g, "vignette", top), "menu/vignette");
    label(place(g, "title", top, {0.5f, 1}, {0, -90}, {1200, 110}), title, 84, palette::gold);

    auto* purse = place(g, "purse", top, {1, 1}, {-230, -80}, {380, 96});
    image(purse, "menu/goldplate");
    image(place(g, "coin", &purse->obj(), {0, 0.5f}, {60, 0}, {72, 72}), "ui/coin");
    o.goldtext =
        label(place(g, "goldtext", &purse->obj(), centre, {30, 0}, {240, 70}), "0", 48, palette::gold);

    auto* value = place(g, "valueobject", top, {0.5f, 0}, {0, 140}, {560, 150});
    image(value, "menu/goldplate");
    image(place(g, "coin", &value->obj(), {0, 0.5f}, {90, 0}, {110, 110}), "ui/coin");
    o.valuetext =
        label(place(g, "valuetext", &value->obj(), centre, {50, 0}, {380, 130}), "0", 96, palette::gold);
    o.valueobject = &value->obj();
    // Off in its own right, not just through the screen, so activating the screen shows the title
    // and purse but not yet the value. The OK button below is handled the same way.
    value->obj().set_active(false);

    o.ok = button(g, "okbutton", top, {1, 0}, {-250, 120}, {360, 130}, "OK", "menu/buttonteal");
    o.okobject = &o.ok->obj();
    o.okobject->set_active(false);
    top->set_active(false);
    return o;
}

}  // namespace

// Call once per menu scene, with `mainmenu` and `world` already built, since the panels and stages
// become their children. The returned manager is also stored in `mm`.
chestmanager* buildchests(engine::game& g, menumanager& mm, engine::object* mainmenu, engine::object* world) {
    engine::game::scope sc(g);
    auto* cm = g.create("chestmanager")->add<chestmanager>();
    mm.chestmanager = cm;
    cm->mainmenu = mainmenu;

    // ---- in the clearing: the free chest by the duellist, the combat chest across the stump ----
    auto free = buildstage(g, world, "free", false, {-1.05f, 0, -0.1f}, 200);
    // Every pointer of the stage has to be copied, as the struct is gone when this function
    // returns.
    cm->freevisiblechest = free.visible;
    cm->freeinvisiblechest = free.invisible;
    cm->freelineparticle = free.line;
    cm->freeflameparticle = free.flame;
    cm->freechestlight = free.light;
    cm->freecamera = free.camera;
    auto combat = buildstage(g, world, "combat", true, {1.45f, 0, -0.5f}, 155);
    cm->combatvisiblechest = combat.visible;
    cm->combatinvisiblechest = combat.invisible;
    cm->combatlineparticle = combat.line;
    cm->combatflameparticle = combat.flame;
    cm->combatchestlight = combat.light;
    cm->combatcamera = combat.camera;

    // ---- the chest panels of the main screen, clear of the play button, the settings buttons and
    // the knife's stat pages. The free chest stands over the SETTINGS, EMBLEMS and RANKING column:
    // beside the play button it would run into it once the screen is narrower than 16:9. The combat
    // chest sits low on the right under the stat pages while the screen is wide; upright, the stat
    // pages fill the right, so it goes over the free chest. ----
    const vec2 panel{400, 160};
    auto* fp = place(g, "freechestpanel", mainmenu, {0, 0}, {230, 470}, panel);
    // A little of the clearing shows through the plates.
    image(fp, "menu/connectingpanel", {1, 1, 1, 0.8f});
    image(place(g, "freechesticon", &fp->obj(), {0, 1}, {50, -42}, {64, 64}), "ui/freechest");
    label(place(g, "freechesttitle", &fp->obj(), {0.5f, 1}, {30, -42}, {320, 50}), "FREE CHEST", 32);
    // The countdown and the collect button below take up the same place in the panel, so showing
    // one means hiding the other.
    cm->freetimer = label(place(g, "freetimer", &fp->obj(), {0.5f, 0}, {0, 50}, {380, 70}),
                          chestmanager::waitingtext, 60, palette::gold);
    auto* fc = button(g, "freecollectbutton", &fp->obj(), {0.5f, 0}, {0, 52}, {300, 84}, "COLLECT",
                      "menu/buttonteal");
    // The handler keeps a plain pointer to the manager, which therefore has to live as long as the
    // button. The same holds for the other handlers here.
    fc->on_click.add([cm] { cm->freeopenchest(); });
    cm->freecollectbutton = &fc->obj();
    cm->freecollectbutton->set_active(false);

    auto* cp = place(g, "combatchestpanel", mainmenu, {1, 0}, {-290, 208}, panel);
    auto* cpp = cp->obj().add<screenplacement>();
    // These landscape values repeat the ones given to place above; change both together.
    cpp->landscapeanchor = {1, 0};
    cpp->landscapeposition = {-290, 208};
    cpp->portraitanchor = {0, 0};
    // Same x as the free chest panel and 180 higher. With panels 160 high, that one covers 390 to
    // 550 and this one 570 to 730, leaving a gap of 20.
    cpp->portraitposition = {230, 650};
    image(cp, "menu/connectingpanel", {1, 1, 1, 0.8f});
    image(place(g, "combatchesticon", &cp->obj(), {0, 1}, {50, -42}, {64, 64}), "ui/combatchest");
    label(place(g, "combatchesttitle", &cp->obj(), {0.5f, 1}, {30, -42}, {320, 50}), "COMBAT CHEST", 32);
    auto* bar = place(g, "combatprogress", &cp->obj(), {0.5f, 0}, {0, 72}, {350, 38});
    cm->combatprogressbackground = image(fill(g, "combatprogressbackground", &bar->obj()), "ui/fillframe");
    // The index goes straight into combatprogress, so that array needs at least five slots, and
    // the "0/5" below has to agree with the count.
    for (int k = 0; k < 5; ++k) {
        auto* mark = place(g, "combatprogress" + std::to_string(k), &bar->obj(), {0, 0.5f},
                           {39 + 68 * float(k), 0}, {52, 30});
        cm->combatprogress[static_cast<size_t>(k)] = image(mark, "ui/healthpip", palette::gold);
        // This hides the picture alone; the mark's object stays active, so a win needs just the
        // image enabled again.
        cm->combatprogress[static_cast<size_t>(k)]->set_enabled(false);
    }
    cm->combatwins =
        label(place(g, "combatwins", &bar->obj(), {0.5f, 0}, {0, -28}, {350, 40}), "0/5 Wins", 30);
    // The win bar, the countdown with this heading and the collect button share the lower part of
    // the panel. The bar and button start hidden, which leaves the countdown showing.
    cm->chesttimeravailabletext = label(
        place(g, "chesttimeravailabletext", &cp->obj(), {0.5f, 0}, {0, 82}, {380, 36}), "NEXT CHEST IN", 28);
    cm->chesttimer = label(place(g, "chesttimer", &cp->obj(), {0.5f, 0}, {0, 38}, {380, 56}),
                           chestmanager::waitingtext, 50, palette::gold);
    auto* cc = button(g, "combatcollectbutton", &cp->obj(), {0.5f, 0}, {0, 52}, {300, 84}, "COLLECT",
                      "menu/buttonteal");
    cc->on_click.add([cm] { cm->combatopenchest(); });
    cm->combatcollectbutton = &cc->obj();
    cm->combatcollectbutton->set_active(false);
    bar->obj().set_active(false);

    // ---- the opening screens ----
    auto fo = buildopening(g, "freemenu", "FREE CHEST", 5);
    cm->freemenu = fo.menu;
    cm->freevaluetext = fo.valuetext;
    cm->freegoldtext = fo.goldtext;
    cm->freeokobject = fo.okobject;
    cm->freevalueobject = fo.valueobject;
    fo.ok->on_click.add([cm] { cm->freeclose(); });

    auto co = buildopening(g, "combatmenu", "COMBAT CHEST", 5);
    cm->combatmenu = co.menu;
    cm->combatvaluetext = co.valuetext;
    cm->combatgoldtext = co.goldtext;
    cm->combatokobject = co.okobject;
    cm->combatvalueobject = co.valueobject;
    co.ok->on_click.add([cm] { cm->combatclose(); });
    auto* video =
        button(g, "combatwatchvideobutton", co.menu, {0, 0}, {330, 120}, {560, 130}, "", "menu/button");
    auto* offer = fill(g, "offer", &video->obj());
    // The same 12% strip as in a normal caption, so the row lines up with the other buttons'
    // words. The row runs from -240 to 270 around the middle, inside the button's 280 to either
    // side.
    offer->anchor_min = {0, 0.12f};
    label(place(g, "offertext", &offer->obj(), centre, {-70, 0}, {340, 80}), "WATCH VIDEO", 46);
    image(place(g, "offercoin", &offer->obj(), centre, {140, 0}, {56, 56}), "ui/coin");
    cm->combatchestamount = label(place(g, "combatchestamount", &offer->obj(), centre, {215, 0}, {110, 80}),
                                  "0", 46, palette::gold);
    video->on_click.add([cm] { cm->combatchestvideopressed(); });
    cm->combatwatchvideobutton = &video->obj();
    cm->combatwatchvideobutton->set_active(false);

    // ---- the cover while an advert loads ----
    auto* cover = &canvas(g, "freevideoloadingpanel", 20)->obj();
    // The veil catches the pointer across the whole screen, so nothing beneath can be pressed
    // while the cover is up.
    image(fill(g, "veil", cover), "menu/veil", palette::white, true);
    image(place(g, "loadingpanel", cover, centre, {0, 0}, {900, 260}), "menu/connectingpanel");
    auto* spinner = place(g, "loadingspinner", cover, centre, {-300, 0}, {130, 130});
    image(spinner, "menu/searching", palette::gold);
    // A full turn ends where it began, and the linear ease keeps the speed even, so the restart
    // every 1.6 seconds does not show.
    engine::tweens::rotate_local(&spinner->obj(), {0, 0, -360}, 1.6f)
        .set_ease(engine::ease::linear)
        .set_loop_restart(-1);
    label(place(g, "loadingtext", cover, centre, {70, 0}, {600, 120}), "LOADING VIDEO...", 56);
    cover->set_active(false);
    // The cover is handed to the menu manager rather than to the chest manager.
    mm.freevideoloadingpanel = cover;
    return cm;
}

}  // namespace torvane
