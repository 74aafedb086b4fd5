// A pad on a real duel: SDL's virtual controller, opened by the engine's game-controller layer (no
// window: SDL's queue is pumped by it alone), plugged in and taken out while the duel runs. The
// right stick aims at a rate free of the frame rate, a shoulder or a push of the left stick steps
// once, the trigger or A throws, and the controls card speaks of the pad. Then the settings file's
// bindings steer the duellist and a conflicting one is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "duel/movement.h"
#include "duel/player.h"
#include "duel/shooting.h"
#include "duel/uimanager.h"
#include "duel_harness.h"
#include "presentation/controlscard.h"
#include "services/backend/settings.h"
#include "ui/elements.h"
#include "virtual_pad.h"
#include "window/gamepads.h"

namespace {

using duel_test::duel_harness;
using torvane::movement;
using torvane::player;

player* me(engine::game& g) { return duel_harness::man(g).currentplayer(); }
movement* mover(engine::game& g) { return me(g)->obj().get<movement>(); }
float yaw(engine::game& g) { return me(g)->obj().euler_angles().y; }
float turned(float from, float to) { return std::remainder(to - from, 360.f); }

// A duel on the first map with A's pad layer up.
struct pad_duel {
    duel_harness h;
    std::unique_ptr<engine::gamepads> pads;
    test_pad::virtual_pad pad;

    bool start() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        pads = std::make_unique<engine::gamepads>(h.a);
        if (!pads->ready() || !h.pair()) return false;
        h.start_duel(1, 0);
        return true;
    }
    // One frame of `seconds`, with A's pad events taken first (as the window does before a frame).
    void frame(double seconds = duel_harness::frame_seconds) {
        pads->pump();
        h.clock.advance(seconds);
        h.a.frame();
        h.pump();
        h.b.frame();
        h.pump();
    }
    void run(double seconds, double step = duel_harness::frame_seconds) {
        for (double t = 0; t < seconds - 1e-9; t += step) frame(step);
    }
    // Runs until the step cool-down is over and no walk is on.
    void settle() {
        float t = h.in(h.a, [] { return torvane::uimanager::ins()->movetimerdefault(); });
        run(static_cast<double>(t) + 0.2);
        auto& m = duel_harness::man(h.a);
        for (int i = 0; i < 1200 && (m.moving || m.timing); ++i) frame();
    }
    ~pad_duel() {
        pad.unplug();
        pads.reset();
        SDL_Quit();
    }
};

// A direction that leads to a position from `p` on the first map (0 and 3 are its ends).
int stepfrom(const movement& m) {
    int towardhigher = static_cast<int>(std::copysign(1.f, 90 - m.startdegree.y));
    int p = m.position;
    return p + towardhigher >= 0 && p + towardhigher <= 3 ? 1 : -1;
}

