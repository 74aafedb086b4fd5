#include <gtest/gtest.h>

#include <optional>

#include "data/register_.h"
#include "duel/input.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/movementaim.h"
#include "duel/player.h"
#include "duel/rotatepanel.h"
#include "duel/shooting.h"
#include "engine/game.h"
#include "scenes/knifetemplates.h"
#include "services/network/network.h"
#include "support/log.h"

namespace {

using engine::vec2;
using engine::vec3;

TEST(ClampAngle, Table) {
    struct row {
        float angle, from, to, want;
    };
    const row rows[] = {
        // A range around a start pitch of 0, limits (-30, 30).
        {350, -30, 30, 350}, {320, -30, 30, 330}, {40, -30, 30, 30}, {10, -30, 30, 10},
        {0, -30, 30, 0}, {-4.5f, -30, 30, 355.5f}, {-45, -30, 30, 330}, {365, -30, 30, 5},
        {390, -30, 30, 30}, {179, -30, 30, 30}, {181, -30, 30, 330},
        // An upper bound at or above 180: a plain clamp, the lower bound tested first.
        {100, 20, 200, 100}, {10, 20, 200, 20}, {250, 20, 200, 200}, {-10, 20, 200, 200},
        // The default limits taken literally: any look up is held at from + 360.
        {350, 330, 30, 690}, {20, 330, 30, 20},
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ(torvane::movementaim::ClampAngle(r.angle, r.from, r.to), r.want)
            << r.angle << " in " << r.from << ".." << r.to;
}

// A duellist with what aiming and throwing need: movement, player with a look camera, input and
// shooting, the profile with the catalogue, a manager, the drag panel and the knife templates.
struct duellist : ::testing::Test {
    engine::manual_clock clock{50};
    engine::platform platform = engine::platform::android;
    std::unique_ptr<engine::game> gp;
    engine::game* g = nullptr;
    torvane::manager* man = nullptr;
    torvane::player* me = nullptr;
    torvane::player* other = nullptr;
    torvane::movement* mv = nullptr;
    torvane::input* in = nullptr;
    torvane::shooting* sh = nullptr;
    torvane::rotatepanel* panel = nullptr;
    torvane::register_* reg = nullptr;
    torvane::log* logger = nullptr;
    engine::object* cam = nullptr;
    engine::object* hand = nullptr;
    std::optional<engine::game::scope> sc;
    ~duellist() override { sc.reset(); }

    void build(float storedsensitivity = 0, int knife = 0) {
        engine::game_config c;
        c.clock = &clock;
        c.platform = platform;
        c.seed = 5;
        sc.reset();
        gp = std::make_unique<engine::game>(c);
        g = gp.get();
        sc.emplace(*g);
        g->store().set_float("sensitivity", storedsensitivity);
        logger = g->create("log")->add<torvane::log>();
        reg = g->create("register")->add<torvane::register_>();
        ASSERT_TRUE(reg->catalogueloaded()) << reg->catalogueerror();
        reg->currentknife = knife;
        auto& net = services::network::install(*g);
        torvane::registerknifetemplates(net);
        man = g->create("manager")->add<torvane::manager>();
        panel = g->create("rotator")->add<torvane::rotatepanel>();

        other = g->create("other")->add<torvane::player>();
        auto* body = g->create("me");
        cam = g->create("lookcamera", body);
        cam->set_local_position({0, 1.6f, 0});
        hand = g->create("fpsknife", cam);
        hand->set_local_position({0.3f, -0.25f, 0.6f});
        me = body->add<torvane::player>();
        me->lookCamera = cam;
        mv = body->add<torvane::movement>();
        mv->positions = {{{{0, 0, 0}, {2, 0, 0}}}, {{{2, 0, 0}, {4, 0, 0}}}, {{{4, 0, 0}, {6, 0, 0}}}};
        mv->position = 1;
        mv->verticalRotationLimit = {-30, 30};  // the scene's range around the start pitch
        sh = body->add<torvane::shooting>();
        sh->spawnplace = hand;
        sh->knifeobject = hand;
        in = body->add<torvane::input>();
        frames(1);
        man->players = {me, other};
        man->playerid = 0;
    }

    void frames(int n) {
        engine::game::scope s(*g);
        for (int i = 0; i < n; ++i) {
            clock.advance(0.02);
            g->frame();
        }
    }
    void seconds(double s) {
        engine::game::scope sc(*g);
        g->run_for(s, 50);
    }
    float yaw() const { return engine::wrap_angle(me->obj().euler_angles().y); }
    float pitch() const { return engine::wrap_angle(cam->local_euler_angles().x); }
    int knives() const {
        engine::game::scope s(*g);
        return static_cast<int>(g->find_all_of_type<torvane::knife>().size());
    }
    bool logged(const std::string& line) const { return logger->message().find("- " + line) != std::string::npos; }
};

// 10 pixels right and 20 up, not the first drag of the press: 2.25 degrees of yaw and -4.5 of
// pitch at the stored sensitivity 0, twice that at 5.
TEST_F(duellist, DragPanelTurnsBodyAndLookCamera) {
    for (float stored : {0.f, 5.f}) {
        build(stored);
        float factor = stored / 5 + 1;
        panel->pointerdown(3);
        panel->drag(3, {40, -70});  // the first drag of a press is skipped
        frames(1);
        EXPECT_NEAR(yaw(), 0.f, 1e-4f);
        panel->drag(3, {10, 20});
        frames(1);
        EXPECT_NEAR(yaw(), 2.25f * factor, 1e-3f);
        EXPECT_NEAR(pitch(), -4.5f * factor, 1e-3f);
        EXPECT_EQ(panel->delta, vec2(0));  // used in its frame only
        frames(3);
        EXPECT_NEAR(yaw(), 2.25f * factor, 1e-3f);
    }
}

TEST_F(duellist, DragPanelBelongsToTheFirstFinger) {
    build();
    panel->pointerdown(1);
    panel->pointerdown(2);  // ignored while the first is down
    panel->drag(1, {0, 0});
    panel->drag(2, {100, 0});
    frames(1);
    EXPECT_NEAR(yaw(), 0.f, 1e-4f);
    panel->pointerup(2);
    EXPECT_TRUE(panel->moving);
    panel->pointerup(1);
    EXPECT_FALSE(panel->moving);
    EXPECT_TRUE(panel->firstdelta);
    panel->pointerdown(2);
    panel->drag(2, {4, 0});
    panel->drag(2, {4, 0});
    frames(1);
    EXPECT_NEAR(yaw(), 0.9f, 1e-3f);
}

TEST_F(duellist, PitchHeldInsideLimitsYawFree) {
    build();
    mv->verticalRotationLimit = {-30, 30};
    for (int i = 0; i < 20; ++i) torvane::movementaim::rotate(*mv, {-10, 30});
    EXPECT_NEAR(pitch(), -30.f, 1e-3f);
    EXPECT_NEAR(yaw(), engine::wrap_angle(20 * 27.f), 1e-2f);
    for (int i = 0; i < 20; ++i) torvane::movementaim::rotate(*mv, {10, 0});
    EXPECT_NEAR(pitch(), 30.f, 1e-3f);
    man->moving = true;  // no aim while walking
    torvane::movementaim::rotate(*mv, {-10, 30});
    EXPECT_NEAR(pitch(), 30.f, 1e-3f);
}

TEST_F(duellist, MouseAimOnTheDesktopOnly) {
    platform = engine::platform::desktop;
    build(5);
    // The first live frame takes the cursor; motion made before it does not count.
    EXPECT_TRUE(g->input().mouse_captured());
    g->input().move_mouse({0, 0}, {10, 4});
    frames(1);
    // 10 px * 0.25 deg/px * speed 1 * 0.9 * factor 2
    EXPECT_NEAR(yaw(), 4.5f, 1e-3f);
    EXPECT_NEAR(pitch(), -1.8f, 1e-3f);
    panel->pointerdown(0);
    panel->drag(0, {0, 0});
    panel->drag(0, {50, 0});
    frames(1);
    EXPECT_NEAR(yaw(), 4.5f, 1e-3f);  // the drag panel aims on phones only
}

// One hand movement turns the view by one angle however many frames it is spread over.
TEST_F(duellist, MouseAimDoesNotDependOnTheFrameRate) {
    platform = engine::platform::desktop;
    float turned[2] = {};
    const int rates[2] = {30, 120};
    for (int r = 0; r < 2; ++r) {
        build();
        const int fps = rates[r];
        const int n = fps / 2;  // half a second of motion: 240 px right, 60 px up
        for (int i = 0; i < n; ++i) {
            g->input().move_mouse({0, 0}, {240.f / float(n), 60.f / float(n)});
            clock.advance(1.0 / fps);
            g->frame();
        }
        turned[r] = yaw();
        EXPECT_NEAR(pitch(), engine::wrap_angle(-60 * 0.25f * 0.9f), 1e-2f) << fps << " fps";
    }
    EXPECT_NEAR(turned[0], 240 * 0.25f * 0.9f, 1e-2f);
    EXPECT_NEAR(turned[1], turned[0], 1e-3f);
}

// Escape hands the cursor back; a free cursor never aims and never throws; a click on the view
// takes it again without throwing; the held cursor's left button throws as space does.
TEST_F(duellist, HeldCursorEscapeAndClickBack) {
    platform = engine::platform::desktop;
    build();
    auto& ip = g->input();
    ASSERT_TRUE(ip.mouse_captured());
    ip.press(engine::key::escape);
    frames(1);
    ip.release(engine::key::escape);
    EXPECT_FALSE(ip.mouse_captured());
    ip.move_mouse({400, 300}, {300, 80});
    frames(1);
    EXPECT_NEAR(yaw(), 0.f, 1e-4f);
    EXPECT_NEAR(pitch(), 0.f, 1e-4f);
    frames(2);
    EXPECT_FALSE(ip.mouse_captured());  // no click yet: it stays free

    ip.mouse_button(0, true);  // back into the view (no UI here)
    frames(1);
    ip.mouse_button(0, false);
    EXPECT_TRUE(ip.mouse_captured());
    frames(10);
    EXPECT_EQ(sh->thrown(), 0);

    ip.mouse_button(0, true);
    frames(1);
    ip.mouse_button(0, false);
    frames(15);
    EXPECT_EQ(sh->thrown(), 1);

    // Losing the focus frees it; coming back waits for a click too.
    g->set_focus(false);
    frames(1);
    EXPECT_FALSE(ip.mouse_captured());
    g->set_focus(true);
    frames(2);
    EXPECT_FALSE(ip.mouse_captured());
    ip.mouse_button(0, true);
    frames(1);
    ip.mouse_button(0, false);
    EXPECT_TRUE(ip.mouse_captured());

    // Controls switched off (the match over) free the cursor.
    in->set_enabled(false);
    EXPECT_FALSE(ip.mouse_captured());
}

TEST_F(duellist, KeysStepAndThrow) {
    build();
    g->input().press(engine::key::a);
    g->input().press(engine::key::d);
    frames(1);
    EXPECT_TRUE(logged("Moving to 0"));  // A wins over D
    EXPECT_FALSE(logged("Moving to 2"));
    g->input().release(engine::key::a);
    g->input().release(engine::key::d);
    g->input().press(engine::key::space);
    frames(15);
    EXPECT_EQ(sh->thrown(), 1);
}

TEST_F(duellist, CommandsAreExactAndBlocked) {
    build();
    in->command("Shoot");
    in->command("shoot ");
    in->command("move up");
    seconds(0.3);
    EXPECT_EQ(sh->thrown(), 0);
    EXPECT_FALSE(logged("Moving to"));

    g->set_focus(false);  // the app went to the background
    in->command("shoot");
    seconds(0.3);
    EXPECT_EQ(sh->thrown(), 0);
    g->set_focus(true);

    other->finished = true;  // the match is over on this client
    in->command("shoot");
    in->command("move right");
    seconds(0.3);
    EXPECT_EQ(sh->thrown(), 0);
    EXPECT_FALSE(logged("Moving to"));
    other->finished = false;

    in->command("move right");
    in->command("shoot");
    seconds(0.3);
    EXPECT_TRUE(logged("Moving to 2"));
    EXPECT_EQ(sh->thrown(), 1);
}

TEST_F(duellist, KeysIgnoredWhenPausedOrFinished) {
    build();
    man->paused = true;
    g->input().press(engine::key::space);
    frames(15);
    g->input().release(engine::key::space);
    man->paused = false;
    me->finished = true;
    g->input().press(engine::key::space);
    frames(15);
    EXPECT_EQ(sh->thrown(), 0);
}

// shoottime 2.15 reloads in 3 s; the routine hides the hand's knife from 0.2 s to 2.4 s and ends
// at 2.65 s; a second press during the reload does nothing.
TEST_F(duellist, ThrowAndReloadTimeline) {
    build(0, 0);
    ASSERT_FLOAT_EQ(reg->currentknifedata()->shoottime, 2.15f);
    EXPECT_NEAR(sh->shoottimerdefault, 3.f, 1e-5f);
    EXPECT_TRUE(sh->shootenabled);
    sh->shoot();
    seconds(0.18);
    EXPECT_EQ(knives(), 0);
    sh->shoot();
    seconds(0.04);
    EXPECT_EQ(knives(), 1);
    EXPECT_FALSE(hand->active_self());
    seconds(2.16);  // 2.38 s
    EXPECT_FALSE(hand->active_self());
    seconds(0.04);  // 2.42 s
    EXPECT_TRUE(hand->active_self());
    EXPECT_TRUE(sh->is_running("throwknife"));
    seconds(0.25);  // 2.67 s
    EXPECT_FALSE(sh->is_running("throwknife"));
    sh->shoot();
    seconds(0.3);
    EXPECT_EQ(sh->thrown(), 1);
    EXPECT_FALSE(sh->shootenabled);
    seconds(0.3);  // 3.27 s after the throw
    EXPECT_TRUE(sh->shootenabled);
    sh->shoot();
    seconds(0.25);
    EXPECT_EQ(sh->thrown(), 2);
}

TEST_F(duellist, KarambitThrowsAPairWithOneHitId) {
    for (int knife : {10, 11, 4}) {
        build(0, knife);
        bool pair = knife != 4;
        sh->shoot();
        seconds(0.22);
        ASSERT_EQ(knives(), 1);
        seconds(1.1);  // 1.32 s
        EXPECT_EQ(knives(), 1);
        seconds(0.1);  // 1.42 s
        ASSERT_EQ(knives(), pair ? 2 : 1);
        std::vector<int> ids;
        for (auto* k : g->find_all_of_type<torvane::knife>()) ids.push_back(k->hitid());
        if (pair) {
            EXPECT_EQ(ids[0], ids[1]);
            EXPECT_GE(ids[0], 1);
            EXPECT_LE(ids[0], 9999);
        } else {
            EXPECT_EQ(ids[0], 0);
        }
    }
}

}  // namespace
