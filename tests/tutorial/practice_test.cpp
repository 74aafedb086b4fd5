// The practice range: the built scene with its wind, knife view and controls, the practice knife's
// bounces and drift, the cap on live knives, and the angle clamp of its look; every throw's answer
// (caption, mark, sound, score), the best score in the store, the wind panel and its rounds, and
// the targets, each hit by a throw the bot's flight solver aims.
#include <filesystem>
#include <unistd.h>

#include "bot/botaim.h"
#include "data/keys.h"
#include "duel/health.h"
#include "duel/manager.h"
#include "duel/rotatepanel.h"
#include "duel/uimanager.h"
#include "physics/collider.h"
#include "physics/rigid_body.h"
#include "range_fixture.h"
#include "duel/wind.h"
#include "render/components.h"
#include "scenes/knifetemplates.h"
#include "tutorial/practicescore.h"
#include "tutorial/testcontrol.h"
#include "tutorial/testknifethrow.h"

namespace range_test {
namespace {

namespace keys = torvane::keys;

TEST(ClampAngle, reads_angles_as_signed_before_clamping) {
    struct row {
        float a, min, max, want;
    };
    const row rows[] = {
        {350, -70, 20, -10}, {300, -70, 20, -60}, {30, -70, 20, 20},           {280, -70, 20, -70},
        {-10, -70, 20, -10}, {720, -70, 20, 0},   {190, -100, 100, -100},      {-200, -100, 100, 100},
        {95, -100, 100, 95}, {0, 290, 20, 0},     {std::nanf(""), -70, 20, 0},
    };
    for (const row& r : rows)
        EXPECT_FLOAT_EQ(torvane::testcontrol::ClampAngle(r.a, r.min, r.max), r.want)
            << r.a << " in [" << r.min << ", " << r.max << "]";
}

struct practice : range {
    torvane::testcontrol* tc = nullptr;
    void SetUp() override {
        load(torvane::practicescene);
        tc = g.find_of_type<torvane::testcontrol>();
        ASSERT_NE(tc, nullptr);
    }
    // A click of the held cursor (the first frame of the range takes the cursor).
    void click() {
        g.input().mouse_button(0, true);
        frames(1);
        g.input().mouse_button(0, false);
        frames(1);
    }
    torvane::testknifethrow* last() {
        auto all = g.find_all_of_type<torvane::testknifethrow>();
        return all.empty() ? nullptr : all.back();
    }
};

// The range draws its wind as a match does, and a knife drifts toward +x by the wind per step.
TEST_F(practice, wind_is_drawn_and_pushes_the_knife) {
    auto* m = torvane::manager::ins();
    ASSERT_NE(m, nullptr);
    seconds(0.5);
    EXPECT_GE(played("wind_gust"), 1);
    m->startwind(2.5f);
    float w = m->windstrength();
    ASSERT_NE(w, 0.f);
    tc->obj().set_rotation(engine::euler(-45, 0, 0));
    tc->throwknife();
    auto* k = last();
    ASSERT_NE(k, nullptr);
    // Only the wind acts sideways.
    k->forwarddrag = 0;
    k->horizontalpower = 0;
    for (int i = 0; i < 20; ++i) {
        vec3 before = k->obj().position();
        float dx = k->directioncombined.x;
        steps(1);
        // Each step moves by its motion, to which the wind added w since the step before.
        EXPECT_NEAR(k->obj().position().x - before.x, k->directioncombined.x, 1e-5f);
        if (i > 0) {
            EXPECT_NEAR(k->directioncombined.x - dx, w, 1e-6f);
        }
    }
}

// The view opens through the match HUD on the knife's second frame and keeps following it after
// it stuck; the HUD's knife view shows it.
TEST_F(practice, knife_view_opens_through_the_hud_and_keeps_following) {
    auto* u = torvane::uimanager::ins();
    ASSERT_NE(u, nullptr);
    tc->obj().set_rotation(engine::identity_rotation);
    click();
    auto* k = last();
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(u->camimage.active);
    EXPECT_EQ(u->currentcam(), k->followingcamera);
    EXPECT_EQ(k->followingcamera->target_texture, u->knifecamrender);
    seconds(2);
    ASSERT_TRUE(k->stuck());
    frames(1);
    EXPECT_EQ(k->followingcamera->obj().parent(), &k->obj());
    vec3 behind = k->obj().position() - 5.f * k->directioncombined + vec3{0, 0.5f, 0};
    EXPECT_LT(glm::distance(k->followingcamera->obj().position(), behind), 1e-3f);
    EXPECT_TRUE(u->camimage.active);
}

// The desktop look is the duel's: the held cursor, 0.25 degrees x 0.9 x the aim factor per pixel
// at any frame rate, the pitch held in 70 up / 20 down. Escape lets the cursor go and asks whether
// to leave; while it asks nothing turns or throws, and staying takes the cursor back.
TEST_F(practice, the_mouse_turns_the_view_with_its_pitch_held) {
    ASSERT_TRUE(g.input().mouse_captured());
    keys::sensitivity.set(g.store(), 5);  // the duel's aim factor: 0.9 x (sensitivity / 5 + 1)
    const float perpixel = 0.25f * 0.9f * 2.f;
    g.input().move_mouse({0, 0}, {40, 0});
    frames(1);
    EXPECT_NEAR(signed180(tc->obj().euler_angles().y), 40 * perpixel, 1e-3f);
    g.input().move_mouse({0, 0}, {40, 0});
    clock.advance(0.1);  // one slow frame turns as far as many fast ones
    g.frame();
    EXPECT_NEAR(signed180(tc->obj().euler_angles().y), 80 * perpixel, 1e-3f);
    for (int i = 0; i < 20; ++i) {
        g.input().move_mouse({0, 0}, {0, 30});
        frames(1);
    }
    EXPECT_NEAR(signed180(tc->obj().euler_angles().x), -70.f, 1e-3f);
    EXPECT_NEAR(signed180(tc->obj().euler_angles().z), 0.f, 1e-3f);

    g.input().press(engine::key::escape);
    frames(1);
    g.input().release(engine::key::escape);
    EXPECT_FALSE(g.input().mouse_captured());
    EXPECT_TRUE(tc->leavepanelopen());
    vec3 angles = tc->obj().euler_angles();
    g.input().move_mouse({0, 0}, {40, 0});
    frames(1);
    EXPECT_EQ(tc->obj().euler_angles(), angles);
    click();
    EXPECT_FALSE(g.input().mouse_captured());
    EXPECT_TRUE(g.find_all_of_type<torvane::testknifethrow>().empty());
    press(torvane::practicenames::stay);
    EXPECT_FALSE(tc->leavepanelopen());
    frames(1);
    EXPECT_TRUE(g.input().mouse_captured());
    EXPECT_TRUE(g.find_all_of_type<torvane::testknifethrow>().empty());
    click();
    EXPECT_EQ(g.find_all_of_type<torvane::testknifethrow>().size(), 1u);
}

// The range has a way out: the BACK control and the back key ask, a second back press or STAY
// closes the question, and leaving loads the menu. A phone's tap on BACK throws nothing.
TEST_F(practice, back_and_the_back_key_ask_then_leave_for_the_menu) {
    ASSERT_NE(named(torvane::practicenames::back), nullptr);
    EXPECT_TRUE(named(torvane::practicenames::back)->active_in_hierarchy()) << "in sight";
    EXPECT_FALSE(tc->leavepanelopen());
    auto back = [this] {
        g.input().press(engine::key::escape);
        frames(1);
        g.input().release(engine::key::escape);
        frames(1);
    };
    back();
    ASSERT_TRUE(tc->leavepanelopen());
    back();
    EXPECT_FALSE(tc->leavepanelopen());

    onphone();
    // The tap a phone makes on BACK: a touch for the game and a press for the UI.
    const vec2 at = middle(named(torvane::practicenames::back));
    g.input().touch_begin(7, at);
    ui().pointer_down(7, at);
    frames(1);
    g.input().touch_end(7, at);
    ui().pointer_up(7, at);
    frames(1);
    EXPECT_TRUE(tc->leavepanelopen());
    EXPECT_TRUE(g.find_all_of_type<torvane::testknifethrow>().empty()) << "the tap was BACK's";
    press(torvane::practicenames::leave);
    frames(1);
    EXPECT_EQ(g.scene_index(), 0);
    EXPECT_NE(g.find("menustandin"), nullptr);
}

// With no menu behind it (a program that has only the range) leaving ends the program.
TEST(practicerange, leaving_without_a_menu_ends_the_program) {
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 5, .clock = &clock}};
    engine::game::scope s(g);
    torvane::register_range_scenes(g);
    g.load_scene_now(torvane::practicescene);
    g.frame();
    auto* tc = g.find_of_type<torvane::testcontrol>();
    ASSERT_NE(tc, nullptr);
    tc->openleavepanel();
    tc->leave();
    clock.advance(1.0 / 60);
    g.frame();
    EXPECT_TRUE(g.device().quit_requested);
    EXPECT_EQ(g.scene_index(), torvane::practicescene);
}

