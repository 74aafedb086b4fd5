// Screen fitting, pressed looks, the animation checkers and the frame counter.
#include <gtest/gtest.h>

#include "anim/animator.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "engine/game.h"
#include "support/animplay.h"
#include "support/animtest.h"
#include "support/changebuttonsize.h"
#include "support/fpscounter.h"
#include "support/menuresizer.h"
#include "support/movebuttonresizer.h"
#include "support/resizer.h"

namespace {

// A game on a manual clock without a canvas. The clock comes first because the game's config
// points to it.
struct widgets : ::testing::Test {
    engine::manual_clock clock;
    engine::game g{engine::game_config{.seed = 1, .clock = &clock}};
    engine::game::scope sc{g};
};

// The expected menu scale grows with width / height and the move button's falls with it. At
// 1024x768 the shape is 1.333, which gives about 1.333 / 1.775 = 0.7512 for the menu and 1.776 /
// 1.333 = 1.332 for the button.
TEST_F(widgets, resizers_fit_the_screen_shape_at_creation) {
    struct c {
        int w, h;
        float menu, move;
    } cases[] = {{1600, 900, 1.0016f, 0.9991f}, {1024, 768, 0.7512f, 1.3321f}, {2400, 1080, 1.2520f, 0.7993f}};
    for (auto& k : cases) {
        g.device().screen_width = k.w;
        g.device().screen_height = k.h;
        auto* m = g.create("menu");
        // The screen size has to be set before this: the scale is checked with no frame in
        // between, so adding the component is what fits the object.
        m->add<torvane::menuresizer>();
        auto* b = g.create("movebutton");
        b->add<torvane::movebuttonresizer>();
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(m->local_scale()[axis], k.menu, 5e-5) << k.w << "x" << k.h;
            EXPECT_NEAR(b->local_scale()[axis], k.move, 5e-5) << k.w << "x" << k.h;
        }
        // Only at creation: a later resize leaves them.
        g.device().screen_width = 100;
        g.frame();
        EXPECT_NEAR(m->local_scale().x, k.menu, 5e-5);
    }
}

// The plain resizer reacts to every press. The duel's one asks the manager for the local player
// and stops shrinking once that player has finished.
TEST_F(widgets, pressed_look_shrinks_until_the_local_duellist_has_finished) {
    auto* o = g.create("button");
    auto* r = o->add<torvane::resizer>();
    r->smaller();
    EXPECT_EQ(o->local_scale(), engine::vec3(0.8f));
    r->bigger();
    EXPECT_EQ(o->local_scale(), engine::vec3(1.f));

    auto* duelbutton = g.create("shootbutton");
    auto* c = duelbutton->add<torvane::changebuttonsize>();
    c->smaller();  // no match manager yet: it behaves like the plain one
    EXPECT_EQ(duelbutton->local_scale(), engine::vec3(0.8f));
    c->bigger();

    auto* m = g.create("manager")->add<torvane::manager>();
    auto* me = g.create("player1")->add<torvane::player>();
    // The other seat is empty, as playerid 0 makes the first entry the local player and only that
    // one matters here.
    m->players = {me, nullptr};
    m->playerid = 0;
    c->smaller();
    EXPECT_EQ(duelbutton->local_scale(), engine::vec3(0.8f));
    c->bigger();
    me->finished = true;
    // A press now leaves the full size, and the release after it must not grow the button beyond 1
    // either.
    c->smaller();
    EXPECT_EQ(duelbutton->local_scale(), engine::vec3(1.f));
    c->bigger();
    EXPECT_EQ(duelbutton->local_scale(), engine::vec3(1.f));
}

// The clip loops and is one second long, so it never ends by itself: when animplay's clip stops
// after two seconds, the component stopped it.
engine::anim_clip clip(const char* name) {
    engine::anim_clip c;
    c.name = name;
    c.length = 1;
    c.loop = true;
    c.tracks.push_back({"arm", {{0, {0, 0, 0}}, {1, {90, 0, 0}}}});
    return c;
}

struct model {
    engine::object* root;
    engine::animator* anim;
};
// The child's name matches the clips' track. There are seven clips, one more than animtest has
// keys.
model make_model(engine::game& g) {
    auto* root = g.create("model");
    g.create("arm", root);
    auto* a = root->add<engine::animator>();
    a->clips = engine::make_clip_set({clip("idle"), clip("run"), clip("throw"), clip("walk"), clip("die"), clip("win"),
                                      clip("spare")});
    return {root, a};
}

