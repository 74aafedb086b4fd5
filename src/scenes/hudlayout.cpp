#include "scenes/hudlayout.h"
#include "scenes/hudwidgets.h"
#include "scenes/palette.h"

#include <memory>

#include "data/register_.h"
#include "duel/elevator.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/rotatepanel.h"
#include "duel/timer.h"
#include "duel/uimanager.h"
#include "duel/wind.h"
#include "presentation/controlscard.h"
#include "presentation/disconnectedui.h"
#include "presentation/drawui.h"
#include "presentation/loseui.h"
#include "presentation/menuhealthui.h"
#include "presentation/noconnectionui.h"
#include "presentation/pingui.h"
#include "presentation/replaymanager.h"
#include "presentation/replayplayer.h"
#include "presentation/replayregister.h"
#include "presentation/winui.h"
#include "render/components.h"
#include "render/resources.h"
#include "ui/controls.h"
#include "ui/elements.h"

namespace torvane {

namespace ui = engine::ui;
using engine::vec2;
using engine::vec4;

namespace {

namespace colour = palette;
using hudwidgets::button;
using hudwidgets::fillbar;
using hudwidgets::fullscreen;
using hudwidgets::image;
using hudwidgets::label;
using hudwidgets::node;

// Scales the colour channels and leaves alpha alone, so a translucent colour stays as translucent.
// With f = 0.7 a channel of 0.5 becomes 0.35. Nothing is clamped, so f should stay at or below 1.
vec4 shade(vec4 c, float f) {
    return {c.r * f, c.g * f, c.b * f, c.a};
}

// A flat slab with a lighter band on top and a darker lip below, like the sprites' facets.
engine::object* slab(engine::game& g, const std::string& name, engine::object* parent, vec2 anchor, vec2 pivot,
                     vec2 pos, vec2 size, vec4 c) {
    // The band and lip are sized from the slab, so the look holds at other sizes. For the 1060 x
    // 190 banner the band is 57 high and starts 11.4 below the top edge, and the lip is 22.8 high.
    engine::object* o = node(g, name, parent, anchor, pivot, pos, size);
    image(o, "", c);
    engine::object* top = node(g, "band", o, {0.5f, 1}, {0.5f, 1}, {0, -size.y * 0.06f}, {size.x * 0.96f, size.y * 0.3f});
    // The added 0.05 lightens even a channel at zero, which scaling alone would not. A channel of
    // 0.5 becomes 0.64, while 0.9 would give 1.112 and is held at 1.
    image(top, "", {std::min(1.f, c.r * 1.18f + 0.05f), std::min(1.f, c.g * 1.18f + 0.05f),
                    std::min(1.f, c.b * 1.18f + 0.05f), c.a});
    engine::object* lip = node(g, "lip", o, {0.5f, 0}, {0.5f, 0}, {0, 0}, {size.x, size.y * 0.12f});
    image(lip, "", shade(c, 0.7f));
    return o;
}

// One health row: three slots, each an empty pip under the live one that the duel fades.
void healthrow(engine::game& g, uimanager& u, size_t row, engine::object* plate, bool rightside) {
    // Slot centres lie 70, 166 and 262 from the plate's outer edge. On the right side both the
    // anchor and the sign flip, so index 0 is the outermost pip on either plate.
    for (size_t i = 0; i < 3; ++i) {
        float x = 70.f + 96.f * static_cast<float>(i);
        vec2 anchor{rightside ? 1.f : 0.f, 0};
        vec2 pos{rightside ? -x : x, 58};
        engine::object* slot = node(g, "healthslot" + std::to_string(i), plate, anchor, {0.5f, 0.5f}, pos, {84, 84});
        image(slot, "ui/healthpipempty");
        engine::object* pip = node(g, "healthcircle" + std::to_string(i), slot, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0},
                                   {84, 84});
        // `row` picks the entry in `healthuis`: 0 is this client's duellist and 1 the opponent, as
        // `nameplate` passes it.
        u.bind(u.healthuis[row].healthcircles[i], image(pip, "ui/healthpip"), true);
    }
}

// Builds either top corner plate from one set of numbers by mirroring anchor, pivot and x offset.
// The opponent's name label is bound so that it can be filled later; the own name is written here
// once from the register, and stays blank if there is no register. Returns the plate so that the
// hit flash can be hung on it.
engine::object* nameplate(engine::game& g, uimanager& u, engine::object* hud, bool opponent) {
    vec2 anchor{opponent ? 1.f : 0.f, 1};
    engine::object* plate = node(g, opponent ? "opponentplate" : "playerplate", hud, anchor, anchor,
                                 {opponent ? -28.f : 28.f, -24}, {420, 180});
    image(plate, "ui/panel");
    engine::object* n = node(g, "name", plate, {opponent ? 1.f : 0.f, 1}, {opponent ? 1.f : 0.f, 1},
                             {opponent ? -36.f : 36.f, -22}, {350, 56});
    auto align = opponent ? ui::text_anchor::middle_right : ui::text_anchor::middle_left;
    auto* t = label(n, "", 40, colour::cream, align);
    if (opponent) {
        u.bind(u.opponentname, t);
    } else if (auto* r = register_::ins()) {
        t->value = r->name;
    }
    healthrow(g, u, opponent ? 1 : 0, plate, opponent);
    return plate;
}

void clock(engine::game& g, uimanager& u, engine::object* hud) {
    engine::object* c = node(g, "clock", hud, {0.5f, 1}, {0.5f, 1}, {0, -24}, {300, 116});
    u.bind(u.timerbackgroundimage, image(c, "hud/timer"));
    engine::object* t = fullscreen(g, "clocktext", c);
    t->get<ui::rect_transform>()->anchored_position = {0, -4};
    u.bind(u.timertext, label(t, "", 76, colour::cream));
    // The label is created empty, so a timer that is not yet counting down has its present time
    // written here.
    if (u.timer && !u.timer->timedecrease) u.timertext.text = timer::clocktext(u.timer->time);
}

}  // namespace

