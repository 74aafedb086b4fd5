#include "tutorial/testcontrol.h"

#include <algorithm>
#include <cmath>

#include "data/keys.h"
#include "duel/rotatepanel.h"
#include "engine/input.h"
#include "tutorial/playeractions.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace torvane {

namespace {

bool phone(engine::game& g) {
    auto p = g.device().platform;
    return p == engine::platform::android || p == engine::platform::ios;
}

// The result lies above -180 and up to 180: -190 gives 170, and 180 stays 180.
float signedangle(float a) {
    a = std::fmod(a, 360.f);
    if (a < 0) a += 360;
    if (a > 180) a -= 360;
    return a;
}

// Nothing of the UI under the pixel, or only the aiming panel that lies under the whole HUD.
bool onview(engine::game& g, engine::vec2 pixel) {
    auto* ui = engine::ui::ui_system::find(g);
    if (!ui) return true;
    engine::ui::graphic* hit = ui->raycast(pixel);
    return !hit || hit->obj().get<rotatepanel>();
}

}  // namespace

// A non-finite angle counts as 0. The bounds must still be in order once wrapped, as std::clamp
// requires.
float testcontrol::ClampAngle(float a, float min, float max) {
    if (!std::isfinite(a)) a = 0;
    return std::clamp(signedangle(a), signedangle(min), signedangle(max));
}

void testcontrol::start() {
    obj().set_euler_angles({0, 0, 0});
}

size_t testcontrol::live() const {
    size_t n = 0;
    for (auto& k : knives_)
        if (k) ++n;
    return n;
}

void testcontrol::throwknife() {
    if (!testknife || !spawnplace) return;
    std::erase_if(knives_, [](const engine::ref<engine::object>& k) { return !k; });
    // Makes room before the throw: with 24 alive the oldest goes and the new knife is the 24th.
    // Dead references were dropped first, so they cannot cost a live knife its place.
    while (knives_.size() >= liveknives) {
        engine::destroy(knives_.front().get());
        knives_.pop_front();
    }
    if (engine::object* k = testknife(owner_game(), spawnplace->position(), spawnplace->rotation()))
        knives_.emplace_back(k);
}

void testcontrol::backkey() {
    if (leavepanelopen())
        closeleavepanel();
    else
        openleavepanel();
}

void testcontrol::openleavepanel() {
    if (leavepanel) leavepanel->set_active(true);
}

void testcontrol::closeleavepanel() {
    if (leavepanel) leavepanel->set_active(false);
}

bool testcontrol::leavepanelopen() const {
    return leavepanel && leavepanel->active_in_hierarchy();
}

void testcontrol::leave() {
    engine::game& g = owner_game();
    closeleavepanel();
    mouse.release(g);
    if (g.has_scene(0))
        g.load_scene(0);
    else
        g.device().quit();
}

void testcontrol::update() {
    engine::game& g = owner_game();
    auto& in = g.input();
    if (playeractions::backdown(in)) backkey();
    if (leavepanelopen()) {
        // The question takes the screen: the cursor is free to answer it.
        if (!phone(g) && !in.mouse_as_touch) mouse.look(g, false);
        return;
    }
    engine::vec3 e = obj().euler_angles();
    bool pressed = false;
    // The phone's paths also serve the desktop when the mouse acts as a finger.
    if (!phone(g) && !in.mouse_as_touch) {
        // As a duel aims: degrees per pixel of the held cursor at any frame rate.
        engine::vec2 look = mouse.look(g, true) * (0.9f * (keys::sensitivity.get(g.store()) / 5.f + 1.f));
        e += engine::vec3{look.x, look.y, 0};
        obj().set_euler_angles({ClampAngle(e.x, -70, 20), e.y, 0});
        pressed = mouse.clicked();
    } else {
        engine::vec2 d = rotator ? rotator->delta : engine::vec2{0, 0};
        e += engine::vec3{d.x, d.y, 0};
        obj().set_euler_angles({ClampAngle(e.x, -70, 20), ClampAngle(e.y, -100, 100), 0});
        // A touch on a control (BACK) is that control's, not a throw.
        pressed = std::any_of(in.touches().begin(), in.touches().end(), [&g](const engine::touch& t) {
            return t.phase == engine::touch_phase::began && onview(g, t.position);
        });
    }
    if (pressed || playeractions::throwdown(in)) throwknife();
}

void testcontrol::on_destroy() {
    mouse.release(owner_game());
}

}  // namespace torvane