TEST(gamepad, a_pad_plugged_in_mid_duel_aims_steps_throws_and_unplugged_stops) {
    pad_duel d;
    ASSERT_TRUE(d.start()) << SDL_GetError();
    auto& h = d.h;
    d.run(0.5);
    EXPECT_EQ(h.a.input().pads(), 0);
    ASSERT_TRUE(d.pad.plug()) << d.pad.error();
    d.frame();
    ASSERT_EQ(h.a.input().pads(), 1) << "the controller was announced and opened";
    EXPECT_TRUE(h.a.input().pad_in_use());
    auto* cc = h.in(h.a, [] { return torvane::uimanager::ins()->obj().find_child("hud/controlscard"); });
    ASSERT_TRUE(cc && cc->active_in_hierarchy()) << "the card still shows in the first seconds";
    {
        auto* c = cc->get<torvane::controlscard>();
        EXPECT_EQ(c->aimtext->value, torvane::controlscard::padaimwords());
        EXPECT_EQ(c->steptext->value, torvane::controlscard::padstepwords());
        EXPECT_EQ(c->throwtext->value, torvane::controlscard::padthrowwords());
    }

    // ---- aim: a second of full right stick turns rate × aim factor, at 60 or 30 frames a second ----
    const float factor = 0.9f * mover(h.a)->sensitivity * mover(h.a)->rotationSpeed;
    const float expect = torvane::mouselook::stickdegreespersecond * factor;
    float turns[2];
    for (int i = 0; i < 2; ++i) {
        double step = i == 0 ? 1.0 / 60 : 1.0 / 30;
        float before = yaw(h.a);
        d.pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 1);
        d.run(1.0, step);
        d.pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
        d.frame(step);
        turns[i] = turned(before, yaw(h.a));
        EXPECT_NEAR(turns[i], expect, expect * 0.02f) << (i == 0 ? "60 fps" : "30 fps");
    }
    EXPECT_NEAR(turns[0], turns[1], expect * 0.02f);
    // Inside the dead zone the aim rests.
    {
        float before = yaw(h.a);
        d.pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 0.15f);
        d.run(0.5);
        d.pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
        d.frame();
        EXPECT_NEAR(turned(before, yaw(h.a)), 0, 1e-4f);
    }

    // ---- steps: one per push, the shoulder held long or the stick pushed ----
    auto& m = duel_harness::man(h.a);
    for (const char* how : {"shoulder", "left stick"}) {
        SCOPED_TRACE(how);
        d.settle();
        int from = mover(h.a)->position;
        int dir = stepfrom(*mover(h.a));
        bool stick = how[0] == 'l';
        auto push = [&](bool on) {
            if (stick)
                d.pad.axis(SDL_CONTROLLER_AXIS_LEFTX, on ? (dir > 0 ? 0.9f : -0.9f) : 0.f);
            else
                d.pad.button(dir > 0 ? SDL_CONTROLLER_BUTTON_RIGHTSHOULDER : SDL_CONTROLLER_BUTTON_LEFTSHOULDER, on);
        };
        push(true);
        d.frame();
        EXPECT_TRUE(m.moving);
        // Held through the walk and the cool-down: still one step.
        d.settle();
        d.run(1.0);
        push(false);
        d.frame();
        int now = mover(h.a)->position;
        EXPECT_EQ(std::abs(now - from), 1) << from << " -> " << now;
    }

    // ---- throws: the right trigger, then A ----
    auto* shooter = me(h.a)->obj().get<torvane::shooting>();
    for (auto [what, trigger] : {std::pair{"trigger", true}, std::pair{"A", false}}) {
        SCOPED_TRACE(what);
        d.run(static_cast<double>(shooter->shoottimerdefault) + 0.2);
        int before = shooter->thrown();
        if (trigger)
            d.pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1);
        else
            d.pad.button(SDL_CONTROLLER_BUTTON_A, true);
        d.run(0.2);
        if (trigger)
            d.pad.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        else
            d.pad.button(SDL_CONTROLLER_BUTTON_A, false);
        d.run(1.0);
        EXPECT_EQ(shooter->thrown(), before + 1);
    }

    // ---- unplugged with the stick pushed: the turn stops, nothing stays held ----
    d.pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -1);
    d.run(0.2);
    d.pad.unplug();
    d.frame();
    EXPECT_EQ(h.a.input().pads(), 0);
    EXPECT_FALSE(h.a.input().pad_in_use());
    float before = yaw(h.a);
    d.run(0.5);
    EXPECT_NEAR(turned(before, yaw(h.a)), 0, 1e-4f) << "no turn left over from the pad";

    // ---- plugged in again: the new pad aims ----
    ASSERT_TRUE(d.pad.plug()) << d.pad.error();
    d.frame();
    EXPECT_EQ(h.a.input().pads(), 1);
    before = yaw(h.a);
    d.pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, -1);
    d.run(0.5);
    EXPECT_LT(turned(before, yaw(h.a)), -expect * 0.4f);
}

// ---- bindings from the settings file ----

std::string write_settings(const std::string& name, const std::string& json) {
    auto p = std::filesystem::temp_directory_path() / ("torvane_bindings_" + std::to_string(getpid()) + name);
    std::ofstream(p) << json;
    return p.string();
}