// The wind of the match under the clock: the magnitude between the wind sign and an arrow that
// points the way the wind blows as this duellist sees it (the duel mirrors it for a negative
// wind). The panel is the wind object itself, hidden at zero scale until the wind arrives.
void windpanel(engine::game& g, uimanager& u, manager& m, engine::object* hud) {
    // A match without a wind object gets no panel. Otherwise the wind's object itself is moved
    // under the HUD, so scaling or hiding that object affects the sign, number and arrow together.
    if (!m.wind) return;
    engine::object* w = &m.wind->obj();
    w->set_parent(hud, false);
    auto* r = w->add<ui::rect_transform>();
    r->anchor_min = r->anchor_max = {0.5f, 1};
    r->pivot = {0.5f, 1};
    r->anchored_position = {0, -156};
    r->size_delta = {260, 84};
    image(w, "", {0.17f, 0.11f, 0.13f, 0.72f});
    engine::object* sign = node(g, "windsign", w, {0, 0.5f}, {0.5f, 0.5f}, {46, 0}, {64, 64});
    image(sign, "ui/wind");
    engine::object* t = node(g, "windtext", w, {0.5f, 0.5f}, {0.5f, 0.5f}, {-4, 2}, {110, 70});
    u.bind(m.wind->windtext, label(t, "", 50, colour::cream));
    // An arrow object the wind already has is dressed up and kept; otherwise one is created.
    // Storing it back in `windpoint` is what lets the duel turn the arrow that is drawn here.
    engine::object* arrow = m.wind->windpoint ? m.wind->windpoint : g.create("windpoint", w);
    auto* ar = arrow->add<ui::rect_transform>();
    ar->anchor_min = ar->anchor_max = {1, 0.5f};
    ar->pivot = {0.5f, 0.5f};
    ar->anchored_position = {-46, 0};
    ar->size_delta = {64, 64};
    image(arrow, "ui/arrow", colour::gold);
    m.wind->windpoint = arrow;
}

