#include "bot/bot.h"

#include <algorithm>
#include <cmath>

#include "bot/botaim.h"
#include "data/register_.h"
#include "duel/elevator.h"
#include "duel/health.h"
#include "duel/input.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/player.h"
#include "duel/rotatepanel.h"
#include "duel/shooting.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "data/keys.h"
#include "menu/menumanager.h"
#include "presentation/resultui.h"
#include "scenes/hudlayout.h"
#include "scenes/knifetemplates.h"
#include "services/network/network_view.h"
#include "support/log.h"
#include "ui/controls.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace torvane {

namespace {

// The pointer ids the bot's fingers use: one that drags the aim, one that presses buttons.
constexpr int aimfinger = 1;
constexpr int pressfinger = 2;
// Where on a duellist the bot aims: the middle of the chest.
constexpr engine::vec3 chest{0, 1.15f, 0};

engine::vec2 centreof(engine::object& o) {
    auto* r = o.get<engine::ui::rect_transform>();
    if (!r) return {0, 0};
    auto c = r->screen_corners();
    return (c[0] + c[2]) * 0.5f;
}

float wrapped(float degrees) {
    return engine::wrap_angle(degrees);
}

}  // namespace

bot::bot(engine::game& g, botconfig c) : config(std::move(c)), game_(g) {
    // A bot takes no lessons: its first accepted name does not send it to the tutorial.
    keys::tutorialopened.mark(game_.store());
    pump_ = game_.add_frame_pump([this] { tick(); });
}

bot::~bot() {
    game_.remove_frame_pump(pump_);
}

bool bot::touchplatform() const {
    auto p = game_.device().platform;
    return p == engine::platform::android || p == engine::platform::ios;
}

float bot::gauss(float sd) {
    // Box-Muller on the game's own generator, so a seeded game gives the same bot.
    float u1 = std::max(1e-6f, game_.random().value());
    float u2 = game_.random().value();
    return sd * std::sqrt(-2.f * std::log(u1)) * std::cos(6.2831853f * u2);
}

bool bot::press(const char* name) {
    engine::object* o = game_.find(name);
    if (!o || !o->active_in_hierarchy() || !o->get<engine::ui::rect_transform>()) return false;
    engine::vec2 at = centreof(*o);
    auto& ui = engine::ui::ui_system::of(game_);
    ui.pointer_down(pressfinger, at);
    ui.pointer_up(pressfinger, at);
    return true;
}

void bot::tick() {
    engine::game::scope s(game_);
    auto& in = game_.input();
    if (heldkey_ >= 0 && --heldframes_ <= 0) {
        in.release(static_cast<engine::key>(heldkey_));
        heldkey_ = -1;
    }
    if (manager::ins()) {
        duel();
    } else {
        induel_ = false;
        if (fingerdown_) {
            engine::ui::ui_system::of(game_).pointer_up(aimfinger, finger_);
            fingerdown_ = false;
        }
        if (menumanager::ins())
            menu();
        else
            phase_ = phase::waiting;
    }
}

// ---- the menu -------------------------------------------------------------------------------