// On a phone the drag panel turns it, the yaw held within 100 degrees either way too.
TEST_F(practice, a_phone_turns_with_the_drag_panel_within_its_yaw_range) {
    g.device().platform = engine::platform::android;
    auto* panel = torvane::rotatepanel::ins();
    ASSERT_NE(panel, nullptr);
    ui().pointer_down(2, {300, 300});
    for (int i = 1; i <= 40; ++i) {
        ui().pointer_move(2, {300.f + 40.f * static_cast<float>(i), 300});
        frames(1);
    }
    ui().pointer_up(2, {1900, 300});
    frames(1);
    EXPECT_NEAR(signed180(tc->obj().euler_angles().y), 100.f, 1e-3f);
    EXPECT_TRUE(g.find_all_of_type<torvane::testknifethrow>().empty());
    // Every new touch throws, a held one does not.
    g.input().touch_begin(4, {500, 500});
    frames(1);
    g.input().touch_move(4, {520, 500});
    frames(3);
    EXPECT_EQ(g.find_all_of_type<torvane::testknifethrow>().size(), 1u);
    g.input().touch_end(4, {520, 500});
    frames(1);
}

// A practice knife that meets nothing goes, through the border above or after the match knife's
// flight time, and the HUD's knife view closes with it.
TEST_F(practice, a_knife_that_meets_nothing_is_removed) {
    auto* u = torvane::uimanager::ins();
    struct row {
        const char* what;
        bool borders;
        double within;
    };
    for (const row& r :
         {row{"through the border above", true, 2.0}, row{"after the flight time", false, 10.2}}) {
        SCOPED_TRACE(r.what);
        for (const char* b :
             {"bordertop", "borderbottom", "borderfront", "borderback", "borderleft", "borderright"})
            if (engine::object* o = g.find(b)) o->get<engine::collider>()->set_enabled(r.borders);
        tc->obj().set_rotation(engine::euler(-70, 0, 0));
        tc->throwknife();
        engine::ref<torvane::testknifethrow> k = last();
        frames(2);
        ASSERT_TRUE(u->camimage.active);
        seconds(r.within - 0.3);
        if (!r.borders) {
            ASSERT_TRUE(k);
        }
        seconds(0.3);
        EXPECT_FALSE(k);
        EXPECT_FALSE(u->camimage.active);
        EXPECT_EQ(tc->live(), 0u);
    }
}