namespace {

// Shows the knife camera's picture in a gold frame at the right edge. The picture is stretched to
// the frame and then made 16 smaller each way, so 384 x 384 of the 400 x 400 remains and an 8 wide
// border shows around it.
void knifeview(engine::game& g, uimanager& u, engine::object* hud) {
    engine::object* frame = node(g, "camimage", hud, {1, 0.5f}, {1, 0.5f}, {-28, 60}, {400, 400});
    u.bind(u.camimage, image(frame, "", colour::gold));
    engine::object* pic = fullscreen(g, "knifecamera", frame);
    pic->get<ui::rect_transform>()->size_delta = {-16, -16};
    auto* raw = pic->add<ui::raw_image>();
    raw->raycast_target = false;
    // The `uimanager` and the raw image share this one texture, so what is rendered into
    // `knifecamrender` appears in the frame. It is square like the frame, which keeps the picture
    // undistorted.
    u.knifecamrender = std::make_shared<engine::render_texture>(512, 512);
    raw->set_texture(u.knifecamrender);
    // A centred pivot on the frame's top edge makes the tag straddle it, 22 above and 22 below.
    engine::object* tag = node(g, "knifecameratag", frame, {0.5f, 1}, {0.5f, 0.5f}, {0, 0}, {200, 44});
    image(tag, "", colour::ink);
    label(tag, "KNIFE", 28, colour::gold);
}

// The two step controls with their move cool-down fills, and the elevator controls above them.
void movecontrols(engine::game& g, uimanager& u, manager& m, engine::object* hud) {
    // Index 0 is left and 1 is right throughout, in `moves`, `movementimages` and the elevator's
    // `movebuttons`. The buttons start at x = 36 and 286 and are 230 wide, which leaves a gap of
    // 20. Both `movementimages` entries must already point at an image, as they are dereferenced
    // below.
    std::array<engine::object*, 2> moves{};
    for (size_t i = 0; i < 2; ++i) {
        bool right = i == 1;
        auto* b = button(g, right ? hudnames::moveright : hudnames::moveleft, hud, {0, 0}, {0, 0},
                         {36.f + 250.f * static_cast<float>(i), 36}, {230, 190}, true);
        // `right` is captured by value because it ends with this pass of the loop, long before a
        // press arrives.
        b->on_click.add([&u, right] { u.takecommand(right ? "move right" : "move left"); });
        engine::object* arrow = node(g, "arrow", &b->obj(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 14}, {112, 112});
        // The arrow sprite points right when unturned, so the left control needs half a turn; the
        // ride arrows below use quarter turns for up and down.
        if (!right) arrow->set_local_euler_angles({0, 0, 180});
        image(arrow, "ui/arrow");
        u.bind(*u.movementimages[i],
               fillbar(g, "movetimer", &b->obj(), {0.5f, 0}, {0.5f, 0}, {0, 20}, {190, 30}, colour::gold));
        moves[i] = &b->obj();
    }
    auto* e = m.elevator;
    if (!e) return;
    // The stand-in controls the scene was built with give way to the drawn ones.
    for (auto* o : e->movebuttons)
        if (o) engine::destroy(o);
    // The old objects are destroyed before this assignment, since afterwards nothing here could
    // reach them. The elevator then works on the same two buttons that the HUD shows.
    e->movebuttons = moves;
    // The up and down buttons of each side share one rectangle, so they must not be shown
    // together; they start inactive and are handed to the elevator through `elevatorbuttons`. The
    // rectangle spans x = 36 to 516, the width of both step controls, and starts 20 above their
    // top at 226.
    for (size_t s = 0; s < e->elevators.size(); ++s) {
        auto& d = e->elevators[s];
        for (size_t k = 0; k < 2; ++k) {
            bool up = k == 1;
            if (d.elevatorbuttons[k]) engine::destroy(d.elevatorbuttons[k]);
            // The side index ends the name, for example `elevatorupbutton0`, which keeps the names
            // distinct for lookups.
            std::string n = (up ? hudnames::elevatorup : hudnames::elevatordown) + std::to_string(s);
            auto* b = button(g, n, hud, {0, 0}, {0, 0}, {36, 246}, {480, 120}, false);
            // The side is not passed on: the buttons of either side make the same call, and the
            // elevator controller has to work out what moves.
            b->on_click.add([e, up] {
                if (up)
                    e->moveup();
                else
                    e->movedown();
            });
            engine::object* t = fullscreen(g, "label", &b->obj());
            t->get<ui::rect_transform>()->anchored_position = {30, 6};
            label(t, up ? "RIDE UP" : "RIDE DOWN", 44, colour::cream);
            engine::object* arrow = node(g, "arrow", &b->obj(), {0, 0.5f}, {0.5f, 0.5f}, {70, 6}, {80, 80});
            arrow->set_local_euler_angles({0, 0, up ? 90.f : -90.f});
            image(arrow, "ui/arrow");
            b->obj().set_active(false);
            d.elevatorbuttons[k] = &b->obj();
        }
    }
}

void shootcontrol(engine::game& g, uimanager& u, engine::object* hud) {
    auto* b = button(g, hudnames::shoot, hud, {1, 0}, {1, 0}, {-36, 36}, {360, 210}, false);
    b->on_click.add([&u] { u.takecommand("shoot"); });
    engine::object* icon = node(g, "knifeicon", &b->obj(), {0, 0.5f}, {0.5f, 0.5f}, {76, 12}, {110, 110});
    // This icon is the fallback. It is replaced when the register exists, has data for the current
    // knife and that data names an icon.
    auto* ii = image(icon, "knives/bayonet1");
    if (auto* r = register_::ins())
        if (auto* k = r->currentknifedata(); k && !k->knifeicon.empty()) ii->sprite = k->knifeicon;
    ii->preserve_aspect = true;
    engine::object* t = node(g, "label", &b->obj(), {1, 0.5f}, {1, 0.5f}, {-30, 12}, {210, 90});
    label(t, "THROW", 50, colour::cream, ui::text_anchor::middle_right);
    // The reload bar is a child of the HUD rather than of the button, so it does not follow the
    // button's state. The button's top is at 36 + 210 = 246, and the bar starts 12 above it.
    u.bind(u.shootimage, fillbar(g, "reload", hud, {1, 0}, {1, 0}, {-36, 258}, {360, 34}, colour::orange));
}

// How to play, for the first seconds of the match: bottom centre, between the step and throw
// controls, letting every press through to the aiming panel under it.
void controlscardpanel(engine::game& g, engine::object* hud) {
    engine::object* card = node(g, "controlscard", hud, {0.5f, 0}, {0.5f, 0}, {0, 40}, {840, 200});
    image(card, "", {0.17f, 0.11f, 0.13f, 0.78f});
    // `controlscard` gets its canvas group and its three text labels here; the labels start empty,
    // so the card has no wording until something fills them.
    auto* cc = card->add<controlscard>();
    cc->group = card->add<ui::canvas_group>();
    cc->group->blocks_raycasts = false;
    cc->group->interactable = false;
    // Pointers to the card's fields, in row order, let one loop fill all three. Row tops lie 16,
    // 74 and 132 below the card's top, so the last 54 high row ends at 186 of the card's 200.
    ui::text** rows[3] = {&cc->aimtext, &cc->steptext, &cc->throwtext};
    for (int i = 0; i < 3; ++i) {
        engine::object* r = node(g, "row" + std::to_string(i), card, {0.5f, 1}, {0.5f, 1},
                                 {0, -16.f - 58.f * static_cast<float>(i)}, {810, 54});
        *rows[i] = label(r, "", 36, i == 2 ? colour::gold : colour::cream);
    }
}

// ---- result screens ----

struct screenparts {
    ui::canvas_group* subpanel;
    engine::object* card;
};

// Makes a group invisible through alpha, and with `scaled` also shrinks its object to nothing so
// that it can grow into view. Neither step turns off `interactable`, so a group with controls has
// to do that itself, as OK does.
ui::canvas_group* hiddengroup(engine::object* o, bool scaled) {
    auto* cg = o->add<ui::canvas_group>();
    cg->alpha = 0;
    if (scaled) o->set_local_scale({0, 0, 0});
    return cg;
}

// Appends three pips to `out`, outermost first on either side, at 60, 118 and 176 from the edge.
// The index in the vector therefore means the same pip distance for both duellists.
void healthpips(engine::game& g, engine::object* parent, bool rightside, std::vector<ui::image*>& out) {
    for (int i = 0; i < 3; ++i) {
        float x = 60.f + 58.f * static_cast<float>(i);
        engine::object* pip = node(g, "pip" + std::to_string(i), parent, {rightside ? 1.f : 0.f, 0}, {0.5f, 0.5f},
                                   {rightside ? -x : x, 34}, {52, 52});
        out.push_back(image(pip, "ui/healthpip"));
    }
}

// The two duellists at the card's top, as the match left them.
void duellists(engine::game& g, engine::object* card) {
    // Hands the drawn names, emblems and pips to `menuhealthui`, which sits on the card. Side 0 is
    // the player on the left and side 1 the opponent on the right, mirrored. The emblem reaches 70
    // + 58 = 128 in from the box's edge, so names start at 140 and the first pip at 144.
    auto* mh = card->add<menuhealthui>();
    for (int side = 0; side < 2; ++side) {
        bool right = side == 1;
        vec2 anchor{right ? 1.f : 0.f, 1};
        engine::object* box = node(g, right ? "opponent" : "player", card, anchor, anchor,
                                   {right ? -30.f : 30.f, -30}, {400, 150});
        image(box, "", colour::plumlight);
        engine::object* em = node(g, "emblem", box, {right ? 1.f : 0.f, 0.5f}, {0.5f, 0.5f},
                                  {right ? -70.f : 70.f, 0}, {116, 116});
        auto* emi = image(em, "emblems/emblem00");
        engine::object* nm = node(g, "name", box, {right ? 1.f : 0.f, 1}, {right ? 1.f : 0.f, 1},
                                  {right ? -140.f : 140.f, -14}, {250, 56});
        auto* nt = label(nm, "", 34, colour::cream, right ? ui::text_anchor::middle_right : ui::text_anchor::middle_left);
        engine::object* pips = node(g, "pips", box, {right ? 1.f : 0.f, 0}, {right ? 1.f : 0.f, 0},
                                    {right ? -110.f : 110.f, 0}, {250, 70});
        if (right) {
            mh->opponentname = nt;
            mh->opponentemblem = emi;
            healthpips(g, pips, true, mh->enemyhealthcircles);
        } else {
            mh->playername = nt;
            mh->playeremblem = emi;
            healthpips(g, pips, false, mh->playerhealthcircles);
        }
    }
    // The boxes start 30 below the card's top and are 150 high, so their middle is at 105, where
    // this caption is centred.
    engine::object* vs = node(g, "versus", card, {0.5f, 1}, {0.5f, 0.5f}, {0, -105}, {120, 80});
    label(vs, "VS", 48, colour::gold);
}

void resultscreen(engine::game& g, resultui& s, const resultlook& look, ui::text** goldlimit) {
    engine::object* root = &s.obj();
    auto* cv = root->add<ui::canvas>();
    cv->sort_order = 10;  // above the HUD

    // The card fades in over a dimmed match.
    engine::object* sub = fullscreen(g, "subpanel", root);
    s.subpanel = hiddengroup(sub, false);
    sub->set_active(false);
    image(fullscreen(g, "dim", sub), "", {0.08f, 0.04f, 0.06f, 0.62f}, true);
    engine::object* card = node(g, "card", sub, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, -96}, {920, 620});
    image(card, "ui/panel");
    duellists(g, card);

