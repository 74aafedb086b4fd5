// What the renderer keeps between frames never outlives what it was gathered from: a picture
// taken through a camera in a physics step (as the replays take theirs) after a scene load, or
// after a shadow caster went away, is drawn from the scene as it is now. In a real window under
// Xvfb with Mesa's software rasteriser; the faults these cases guard against are reads of freed
// renderers, which the sanitizer build reports.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/game.h"
#include "picture_window.h"
#include "render/primitives.h"
#include "render/renderer.h"
#include "xvfb_display.h"

TEST_WINDOWS_SKIP_LEAK_CHECK()

namespace {

using engine::vec3;

constexpr int width = 320, height = 180;

// Takes a picture in every physics step through a camera into its render texture.
class picture_taker : public engine::behaviour {
public:
    engine::camera* view = nullptr;
    std::vector<uint8_t> first, last;
    int taken = 0;
    void fixed_update() override {
        view->render();
        last = view->target_texture->read_rgb();
        if (taken++ == 0) first = last;
    }
};

// Moves its object a little every frame, so that its shadow counts as moving (a duellist, a knife).
class jitter : public engine::behaviour {
public:
    void update() override {
        vec3 p = obj().local_position();
        p.x += (++n_ % 2) ? 0.02f : -0.02f;
        obj().set_local_position(p);
    }

private:
    int n_ = 0;
};

int brightness(const std::vector<uint8_t>& px, int x, int y) {
    size_t i = (size_t(y) * width + size_t(x)) * 3;
    return px[i] + px[i + 1] + px[i + 2];
}

// Seen straight down from the camera, the post's shadow falls on the ground in the picture's
// upper part and the ground below the post is lit.
bool shows_shadow_of_post_at_centre(const std::vector<uint8_t>& px) {
    return brightness(px, 160, 90 + 35) + 60 < brightness(px, 160, 90 - 35);
}

struct yard {
    engine::object* post = nullptr;
    picture_taker* taker = nullptr;
};

// Ground under a sun travelling forward and down, a post standing at `post_at` (it jitters when
// `moving`), a camera on the screen and a switched-off one into a render texture, both straight
// above the middle; with `taking`, a picture is taken through the second in every physics step.
yard build_yard(engine::game& g, vec3 post_at, bool moving, bool taking) {
    engine::game::scope sc(g);
    yard y;
    auto* sun = g.create("sun");
    sun->set_local_euler_angles({40, 0, 0});
    sun->add<engine::light>();
    g.create("ground")->add<engine::mesh_renderer>()->set_mesh(
        engine::primitives::box({200, 0.2f, 200}, {0.8f, 0.8f, 0.8f, 1}));
    y.post = g.create("post");
    y.post->set_local_position(post_at);
    y.post->add<engine::mesh_renderer>()->set_mesh(engine::primitives::box({1, 4, 1}));
    if (moving) y.post->add<jitter>();
    for (int capture = 0; capture < 2; ++capture) {
        auto* o = g.create(capture ? "capture camera" : "main camera");
        o->set_local_position({0, 12, -0.01f});
        o->look_at({0, 0, 0});
        auto* c = o->add<engine::camera>();
        c->clear = engine::clear_mode::solid_color;
        c->clear_color = {0, 0, 0, 1};
        if (!capture) continue;
        c->target_texture = std::make_shared<engine::render_texture>(width, height);
        c->set_enabled(false);  // drawn only when a picture is taken
        if (taking) {
            y.taker = o->add<picture_taker>();
            y.taker->view = c;
        }
    }
    return y;
}

class lifetime_test : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        g = std::make_unique<engine::game>(engine::game_config{.seed = 7, .clock = &clock});
        std::string err;
        win = test_display::open_picture_window(*g, width, height, err, true);
        if (!win) GTEST_SKIP() << err;
    }
    void TearDown() override {
        win.reset();
        g.reset();
    }
    // One frame `seconds` after the last.
    void frame(double seconds) {
        clock.advance(seconds);
        g->frame();
    }

    engine::manual_clock clock;
    std::unique_ptr<engine::game> g;
    std::unique_ptr<engine::window> win;
};

// The load of a map takes long enough that the next frame's physics steps come before the map's
// first draw; a picture taken in the first of them shows the new scene's shadows, not the menu's
// casters (which the load destroyed).
TEST_F(lifetime_test, a_picture_in_the_steps_after_a_slow_scene_load_shows_the_new_scene) {
    yard loaded;
    g->register_scene(0, [](engine::game& gg) { build_yard(gg, {-5, 2, 3}, true, false); });
    g->register_scene(1, [&](engine::game& gg) { loaded = build_yard(gg, {0, 2, 0}, false, true); });
    g->load_scene_now(0);
    for (int i = 0; i < 10; ++i) frame(1.0 / 60);
    g->load_scene(1);
    frame(1.0 / 60);  // draws the old scene, then loads the new one
    ASSERT_NE(loaded.taker, nullptr);
    EXPECT_EQ(loaded.taker->taken, 0);
    const uint64_t drawn = win->gfx().stats().frames;
    frame(1.0 / 3);
    EXPECT_EQ(win->gfx().stats().frames, drawn + 1);
    ASSERT_GT(loaded.taker->taken, 1) << "the slow frame's steps take pictures before it draws";
    EXPECT_TRUE(shows_shadow_of_post_at_centre(loaded.taker->first));
    EXPECT_TRUE(shows_shadow_of_post_at_centre(loaded.taker->last));
}

// A moving caster that stops drawing between a frame's draw and the next physics step leaves
// the next picture without its shadow: destroyed after a delay (its memory goes at the end of
// the frame it is due in, after that frame's draw), switched off, or its object deactivated.
TEST_F(lifetime_test, a_caster_gone_after_the_draw_casts_no_shadow_in_the_next_picture) {
    enum how { destroyed_later, switched_off, deactivated };
    for (how h : {destroyed_later, switched_off, deactivated}) {
        SCOPED_TRACE(h == destroyed_later ? "destroyed after a delay"
                     : h == switched_off  ? "renderer switched off"
                                          : "object deactivated");
        TearDown();
        SetUp();
        if (!win) return;
        yard y = build_yard(*g, {0, 2, 0}, true, true);
        // One physics step a frame.
        for (int i = 0; i < 10; ++i) frame(0.02);
        ASSERT_GT(y.taker->taken, 0);
        ASSERT_TRUE(shows_shadow_of_post_at_centre(y.taker->last)) << "the post's shadow is where it is looked for";
        switch (h) {
            case destroyed_later:
                engine::destroy(y.post, 0.01);
                frame(0.02);  // drawn with the post, which goes at the end of the frame
                break;
            case switched_off: y.post->get<engine::mesh_renderer>()->set_enabled(false); break;
            case deactivated: y.post->set_active(false); break;
        }
        const int before = y.taker->taken;
        const uint64_t drawn = win->gfx().stats().frames;
        frame(0.02);
        ASSERT_EQ(y.taker->taken, before + 1);
        EXPECT_EQ(win->gfx().stats().frames, drawn + 1) << "the picture came before the frame's draw";
        EXPECT_FALSE(shows_shadow_of_post_at_centre(y.taker->last));
    }
}

}  // namespace