// However many throws, only the newest knives stay; the oldest goes first (with any knife stuck
// in it).
TEST_F(practice, live_knives_are_capped) {
    engine::ref<torvane::testknifethrow> first, newest;
    for (size_t i = 0; i < torvane::testcontrol::liveknives + 6; ++i) {
        tc->obj().set_rotation(engine::euler(0, -30.f + 2.f * static_cast<float>(i), 0));
        click();
        if (i == 0) first = last();
        newest = last();
        EXPECT_LE(g.find_all_of_type<torvane::testknifethrow>().size(), torvane::testcontrol::liveknives);
    }
    EXPECT_EQ(tc->live(), torvane::testcontrol::liveknives);
    EXPECT_FALSE(first);
    EXPECT_TRUE(newest);
}

// A knife with bouncecount 2 bounces off the first two things it meets, a duellist's body
// included, and sticks in the third; a knife later thrown into it moves nothing.
struct bouncing : range {
    torvane::testknifethrow* knifeat(vec3 at, engine::quat r, int bounces) {
        auto* o = g.create("practiceknife");
        o->set_position(at);
        o->set_rotation(r);
        o->add<engine::rigid_body>()->set_kinematic(false);
        auto* c = o->add<engine::collider>();
        c->set_box({0.02f, 0.02f, 0.25f});
        auto* k = o->add<torvane::testknifethrow>();
        k->power = 2.5f;
        k->gravity = 0;
        k->forwarddrag = 0;
        k->horizontalpower = 0;
        k->rotatespeed = 0;
        k->bouncecount = bounces;
        k->bouncestrength = 1;
        return k;
    }
    engine::object* box(const std::string& name, vec3 at, vec3 half, engine::object* parent = nullptr) {
        auto* o = g.create(name, parent);
        o->set_position(at);
        o->add<engine::collider>()->set_box(half);
        return o;
    }
};