    // Rating: the tier badge and the change.
    engine::object* rating = node(g, "rating", card, {0.5f, 0.5f}, {0.5f, 0.5f}, {-200, 4}, {380, 200});
    s.rating = hiddengroup(rating, true);
    image(rating, "", colour::ink);
    engine::object* badge = node(g, "ratingimage", rating, {0, 0.5f}, {0.5f, 0.5f}, {90, 0}, {150, 150});
    s.ratingimage = image(badge, "ratings/tier0");
    s.ratingimage->preserve_aspect = true;
    engine::object* rt = node(g, "ratingtext", rating, {1, 0.5f}, {1, 0.5f}, {-24, 18}, {200, 100});
    s.ratingtext = label(rt, "0", 76, colour::cream, ui::text_anchor::middle_right);
    engine::object* rl = node(g, "ratinglabel", rating, {1, 0}, {1, 0}, {-24, 16}, {200, 40});
    label(rl, "RATING", 28, colour::gold, ui::text_anchor::middle_right);

    // Gold: a coin and the reward, or the limit notice in its place.
    engine::object* gold = node(g, "gold", card, {0.5f, 0.5f}, {0.5f, 0.5f}, {200, 4}, {380, 200});
    s.gold = hiddengroup(gold, true);
    image(gold, "", colour::ink);
    engine::object* coin = node(g, "coin", gold, {0, 0.5f}, {0.5f, 0.5f}, {90, 0}, {130, 130});
    image(coin, "ui/coin");
    engine::object* gt = node(g, "goldtext", gold, {1, 0.5f}, {1, 0.5f}, {-24, 18}, {200, 100});
    s.goldtext = label(gt, "0", 76, colour::gold, ui::text_anchor::middle_right);
    engine::object* gl = node(g, "goldlabel", gold, {1, 0}, {1, 0}, {-24, 16}, {200, 40});
    label(gl, "GOLD", 28, colour::gold, ui::text_anchor::middle_right);
    if (goldlimit) {
        engine::object* lim = node(g, "goldlimitimage", gold, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {380, 200});
        image(lim, "", shade(colour::red, 0.8f));
        auto* lt = label(lim, "DAILY GOLD\nLIMIT REACHED", 34, colour::cream);
        lt->wrap = true;
        lim->set_active(false);
        *goldlimit = lt;
    }

