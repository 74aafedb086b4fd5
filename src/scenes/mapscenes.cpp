/*
 * Builds a playable duel scene from level data and registers the two maps as scenes 1 and 2. A
 * registered scene loads its level when it is built, then buildduelscene creates the manager first
 * and fills in its pointers to players, wind and elevators as those are made. Blocks and platforms
 * get plain boxes here; the later dressing step finds them by name and replaces their look, so it
 * has to run last among these. Physics, rendering, border behaviour and knife templates are
 * compiled in only when their headers exist.
 */
#include "scenes/mapscenes.h"

#include <cstdio>

#include "duel/elevator.h"
#include "duel/manager.h"
#include "duel/platform.h"
#include "duel/player.h"
#include "duel/positioner.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel/wind.h"
#include "presentation/disconnectedui.h"
#include "presentation/drawui.h"
#include "presentation/loseui.h"
#include "presentation/noconnectionui.h"
#include "presentation/winui.h"
#include "scenes/duellist.h"
#include "scenes/hudlayout.h"
#include "scenes/mapvisuals.h"
#include "scenes/replayscene.h"
#include "scenes/scenesound.h"
#include "services/network/network.h"
#include "services/network/network_view.h"
#include "support/log.h"

#if __has_include("physics/collider.h")
#include "physics/collider.h"
// Defined only when the header is found, so the scene still compiles without physics, with blocks
// that have a position but no collider. The three macros below work the same way.
#define TORVANE_HAS_PHYSICS 1
#endif
#if __has_include("render/components.h") && __has_include("render/primitives.h")
#include "render/components.h"
#include "render/primitives.h"
#define TORVANE_HAS_RENDER 1
#endif
#if __has_include("duel/colliderwall.h")
#include "duel/colliderwall.h"
#define TORVANE_HAS_COLLIDERWALL 1
#endif
#if __has_include("scenes/knifetemplates.h")
#include "scenes/knifetemplates.h"
#define TORVANE_HAS_KNIFETEMPLATES 1
#endif

namespace torvane {

namespace {

// The object takes the block's name, which must be unique because dressmap later looks it up by
// that name. The kind is kept as its tag.
engine::object* buildblock(engine::game& g, const leveldata::block& b, bool visible) {
    engine::object* o = g.create(b.name);
    o->tag = b.kind;
    o->set_position(b.center);
    o->set_euler_angles(b.rotation);
#ifdef TORVANE_HAS_PHYSICS
    // The collider takes half extents while the box mesh below takes the full size: a block of 4 x
    // 1 x 2 gives a collider of 2, 0.5, 1.
    o->add<engine::collider>()->set_box(b.size * 0.5f);
#endif
#ifdef TORVANE_HAS_RENDER
    if (visible) o->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box(b.size, b.color));
#else
    (void)visible;
#endif
    return o;
}

// The timer and result screens are children of the uimanager object, while `startcam` stands on
// its own. The timer starts from the level's match length.
void buildhud(engine::game& g, manager& m, const leveldata& level) {
    engine::object* hud = g.create("uimanager");
    auto* ui = hud->add<uimanager>();
    auto* t = g.create("timer", hud)->add<timer>();
    t->time = level.matchlength;
    ui->timer = t;
    ui->winscreen = g.create("winscreen", hud)->add<winui>();
    ui->losescreen = g.create("losescreen", hud)->add<loseui>();
    ui->drawscreen = g.create("drawscreen", hud)->add<drawui>();
    ui->disconnectedscreen = g.create("disconnectedscreen", hud)->add<disconnectedui>();
    ui->noconnectionscreen = g.create("noconnectionscreen", hud)->add<noconnectionui>();
    ui->startcam = g.create("startcam");
    (void)m;
}

void buildelevators(engine::game& g, manager& m, const leveldata& level) {
    engine::object* holder = g.create("elevator");
    auto* e = holder->add<elevator>();
    // The HUD's two step controls; the controller hides the one that would step off the platform.
    e->movebuttons = {g.create("moveleftbutton", holder), g.create("moverightbutton", holder)};
    // Each side gets an entry, even one without a platform, so an index in `elevators` equals the
    // side's number. Such an entry has its buttons but no positions or platform set.
    for (size_t s = 0; s < level.sides.size(); ++s) {
        const auto& side = level.sides[s];
        elevator::elevatordata d;
        std::string n = std::to_string(s);
        d.elevatorbuttons = {g.create("elevatordownbutton" + n, holder),
                             g.create("elevatorupbutton" + n, holder)};
        d.elevatorbuttons[0]->set_active(false);
        d.elevatorbuttons[1]->set_active(false);
        if (side.elevator) {
            // Index 0 is the upper stop and index 1 the lower. The platform is placed at the upper
            // one, so it starts at position 0.
            d.positions = {side.elevator->upper, side.elevator->lower};
            engine::object* p = g.create("platform" + n);
            p->set_position(side.elevator->upper);
            // Fixed ids let each client attach the same view to the same platform: side 0 gets 4,
            // side 1 gets 5. The choice covers two sides only.
            p->add<services::network_view>()->set_view_id(s == 0 ? duelviews::platform0
                                                                 : duelviews::platform1);
            d.elevator = p->add<platform>();
            p->add<positioner>();
#ifdef TORVANE_HAS_PHYSICS
            p->add<engine::collider>()->set_box(side.elevator->size * 0.5f);
#endif
#ifdef TORVANE_HAS_RENDER
            p->add<engine::mesh_renderer>()->set_mesh(
                engine::primitives::box(side.elevator->size, {0.45f, 0.4f, 0.3f, 1}));
#endif
        }
        // The entry is stored by copy, so it must be completely filled before this line.
        e->elevators.push_back(d);
    }
    m.elevator = e;
}

}  // namespace