TEST_F(bouncing, bouncecount_two_bounces_twice_off_a_duellist_too_and_sticks_at_the_third) {
    // A duellist ahead, a wall behind the thrower, a second wall ahead beyond the duellist.
    auto* duellist = g.create("duellist");
    duellist->add<torvane::health>();
    engine::object* chest = box("chest", {0, 1, 6}, {0.4f, 0.6f, 0.2f}, duellist);
    engine::object* back = box("wallback", {0, 1, -8}, {3, 3, 0.1f});
    engine::object* far = box("wallfar", {0, 1, 14}, {3, 3, 0.1f});
    (void)far;
    auto* k = knifeat({0, 1, 0}, engine::identity_rotation, 2);
    seconds(0.5);
    EXPECT_EQ(k->bounces(), 1);  // off the duellist
    EXPECT_LT(k->direction.z, 0.f);
    seconds(0.5);
    EXPECT_EQ(k->bounces(), 2);  // off the wall behind
    EXPECT_GT(k->direction.z, 0.f);
    EXPECT_FALSE(k->stuck());
    seconds(0.5);
    ASSERT_TRUE(k->stuck());
    EXPECT_EQ(k->obj().parent(), chest);
    EXPECT_TRUE(k->obj().get<engine::rigid_body>()->is_kinematic());
    EXPECT_TRUE(k->obj().get<engine::collider>()->enabled());
    (void)back;

    // A second knife sticks into the first one; the first stays where it is.
    vec3 at = k->obj().position();
    auto* k2 = knifeat(at + vec3{0, 0, -3}, engine::identity_rotation, 0);
    seconds(0.5);
    ASSERT_TRUE(k2->stuck());
    EXPECT_EQ(k->obj().parent(), chest);
    EXPECT_LT(glm::distance(k->obj().position(), at), 1e-4f);
}

// No match manager: no wind; the knife flies straight.
TEST_F(bouncing, no_match_manager_reads_as_no_wind) {
    ASSERT_EQ(torvane::manager::ins(), nullptr);
    auto* k = knifeat({0, 1, 0}, engine::identity_rotation, 0);
    seconds(0.4);
    EXPECT_FLOAT_EQ(k->obj().position().x, 0.f);
    EXPECT_FLOAT_EQ(k->direction.x, 0.f);
}

}  // namespace
}  // namespace range_test