    // The OK control: pops in last and only then takes presses.
    engine::object* ok = node(g, "ok", card, {0.5f, 0}, {0.5f, 0}, {0, 34}, {340, 130});
    s.ok = hiddengroup(ok, true);
    s.ok->interactable = false;
    auto* okb = button(g, hudnames::ok, ok, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {340, 130}, true);
    okb->on_click.add([] {
        if (auto* m = manager::ins()) m->loadmenu();
    });
    engine::object* okt = fullscreen(g, "label", &okb->obj());
    okt->get<ui::rect_transform>()->anchored_position = {0, 6};
    label(okt, "OK", 60, colour::cream);

    // The sign waits off the screen to the left.
    engine::object* sg = node(g, "sign", root, {0.5f, 0.5f}, {0.5f, 0.5f}, {-2400, 340}, {1060, 190});
    s.sign = sg->get<ui::rect_transform>();
    sg->set_local_euler_angles({0, 0, 2});
    engine::object* shadow = node(g, "shadow", sg, {0.5f, 0.5f}, {0.5f, 0.5f}, {10, -12}, {1060, 190});
    image(shadow, "", {0.1f, 0.05f, 0.07f, 0.45f});
    for (int end = 0; end < 2; ++end) {
        // Before the banner, so that the banner covers the tails' inner ends.
        engine::object* tail = node(g, "tail", sg, {end ? 1.f : 0.f, 0.5f}, {0.5f, 0.5f}, {end ? 20.f : -20.f, -24},
                                    {120, 130});
        tail->set_local_euler_angles({0, 0, end ? -8.f : 8.f});
        image(tail, "", shade(look.accent, 0.62f));
    }
    slab(g, "banner", sg, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {1060, 190}, look.accent);
    engine::object* title = node(g, "title", sg, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 18}, {1000, 120});
    label(title, look.title, look.title.size() > 8 ? 80.f : 104.f, colour::cream);
    engine::object* subtitle = node(g, "subtitle", sg, {0.5f, 0}, {0.5f, 0}, {0, 22}, {1000, 40});
    s.subtitle = label(subtitle, look.subtitle, 30, shade(colour::cream, 0.92f));
    sg->set_active(false);
}