// Needs a level with two sides, as parselevel guarantees; hand-made data must meet the same rule.
void buildduelscene(engine::game& g, const leveldata& level) {
    // A map loaded first (a test, a screenshot) still sounds as one reached from the menu.
    buildsoundmanager(g);
    engine::object* mo = g.create("manager");
    mo->add<services::network_view>()->set_view_id(duelviews::manager);
    auto* m = mo->add<manager>();

    for (auto& b : level.geometry) buildblock(g, b, true);
    for (auto& b : level.borders) {
        // Borders are built without a mesh, so they stay unseen but keep a collider.
        engine::object* o = buildblock(g, b, false);
#ifdef TORVANE_HAS_PHYSICS
        // The collider is there to fetch because buildblock adds it under the same macro. As a
        // trigger it reports contact instead of blocking movement.
        o->get<engine::collider>()->set_trigger(true);
#endif
#ifdef TORVANE_HAS_COLLIDERWALL
        o->add<colliderwall>();
#endif
    }

    // Order matters: player 0 takes side 0 and player 1 takes side 1, and their view ids follow
    // the same numbering.
    m->players = {buildduellist(g, "player0", level.sides[0], duelviews::player0)->get<player>(),
                  buildduellist(g, "player1", level.sides[1], duelviews::player1)->get<player>()};

    if (level.wind) {
        engine::object* w = g.create("wind");
        auto* wc = w->add<wind>();
        wc->winddirection = level.wind->winddirection;
        wc->windmultiplier = level.wind->windmultiplier;
        wc->windpoint = g.create("windpoint", w);
        // The wind starts both inactive and at zero scale, so both have to be changed before it
        // can be seen. On a map without wind the manager's pointer is not set here.
        w->set_local_scale({0, 0, 0});
        w->set_active(false);
        m->wind = wc;
    }
    bool elevators = false;
    for (auto& s : level.sides) elevators = elevators || s.elevator.has_value();
    // One side with an elevator is enough to build the controller for both. This must precede
    // dressmap, which looks for "platform0" and "platform1" to hide their boxes and attach the
    // detailed model.
    if (elevators) buildelevators(g, *m, level);
    buildhud(g, *m, level);
    // The kill-cam and picture replays of the deciding throw (scenes/replayscene).
    buildreplays(g, *m);
    // The HUD's drawn widgets, controls and result panels (scenes/hudlayout).
    buildhudlayout(g, *m);
    // What the map looks like: models, scenery, sun, sky and fog (scenes/mapvisuals).
    dressmap(g, level);
    // The ears are on each duellist's look camera, the own one switched on (scenes/duellistview).
    buildaudiolistener(g, "duel", nullptr);

#ifdef TORVANE_HAS_KNIFETEMPLATES
    // A game without a network service skips this and still gets its scene.
    if (auto* n = g.service<services::network>()) registerknifetemplates(*n);
#endif
}

void register_duel_scenes(engine::game& g) {
    for (auto [index, file] : {std::pair{1, "map1.json"}, std::pair{2, "map2.json"}}) {
        // The lambda runs long after this loop, so it captures its own string; a structured
        // binding could not be captured directly before C++20.
        std::string f = file;
        g.register_scene(index, [f](engine::game& gg) {
            std::string error;
            // The level comes from loadlevel's cache, so building the scene again does not read
            // the file twice. On failure the reason goes to stderr and the log, and the scene is
            // left without any duel objects.
            const leveldata* level = loadlevel(f, error);
            if (!level) {
                std::fprintf(stderr, "duel scene: %s\n", error.c_str());
                log::post("Game; " + error);
                return;
            }
            buildduelscene(gg, *level);
        });
    }
}

}  // namespace torvane