TEST(gamepad, the_settings_files_bindings_step_the_duellist_and_a_conflict_is_refused) {
    struct row {
        const char* what;
        const char* json;
        bool error;
        engine::key steps, still;  // steps the duellist; does not
    };
    const row rows[] = {
        {"rebound", R"({"bindings": {"step_left": ["j"], "step_right": "l"}})", false, engine::key::j, engine::key::a},
        {"conflict", R"({"bindings": {"step_left": ["space"], "step_right": ["space"]}})", true, engine::key::a,
         engine::key::space},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = write_settings(r.what, r.json);
        std::string err;
        services::settings s = services::load_settings(path, &err);
        std::filesystem::remove(path);
        EXPECT_TRUE(err.empty()) << err;
        duel_harness h;
        std::string e = h.a.input().bound.load(s.bindings);
        EXPECT_EQ(!e.empty(), r.error) << e;
        ASSERT_TRUE(h.pair());
        h.start_duel(1, 0);
        h.run(0.5);
        // The card names the keys as bound.
        auto* card = h.in(h.a, [] { return torvane::uimanager::ins()->obj().find_child("hud/controlscard"); });
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->get<torvane::controlscard>()->steptext->value,
                  r.error ? torvane::controlscard::stepwords(false) : std::string("J  /  L  to step"));
        auto& m = duel_harness::man(h.a);
        auto settle = [&] {
            float t = h.in(h.a, [] { return torvane::uimanager::ins()->movetimerdefault(); });
            h.run(static_cast<double>(t) + 0.2);
            h.run_until([&] { return !m.moving && !m.timing; }, 20);
        };
        auto tap = [&](engine::key k) {
            h.a.input().press(k);
            h.tick();
            h.a.input().release(k);
            h.tick();
        };
        settle();
        // Position 0 is an end: from there only the right step leads anywhere, so start off it.
        int from = mover(h.a)->position;
        tap(r.still);
        EXPECT_FALSE(m.moving) << "the key that is not bound did nothing";
        // A left step from wherever it leads; the other way when that is an end.
        engine::key k = r.steps;
        if (from + -static_cast<int>(std::copysign(1.f, 90 - mover(h.a)->startdegree.y)) < 0 ||
            from + -static_cast<int>(std::copysign(1.f, 90 - mover(h.a)->startdegree.y)) > 3)
            k = r.steps == engine::key::j ? engine::key::l : engine::key::d;
        tap(k);
        EXPECT_TRUE(m.moving);
        settle();
        EXPECT_EQ(std::abs(mover(h.a)->position - from), 1);
    }
}

// The reader takes a key name or a list; anything else is said and left out. The writer keeps the
// file's other keys and will not overwrite a file that is not a JSON object.
TEST(gamepad, the_settings_file_reads_and_writes_bindings_and_keeps_the_rest) {
    struct row {
        const char* json;
        bool error;
        size_t actions;
    };
    const row rows[] = {
        {R"({"bindings": {"throw": "k", "step_left": ["j", "left"]}})", false, 2},
        {R"({"bindings": 3})", true, 0},
        {R"({"bindings": {"throw": 5, "step_left": "j"}})", true, 1},
        {R"({"bindings": {"throw": ["k", 2]}})", true, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.json);
        std::string path = write_settings("read", r.json);
        std::string err;
        auto s = services::load_settings(path, &err);
        std::filesystem::remove(path);
        EXPECT_EQ(!err.empty(), r.error) << err;
        EXPECT_EQ(s.bindings.size(), r.actions);
    }
    std::string path = write_settings("write", R"({"show_fps": true})");
    auto table = engine::bindings::defaults().table();
    std::string err;
    ASSERT_TRUE(services::save_bindings(path, table, &err)) << err;
    auto back = services::load_settings(path, &err);
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_TRUE(back.show_fps);
    EXPECT_EQ(back.bindings, table);
    std::ofstream(path) << "not json";
    EXPECT_FALSE(services::save_bindings(path, table, &err));
    std::ifstream in(path);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "not json") << "a file it cannot read as settings is left alone";
    std::filesystem::remove(path);
}

}  // namespace