// The win and lose cards' replay controls, beside OK: the kill-cam of the deciding throw, played in
// the scene with the card and the HUD put away until it ends, and the slow-motion pictures in the
// screen's replay panel. Both start hidden; the screen shows each with OK only when it has
// something to replay (a match decided on the clock has no deciding throw).
void replaycontrols(engine::game& g, resultui& s, engine::object* hud, bool winner) {
    if (!s.ok) return;
    engine::object* ok = &s.ok->obj();
    auto* kill = button(g, hudnames::killcam, ok, {0.5f, 0.5f}, {0.5f, 0.5f}, {-330, 0}, {280, 110}, false);
    label(fullscreen(g, "label", &kill->obj()), "KILL-CAM", 44, colour::cream);
    kill->obj().set_active(false);
    s.killcambutton = &kill->obj();
    engine::ref<resultui> screen(&s);
    engine::ref<engine::object> hudref(hud);
    kill->on_click.add([screen, hudref] {
        auto* reg = replayregister::ins();
        auto* player = reg ? reg->obj().get<replayplayer>() : nullptr;
        if (!player || !player->play()) return;
        auto* cv = screen ? screen->obj().get<ui::canvas>() : nullptr;
        auto* hc = hudref ? hudref->get<ui::canvas>() : nullptr;
        if (cv) cv->set_enabled(false);
        if (hc) hc->set_enabled(false);
        engine::ref<ui::canvas> cvref(cv), hcref(hc);
        player->onfinished = [cvref, hcref] {
            if (auto* c = cvref.get()) c->set_enabled(true);
            if (auto* c = hcref.get()) c->set_enabled(true);
        };
    });

    auto* slow = button(g, hudnames::slowmo, ok, {0.5f, 0.5f}, {0.5f, 0.5f}, {330, 0}, {280, 110}, false);
    label(fullscreen(g, "label", &slow->obj()), "SLOW-MO", 44, colour::cream);
    slow->obj().set_active(false);
    s.slowmobutton = &slow->obj();
    auto* panel = winner ? static_cast<winui&>(s).replaypanel : static_cast<loseui&>(s).replaypanel;
    engine::ref<ui::raw_image> panelref(panel);
    slow->on_click.add([panelref, winner] {
        auto* m = replaymanager::ins();
        if (!m || !panelref) return;
        if (winner)
            m->playwin(panelref.get());
        else
            m->playlose(panelref.get());
    });
}