TEST_F(widgets, animplay_plays_each_clip_for_two_seconds_with_a_second_between) {
    auto m = make_model(g);
    auto* p = m.root->add<torvane::animplay>();
    // The list is filled before the first frame runs. From then on: a second of waiting, "run"
    // from 1 s to 3 s, a pause, "throw" from 4 s to 6 s.
    p->animations = {"run", "throw"};
    testing::internal::CaptureStderr();
    g.run_for(0.5);
    EXPECT_FALSE(m.anim->is_playing("run"));
    g.run_for(0.6);  // 1.1 s
    EXPECT_TRUE(m.anim->is_playing("run"));
    g.run_for(2.0);  // 3.1 s: stopped, a pause
    EXPECT_FALSE(m.anim->is_playing());
    g.run_for(1.0);  // 4.1 s
    EXPECT_TRUE(m.anim->is_playing("throw"));
    // 7.1 s in all, past the end of the second clip, so its stop message is in the captured
    // output.
    g.run_for(3.0);
    std::string out = testing::internal::GetCapturedStderr();
    // The lines are searched as one block, so their order counts and nothing may be logged between
    // them.
    EXPECT_NE(out.find("started\nplayingrun\nstoppedrun\nplayingthrow\nstoppedthrow\n"), std::string::npos) << out;
}

TEST_F(widgets, animtest_keys_cross_fade_to_the_first_six_clips) {
    auto m = make_model(g);
    auto* t = m.root->add<torvane::animtest>();
    t->animations = {"idle", "run", "throw", "walk", "die", "win", "spare"};
    g.frame();
    const engine::key keys[] = {engine::key::alpha1, engine::key::alpha2, engine::key::alpha3,
                                engine::key::alpha4, engine::key::alpha5, engine::key::alpha6};
    for (int i = 0; i < 6; ++i) {
        // Press, one frame, release: the key is seen as newly pressed in just that frame, and the
        // names are in the order of the keys.
        g.input().press(keys[i]);
        g.frame();
        g.input().release(keys[i]);
        EXPECT_EQ(m.anim->playing_name(), t->animations[size_t(i)]);
        if (i > 0) {
            EXPECT_TRUE(m.anim->fading());  // the first one has nothing to fade from
        }
        g.run_for(0.2);
        EXPECT_FALSE(m.anim->fading());  // over 0.15 s
    }
    // Held keys do not fade again; a key beyond the list does nothing.
    t->animations.resize(2);
    // Key 3 stands for index 2, which a list of two no longer has. The sixth clip from the loop
    // must go on playing.
    g.input().press(engine::key::alpha3);
    g.frame();
    EXPECT_EQ(m.anim->playing_name(), "win");
}

// The counter shows the frames a second the game runs at, on the manual clock at known rates: the
// smoothed rate settles on the real one, whatever rate came before.
TEST_F(widgets, fpscounter_shows_the_frame_rate_it_runs_at) {
    auto* o = g.create("fps");
    auto* t = o->add<engine::ui::text>();
    auto* f = o->add<torvane::fpscounter>();
    ASSERT_EQ(f->counter, t);
    g.frame();  // no time has passed: nothing to show, nothing divided by zero
    EXPECT_EQ(t->value, "");
    auto frames = [&](int n, double dt) {
        for (int i = 0; i < n; ++i) {
            clock.advance(dt);
            g.frame();
        }
    };
    struct row {
        double rate;
        const char* shown;
    } rows[] = {{60, "FPS : 60"}, {30, "FPS : 30"}, {144, "FPS : 144"}, {24, "FPS : 24"}, {60, "FPS : 60"}};
    for (const row& r : rows) {
        frames(300, 1.0 / r.rate);
        EXPECT_EQ(t->value, r.shown) << r.rate;
        EXPECT_EQ(f->shownrate(), static_cast<int>(r.rate));
    }
    // One long frame moves the number a tenth of the way, not all of it.
    frames(1, 0.25);
    EXPECT_GT(f->shownrate(), 20);
    EXPECT_LT(f->shownrate(), 60);
}

}  // namespace