void bot::menu() {
    auto* conn = networkconnection::ins();
    auto* mm = menumanager::ins();
    const double now = game_.time();
    // A first run asks how to sign in; a bot has no social account and plays as a guest.
    if (mm->loginpanel && mm->loginpanel->active_in_hierarchy()) {
        if (now >= waituntil_ && press("guestbutton")) waituntil_ = now + config.reactionseconds;
        return;
    }
    // The store-rating question comes up after some wins and covers the menu; the bot answers it
    // as most people do, with "later", or it would wait behind it for ever.
    if (mm->androidratingmenu && mm->androidratingmenu->active_in_hierarchy()) {
        phase_ = phase::menu;
        if (now >= waituntil_ && press("ratelater")) waituntil_ = now + config.reactionseconds;
        return;
    }
    if (conn && conn->match && conn->match->showing()) {
        if (phase_ != phase::searching) {
            // Two searches that start together both find no room and both wait alone in their
            // own; like a person, the bot gives up after a while of its own and searches again.
            searchsince_ = now;
            patience_ = game_.random().range(config.patience * 0.6f, config.patience * 1.4f);
        }
        phase_ = phase::searching;
        pressedplay_ = false;
        auto* net = conn->net();
        bool alone = net && net->client().in_room() && net->client().player_count() < 2;
        if (!alone) searchsince_ = now;
        if (alone && now - searchsince_ > patience_ && press("cancelbutton")) {
            searchsince_ = now;
            waituntil_ = now + game_.random().range(0.5f, 3.f);
        }
        return;
    }
    if (!conn || !conn->serviceready() || !mm->playbutton || !mm->playbutton->active_in_hierarchy()) {
        phase_ = phase::waiting;
        waituntil_ = now + config.reactionseconds;
        return;
    }
    if (!config.playagain && matches_ > 0) {
        phase_ = phase::waiting;
        return;
    }
    phase_ = phase::menu;
    botsearch search;
    if (config.gate && !config.gate(search)) {
        waituntil_ = std::max(waituntil_, now + config.reactionseconds * 0.5);
        pressedplay_ = false;
        return;
    }
    if (now < waituntil_) return;
    if (!pressedplay_) {
        auto* r = register_::ins();
        if (r && search.rating >= 0 &&
            networkconnection::bucket(r->rating) != networkconnection::bucket(search.rating))
            r->rating = search.rating;
        if (r && search.level == menumanager::quarrylevel) {
            // The quarry takes its fee and wants the rating; a bot sent there plays there.
            r->rating = std::max(r->rating, register_::quarryrating);
            r->gold = std::max(r->gold, menumanager::quarryfee);
        }
        pressedplay_ = press("playbutton");
        waituntil_ = now + config.reactionseconds * 0.5;
        return;
    }
    if (mm->mapmenuobject && mm->mapmenuobject->active_in_hierarchy()) {
        press(search.level == menumanager::quarrylevel ? "map2button" : "map1button");
    }
    pressedplay_ = false;
    waituntil_ = now + config.reactionseconds;
}

// ---- the duel -------------------------------------------------------------------------------

void bot::newaim() {
    aimtime_ = 0;
    wander_ = 0;
    offset_ = {gauss(config.starterror), gauss(config.starterror)};
}

void bot::turn(player& me, float pitchchange, float yawchange, float) {
    movement* mv = me.movement;
    if (!mv || (std::abs(pitchchange) < 1e-4f && std::abs(yawchange) < 1e-4f)) return;
    if (touchplatform()) {
        auto* panel = rotatepanel::ins();
        if (!panel) return;
        auto& ui = engine::ui::ui_system::of(game_);
        engine::vec2 home = centreof(panel->obj());
        if (fingerdown_ && glm::length(finger_ - home) > 300) {
            ui.pointer_up(aimfinger, finger_);
            fingerdown_ = false;
            return;
        }
        if (!fingerdown_) {
            finger_ = home;
            ui.pointer_down(aimfinger, finger_);
            fingerdown_ = true;
        }
        float k = panel->sensitivity * mv->sensitivity * 0.9f;
        if (k <= 0) return;
        finger_ += engine::vec2{yawchange / k, -pitchchange / k};
        ui.pointer_move(aimfinger, finger_);
        return;
    }
    // The mouse turns by degrees per pixel, whatever the frame time.
    float f = mv->rotationSpeed * mouselook::degreesperpixel * 0.9f * mv->sensitivity;
    if (f <= 0) return;
    auto& in = game_.input();
    in.move_mouse(in.mouse_position(), {yawchange / f, -pitchchange / f});
}