namespace range_test {
namespace {

// The range's scoring through the real scene: throws aimed by the bot's flight solver.
struct scoring : range {
    torvane::testcontrol* tc = nullptr;
    torvane::practicescore* score = nullptr;
    torvane::manager* m = nullptr;
    void SetUp() override {
        load(torvane::practicescene);
        tc = g.find_of_type<torvane::testcontrol>();
        score = g.find_of_type<torvane::practicescore>();
        m = torvane::manager::ins();
        ASSERT_NE(tc, nullptr);
        ASSERT_NE(score, nullptr);
        ASSERT_NE(m, nullptr);
        seconds(0.5);  // the range's first wind
    }
    int target(const std::string& name) const {
        for (size_t i = 0; i < score->targets.size(); ++i)
            if (score->targets[i].name == name) return static_cast<int>(i);
        return -1;
    }
    // The look that sends the range's knife through `point` in the present wind.
    vec2 solve(vec3 point) {
        auto l = torvane::botaim::fromflight(torvane::knifeflights().front(), tc->obj().position(), m->windstrength());
        l.handoffset = tc->spawnplace->local_position();
        auto s = torvane::botaim::solve(l, point);
        EXPECT_TRUE(s.reaches);
        EXPECT_LT(s.miss, 0.02f);
        return {s.pitch, s.yaw};
    }
    // Throws along (pitch, yaw) and waits for the throw's answer.
    const torvane::practiceresult& throwat(vec2 look) {
        const int before = score->answered();
        tc->obj().set_rotation(engine::euler(look.x, look.y, 0));
        tc->throwknife();
        for (int i = 0; i < 60 * 12 && score->answered() == before; ++i) frames(1);
        EXPECT_EQ(score->answered(), before + 1);
        const auto& r = score->last();
        return r;
    }
    std::string hudtext(const char* name) {
        engine::object* o = named(name);
        EXPECT_NE(o, nullptr) << name;
        return o ? o->get<engine::ui::text>()->value : "";
    }
    bool captionshown() {
        engine::object* o = named(torvane::practicenames::caption);
        return o && o->active_in_hierarchy();
    }
};

// Every target, the two behind the low wall and at a duel's distance too, takes a knife aimed at
// its centre by the flight model: the answer says HIT and how far from the centre, the hit sound
// plays, a mark stays at the stick point for a few seconds, and the score rises by the points.
TEST_F(scoring, a_hit_shows_the_caption_and_distance_and_raises_the_score) {
    ASSERT_NE(g.find("lowwall"), nullptr);
    for (const char* name : {"target0", "target1", "target2", "walltarget", "dummy0", "opponent"}) {
        SCOPED_TRACE(name);
        const int i = target(name);
        ASSERT_GE(i, 0);
        const auto& t = score->targets[static_cast<size_t>(i)];
        const int scored = score->score(), sounds = played("knife_hit_body");
        const auto& r = throwat(solve(t.centre));
        EXPECT_TRUE(r.hit) << r.caption;
        EXPECT_EQ(r.target, i);
        // Where the spinning blade touched: within the knife's half length of the aimed centre.
        EXPECT_LT(r.distance, 0.35f);
        EXPECT_EQ(r.caption.rfind("HIT · ", 0), 0u) << r.caption;
        EXPECT_NE(r.caption.find(" cm from centre"), std::string::npos) << r.caption;
        EXPECT_GE(r.points, 30);
        EXPECT_EQ(score->score(), scored + r.points);
        EXPECT_EQ(played("knife_hit_body"), sounds + 1);
        frames(1);
        EXPECT_TRUE(captionshown());
        EXPECT_EQ(hudtext(torvane::practicenames::caption), r.caption);
        EXPECT_NE(hudtext(torvane::practicenames::score).find("SCORE " + std::to_string(score->score())),
                  std::string::npos);
        engine::object* mark = g.find("practicehitmark");
        ASSERT_NE(mark, nullptr);
        ASSERT_TRUE(r.at);
        EXPECT_LT(glm::distance(mark->position(), *r.at), 1e-3f);
        seconds(torvane::practicescore::marklife + 0.1);
        EXPECT_EQ(g.find("practicehitmark"), nullptr) << "the mark goes after a few seconds";
        EXPECT_FALSE(captionshown());
    }
}

// A knife aimed straight at the sign behind the low wall drops into the wall: a miss, low, with
// the other hit sound and a mark on the wall; one that passes beside or above a target says by
// how much and which way. A miss scores nothing.
TEST_F(scoring, a_miss_says_so_and_which_way) {
    const int wall = target("walltarget");
    ASSERT_GE(wall, 0);
    vec3 centre = score->targets[static_cast<size_t>(wall)].centre;
    float pitch = 0, yaw = 0;
    torvane::botaim::lookat(tc->obj().position(), centre, pitch, yaw);
    const int wood = played("knife_hit_wood");
    const auto& low = throwat({pitch, yaw});
    EXPECT_FALSE(low.hit);
    EXPECT_EQ(low.target, wall);
    EXPECT_LT(low.up, -0.2f);
    EXPECT_EQ(low.caption.rfind("MISS · ", 0), 0u) << low.caption;
    EXPECT_NE(low.caption.find(" low"), std::string::npos) << low.caption;
    EXPECT_EQ(played("knife_hit_wood"), wood + 1);
    ASSERT_NE(g.find("practicemissmark"), nullptr);
    EXPECT_LT(g.find("practicemissmark")->position().z, 13.f) << "in the low wall's face";
    EXPECT_EQ(score->score(), 0);

    // Beside and above a sign, where the knife passes its plane (offsets along no line to another
    // target, which the miss would then be told against).
    struct row {
        const char* target;
        float up, side;
        const char* word;
    };
    for (const row& w : {row{"target0", 1.2f, 0, " high"}, row{"target0", 0, -1.4f, " left"},
                         row{"target2", 0, 1.4f, " right"}}) {
        SCOPED_TRACE(w.word);
        const int i = target(w.target);
        ASSERT_GE(i, 0);
        const vec3 c = score->targets[static_cast<size_t>(i)].centre;
        vec3 line = c - tc->obj().position();
        line.y = 0;
        line = glm::normalize(line);
        const vec3 right{line.z, 0, -line.x};
        const auto& r = throwat(solve(c + vec3{0, w.up, 0} + right * w.side));
        EXPECT_FALSE(r.hit) << r.caption;
        EXPECT_EQ(r.target, i);
        EXPECT_NEAR(r.up, w.up, 0.1f);
        EXPECT_NEAR(r.right, w.side, 0.1f);
        EXPECT_EQ(r.caption, std::string("MISS · ") + torvane::practicescore::length(w.up + w.side) + w.word);
    }
    EXPECT_EQ(score->score(), 0);
    frames(1);
    EXPECT_EQ(hudtext(torvane::practicenames::caption), score->last().caption);
}

// The sign's rings score 50 in the middle down to 10 at the edge; lengths read in cm below half a
// metre and in metres above.
TEST(practicescore, rings_and_lengths) {
    struct row {
        float d;
        int points;
    };
    for (const row& r : {row{0, 50}, row{0.2f, 50}, row{0.3f, 40}, row{0.5f, 30}, row{0.7f, 20}, row{0.9f, 10},
                         row{1.0f, 10}, row{1.01f, 0}})
        EXPECT_EQ(torvane::practicescore::points(r.d, 1), r.points) << r.d;
    EXPECT_EQ(torvane::practicescore::length(0.12f), "12 cm");
    EXPECT_EQ(torvane::practicescore::length(-0.8f), "0.8 m");
    EXPECT_EQ(torvane::practicescore::length(2.34f), "2.3 m");
}

// The duel's wind panel shows the range's wind: its figure, and its arrow mirrored exactly when
// the wind blows toward -x (to the left as the range looks). Every five answered throws a new
// round draws a different wind, with its gust sound.
TEST_F(scoring, the_wind_arrow_follows_the_wind_and_each_round_draws_a_new_one) {
    auto* w = m->wind;
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->windpoint, nullptr);
    auto check = [&] {
        const float force = m->windstrength();
        const float shown = force / (w->windmultiplier * 0.0001f);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(std::fabs(shown)));
        EXPECT_EQ(w->windtext.text, buf);
        EXPECT_EQ(w->windpoint->local_scale().x, force < 0 ? -1.f : 1.f) << force;
        return force;
    };
    float before = check();
    EXPECT_NE(w->obj().get<engine::ui::rect_transform>(), nullptr) << "the duel's panel";
    const vec3 c = score->targets[static_cast<size_t>(target("target0"))].centre;
    for (int round = 2; round <= 4; ++round) {
        const int gusts = played("wind_gust");
        for (int i = 0; i < torvane::practicescore::throwsperround; ++i) throwat(solve(c));
        EXPECT_EQ(score->round(), round);
        seconds(0.1);
        EXPECT_EQ(played("wind_gust"), gusts + 1);
        float now = check();
        EXPECT_NE(now, before) << "round " << round;
        before = now;
    }
    // A knife flies by the wind it was thrown in, whatever comes after.
    tc->obj().set_rotation(engine::euler(-10, 0, 0));
    tc->throwknife();
    auto all = g.find_all_of_type<torvane::testknifethrow>();
    ASSERT_FALSE(all.empty());
    frames(1);
    EXPECT_EQ(all.back()->windforce(), m->windstrength());
}