// The map's overview: from the side of the line between the two duellists, a little above it.
void overviewcamera(uimanager& u, manager& m) {
    // Runs when there is a start camera object without a camera and both duellists exist;
    // otherwise the scene is left as it is.
    engine::object* o = u.startcam;
    if (!o || o->get<engine::camera>() || !m.players[0] || !m.players[1]) return;
    engine::vec3 p0 = m.players[0]->obj().position(), p1 = m.players[1]->obj().position();
    engine::vec3 mid = (p0 + p1) * 0.5f;
    engine::vec3 across = p1 - p0;
    // The lower bound of 4 keeps the camera at a distance even if both duellists stand on one
    // spot.
    float span = std::max(4.f, glm::length(across));
    // Up crossed with the line between them gives a level direction at right angles to it. The
    // tiny x offset prevents normalising a zero vector when the two positions coincide. For
    // duellists 10 apart along x, side is (0, 0, -1), so the camera stands 7.5 to that side and
    // 3.5 above the midpoint.
    engine::vec3 side = glm::normalize(glm::cross(engine::vec3{0, 1, 0}, across + engine::vec3{1e-4f, 0, 0}));
    o->set_position(mid + side * (span * 0.75f) + engine::vec3{0, span * 0.35f, 0});
    o->look_at(mid + engine::vec3{0, 1, 0});
    auto* c = o->add<engine::camera>();
    c->field_of_view = 55;
    c->depth = -2;  // under any duellist's own view
}

}  // namespace