void bot::dodge(player& me, float dt) {
    auto* m = manager::ins();
    movement* mv = me.movement;
    if (!config.steps || !mv || !m || m->anylock() || heldkey_ >= 0) return;
    bool go = game_.random().value() < config.stepchance * dt;
    const engine::vec3 here = me.obj().position();
    for (knife* k : game_.find_all_of_type<knife>()) {
        if (k->ismine() || k->targethit) continue;
        auto* v = k->obj().get<services::network_view>();
        int id = v ? v->view_id() : 0;
        if (seenknives_.count(id)) continue;
        engine::vec3 to = here - k->obj().position();
        float d = glm::length(to);
        // Close enough to see it come, and far enough that a step still matters.
        if (d > 30 || d < 3) continue;
        seenknives_.insert(id);
        if (game_.random().value() < config.dodgechance) go = true;
    }
    if (!go) return;
    // A step that stays on the map: the keys' meaning turns with the side the duellist faces.
    int facing = 90 - mv->startdegree.y > 0 ? 1 : (90 - mv->startdegree.y < 0 ? -1 : 0);
    int dir = game_.random().value() < 0.5f ? -1 : 1;
    if (facing == 0) return;
    int to = mv->position + dir * facing;
    if (to < 0 || to > 3) dir = -dir;
    // Beside the quarry's elevator only the step the controller offers exists.
    if (m->elevator && !m->elevator->allowsstep(mv->position, static_cast<float>(dir))) dir = -dir;
    ++steps_;
    if (touchplatform()) {
        press(dir < 0 ? hudnames::moveleft : hudnames::moveright);
        return;
    }
    engine::key k = dir < 0 ? engine::key::a : engine::key::d;
    game_.input().press(k);
    heldkey_ = static_cast<int>(k);
    heldframes_ = 2;
}

void bot::duel() {
    auto* m = manager::ins();
    player* me = m->currentplayer();
    player* other = m->otherplayer();
    if (!me || !other) return;
    auto* sh = me->obj().get<shooting>();
    auto* hp = other->obj().get<health>();
    if (induel_) {
        // The last hit of a match lands in the frame that ends it: count before leaving.
        if (sh) {
            throws_ += sh->thrown() - lastthrown_;
            lastthrown_ = sh->thrown();
        }
        if (hp) {
            // One knife, one hit, whatever the knife takes.
            if (lasthealth_ >= 0 && hp->healthvalue < lasthealth_) ++hits_;
            lasthealth_ = hp->healthvalue;
        }
    }
    if (!m->outcome().empty()) {
        result();
        return;
    }
    auto* in = me->obj().get<torvane::input>();
    if (!in || !in->active_and_enabled() || !sh) {
        phase_ = phase::waiting;
        return;
    }
    phase_ = phase::duel;
    const float dt = game_.delta_time();
    if (!induel_) {
        induel_ = true;
        lastthrown_ = sh->thrown();
        lasthealth_ = hp ? hp->healthvalue : -1;
        haspositions_ = false;
        seenknives_.clear();
        newaim();
        readyfor_ = 0;
        hesitation_ = config.throwhesitation * game_.random().range(0.5f, 1.5f);
    }

    // Positions: a step of either duellist is a new aim; a walking target is led.
    const engine::vec3 here = me->obj().position();
    const engine::vec3 there = other->obj().position();
    if (haspositions_ && dt > 0) {
        engine::vec3 v = (there - lasttarget_) / dt;
        targetvelocity_ = engine::lerp(targetvelocity_, v, 0.3f);
        if (glm::length(here - lastme_) > 0.02f || glm::length(there - lasttarget_) > 0.02f)
            aimtime_ = std::min(aimtime_, 0.1f);
    }
    lastme_ = here;
    lasttarget_ = there;
    haspositions_ = true;
    aimtime_ += dt;

    dodge(*me, dt);
    if (!me->lookCamera || !me->movement) return;

    // Where a perfect throw would look.
    auto* r = register_::ins();
    const auto* kd = r ? r->currentknifedata() : nullptr;
    const knifeflight* kf = kd ? findknifeflight(kd->knifename) : nullptr;
    engine::vec3 eye = me->lookCamera->position();
    engine::vec3 aimpoint = there + chest;
    botaim::solution sol;
    if (kf) {
        auto l = botaim::fromflight(*kf, eye, m->windstrength() * config.windsense);
        sol = botaim::solve(l, aimpoint);
        if (glm::length(targetvelocity_) > 0.05f)
            sol = botaim::solve(l, aimpoint + targetvelocity_ * sol.flighttime * config.lead);
    } else {
        botaim::lookat(eye, aimpoint, sol.pitch, sol.yaw);
    }

    const float pitch = wrapped(me->lookCamera->local_euler_angles().x);
    const float yaw = wrapped(me->obj().euler_angles().y);
    {
        // The error a perfect aim would not have, measured without the wind allowance.
        botaim::solution exact = sol;
        if (kf && config.windsense != 1.f) {
            auto l = botaim::fromflight(*kf, eye, m->windstrength());
            exact = botaim::solve(l, aimpoint);
        }
        float dp = wrapped(pitch - exact.pitch), dy = wrapped(yaw - exact.yaw);
        aimerror_ = std::sqrt(dp * dp + dy * dy);
    }

    // The hand wanders around the aim by an error that shrinks while the target stays put.
    const float shrink = std::exp(-aimtime_ * 1.0986f / std::max(0.05f, config.settletime));
    const float sd = config.settlederror + (config.starterror - config.settlederror) * shrink;
    const bool throwing = sh->is_running("throwknife") && !sh->shootenabled && sh->shoottimer < 0.3f;
    wander_ -= dt;
    if (wander_ <= 0 && !throwing) {
        offset_ += (engine::vec2{gauss(sd), gauss(sd)} - offset_) * 0.7f;
        wander_ = config.wanderseconds;
    }
    float wantpitch = sol.pitch + offset_.x;
    float wantyaw = sol.yaw + offset_.y;
    const float lo = me->movement->startdegree.x + me->movement->verticalRotationLimit.x;
    const float hi = me->movement->startdegree.x + me->movement->verticalRotationLimit.y;
    wantpitch = std::clamp(wantpitch, wrapped(lo), wrapped(hi));

    float dp = wrapped(wantpitch - pitch), dy = wrapped(wantyaw - yaw);
    float off = std::sqrt(dp * dp + dy * dy);
    float most = config.turnspeed * dt;
    if (off > most && off > 0) {
        dp *= most / off;
        dy *= most / off;
    }
    if (!m->moving) turn(*me, dp, dy, dt);

    const bool ready = sh->shootenabled && sh->shoottimer >= sh->shoottimerdefault;
    if (!ready) {
        readyfor_ = 0;
        // The next shot's hesitation, drawn once per reload: a person does not throw on the beat.
        hesitation_ = config.throwhesitation * game_.random().range(0.5f, 1.5f);
    } else {
        readyfor_ += dt;
    }
    if (config.throws && ready && readyfor_ >= hesitation_ && !m->moving && aimtime_ >= config.minaimtime &&
        off <= config.aimtolerance && heldkey_ < 0) {
        if (touchplatform()) {
            press(hudnames::shoot);
        } else {
            game_.input().press(engine::key::space);
            heldkey_ = static_cast<int>(engine::key::space);
            heldframes_ = 1;
        }
    }
}