// The best score is the store's: raised as the session's score passes it, there after a restart of
// the store, and shown on the HUD of the next session, which starts from zero.
TEST(practicebest, the_best_score_outlives_a_restart_of_the_store) {
    std::string dir = ::testing::TempDir() + "torvane_practicebest_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto session = [&dir](bool hit) {
        engine::manual_clock clock{100};
        engine::game g{engine::game_config{.data_dir = dir, .seed = 3, .clock = &clock}};
        engine::game::scope s(g);
        torvane::register_range_scenes(g);
        g.load_scene_now(torvane::practicescene);
        auto frame = [&] {
            clock.advance(1.0 / 60);
            g.frame();
        };
        for (int i = 0; i < 30; ++i) frame();
        auto* tc = g.find_of_type<torvane::testcontrol>();
        auto* score = g.find_of_type<torvane::practicescore>();
        EXPECT_NE(tc, nullptr);
        EXPECT_NE(score, nullptr);
        if (!tc || !score) return std::pair{-1, -1};
        EXPECT_EQ(score->score(), 0);
        const int best = score->best();
        if (hit) {
            const auto& t = score->targets.front();
            auto l = torvane::botaim::fromflight(torvane::knifeflights().front(), tc->obj().position(),
                                                 torvane::manager::ins()->windstrength());
            l.handoffset = tc->spawnplace->local_position();
            auto aim = torvane::botaim::solve(l, t.centre);
            tc->obj().set_rotation(engine::euler(aim.pitch, aim.yaw, 0));
            tc->throwknife();
            for (int i = 0; i < 600 && score->answered() == 0; ++i) frame();
            EXPECT_TRUE(score->last().hit);
            EXPECT_EQ(score->best(), score->score());
            EXPECT_EQ(torvane::keys::practicebest.get(g.store()), score->score());
        }
        EXPECT_TRUE(g.store().flush());
        return std::pair{best, score->score()};
    };
    auto [firstbest, firstscore] = session(true);
    EXPECT_EQ(firstbest, 0);
    EXPECT_GT(firstscore, 0);
    auto [secondbest, secondscore] = session(false);
    EXPECT_EQ(secondbest, firstscore);
    EXPECT_EQ(secondscore, 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace range_test