void buildhudlayout(engine::game& g, manager& m) {
    auto* u = g.find_of_type<uimanager>(true);
    if (!u) return;
    engine::object* root = &u->obj();

    engine::object* hud = g.create("hud", root);
    hud->add<ui::canvas>();

    // Bottom first: the aiming panel catches every press the controls above it do not take.
    engine::object* aim = fullscreen(g, "rotatepanel", hud);
    image(aim, "", colour::clear, true);
    u->rotator = aim->add<rotatepanel>();

    engine::object* blood = fullscreen(g, "bloodhit", hud);
    u->bind(u->healthuis[0].bloodhit, image(blood, "", {0.78f, 0.06f, 0.08f, 0.5f}));
    // Toward whoever hit us: a bar and an arrow near the top of a ring round the middle, the
    // ring turned by the hint's angle.
    engine::object* hint = node(g, "hithint", hud, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {0, 0});
    engine::object* bar = node(g, "bar", hint, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 290}, {200, 22});
    u->bind(u->hithint, image(bar, "", {0.95f, 0.12f, 0.1f, 0.85f}));
    engine::object* point = node(g, "arrow", hint, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 350}, {96, 96});
    point->set_local_euler_angles({0, 0, 90});  // the sprite points right; up, out of the ring
    u->bind(u->hithint, image(point, "ui/arrow", {1, 0.2f, 0.15f, 1}));
    hint->set_active(false);
    u->bindhithint(hint);

    engine::object* cross = node(g, "crosshair", hud, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {110, 110});
    u->bind(u->crosshairimage, image(cross, "ui/crosshair"));

    nameplate(g, *u, hud, false);
    engine::object* enemy = nameplate(g, *u, hud, true);
    windpanel(g, *u, m, hud);
    // The opponent's plate lights up when a knife of ours lands.
    engine::object* hit = fullscreen(g, "hitcanvas", enemy);
    auto* hitgroup = hit->add<ui::canvas_group>();
    hitgroup->blocks_raycasts = false;
    image(hit, "", {0.86f, 0.18f, 0.14f, 0.55f});
    engine::object* hitword = node(g, "hittext", hit, {0, 0.5f}, {1, 0.5f}, {-16, 0}, {260, 120});
    label(hitword, "HIT!", 88, colour::gold, ui::text_anchor::middle_right);
    hit->set_active(false);
    u->bindhitcanvas(hit, hitgroup);

    engine::object* pingback = node(g, "pingback", hud, {0, 1}, {0, 1}, {28, -212}, {420, 44});
    image(pingback, "", {0.17f, 0.11f, 0.13f, 0.6f});
    engine::object* ping = node(g, "ping", hud, {0, 1}, {0, 1}, {42, -214}, {400, 40});
    label(ping, "", 26, colour::cream, ui::text_anchor::middle_left, false);
    ping->add<pingui>();

    // Authored with the HUD and left to whoever wants to show a replay in it.
    engine::object* replay = node(g, "camerareplay", hud, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {960, 540});
    u->camerareplay = replay->add<ui::raw_image>();
    u->camerareplay->raycast_target = false;
    replay->set_active(false);

    overviewcamera(*u, m);
    clock(g, *u, hud);
    knifeview(g, *u, hud);
    movecontrols(g, *u, m, hud);
    shootcontrol(g, *u, hud);
    controlscardpanel(g, hud);

    if (u->winscreen)
        resultscreen(g, *u->winscreen, {"VICTORY", colour::gold, "THE DUEL IS YOURS"}, &u->winscreen->goldlimitimage);
    if (u->losescreen) {
        resultscreen(g, *u->losescreen, {"DEFEAT", colour::red, "YOU FELL"}, nullptr);
        engine::object* black = fullscreen(g, "camerafadeblack", &u->losescreen->obj());
        u->losescreen->camerafadeblack = image(black, "", {0, 0, 0, 0});
        black->set_active(false);
        // Above the card's bottom row, so OK and the replay controls stay in sight.
        engine::object* replay = node(g, "replaypanel", &u->losescreen->obj(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 100}, {1024, 576});
        u->losescreen->replaypanel = replay->add<ui::raw_image>();
        // The pictures play over the card; OK underneath still takes the presses.
        u->losescreen->replaypanel->raycast_target = false;
        replay->set_active(false);
        replaycontrols(g, *u->losescreen, hud, false);
    }
    if (u->winscreen) {
        // Above the card's bottom row, so OK and the replay controls stay in sight.
        engine::object* replay = node(g, "replaypanel", &u->winscreen->obj(), {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 100}, {1024, 576});
        u->winscreen->replaypanel = replay->add<ui::raw_image>();
        // The pictures play over the card; OK underneath still takes the presses.
        u->winscreen->replaypanel->raycast_target = false;
        replay->set_active(false);
        replaycontrols(g, *u->winscreen, hud, true);
    }
    if (u->drawscreen) resultscreen(g, *u->drawscreen, {"DRAW", colour::teal, "TIME IS UP, HEALTH IS EVEN"}, nullptr);
    if (u->disconnectedscreen)
        resultscreen(g, *u->disconnectedscreen, {"OPPONENT LEFT", colour::orange, "THE WIN GOES TO YOU"},
                     &u->disconnectedscreen->goldlimitimage);
    if (u->noconnectionscreen) {
        resultscreen(g, *u->noconnectionscreen, {"CONNECTION LOST", colour::slate, "THE DUEL COULD NOT GO ON"},
                     nullptr);
        engine::object* black = fullscreen(g, "fadeblack", &u->noconnectionscreen->obj());
        u->noconnectionscreen->fadeblack = image(black, "", {0, 0, 0, 1});
        black->set_active(false);
    }
}

}  // namespace torvane