// ---- the result screen ----------------------------------------------------------------------

void bot::result() {
    const double now = game_.time();
    if (phase_ != phase::result) {
        phase_ = phase::result;
        pressedok_ = false;
        outcome_ = manager::ins() ? manager::ins()->outcome() : std::string{};
        ++matches_;
        // A match decided by the clock logs no result of its own; this line names every ending.
        log::post("Bot; Match over: " + outcome_);
        waituntil_ = now + config.reactionseconds;
        if (fingerdown_) {
            engine::ui::ui_system::of(game_).pointer_up(aimfinger, finger_);
            fingerdown_ = false;
        }
    }
    if (now < waituntil_) return;
    for (resultui* r : game_.find_all_of_type<resultui>()) {
        if (!r->ok || !r->ok->interactable || !r->ok->obj().active_in_hierarchy()) continue;
        auto* b = r->ok->obj().get_in_children<engine::ui::button>();
        if (!b) continue;
        engine::vec2 at = centreof(b->obj());
        auto& ui = engine::ui::ui_system::of(game_);
        ui.pointer_down(pressfinger, at);
        ui.pointer_up(pressfinger, at);
        if (!pressedok_) ++okpresses_;
        pressedok_ = true;
        waituntil_ = now + 1;
        return;
    }
}

}  // namespace torvane
