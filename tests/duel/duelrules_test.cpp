// Rules of the duel that need no second client: the wind draw, the clock text, the wind display
// per side, and the animation filter.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "data/register_.h"
#include "duel/animation.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "duel/timer.h"
#include "duel/wind.h"
#include "engine/clock.h"
#include "engine/game.h"
#include "scenes/levels.h"
#include "scenes/mapscenes.h"

namespace {

// The expected values are sets, so a draw outside the limits fails the comparison just as a value
// that never turns up does.
TEST(duelrules, calculatewind_draws_half_steps_between_the_limits_with_both_signs) {
    struct row {
        engine::vec2 limits;
        std::set<float> expected;
    };
    std::set<float> zero_to_three;
    for (int n = 0; n <= 6; ++n) {
        // At n = 0 both inserts add zero, which the set keeps once, so 0 to 3 gives 13 values:
        // zero and six magnitudes with either sign.
        zero_to_three.insert(n * 0.5f);
        zero_to_three.insert(-n * 0.5f);
    }
    // Limits need not lie on a half step: from 0.5 to 1.4 the steps 0.5 and 1 fit, while 1.5 is
    // past the end. Equal limits still leave the sign to chance.
    for (row r : {row{{0, 3}, zero_to_three}, row{{1, 1}, {-1.f, 1.f}},
                  row{{0.5f, 1.4f}, {-1.f, -0.5f, 0.5f, 1.f}}}) {
        // A fixed seed keeps the draws the same on each run, so a rare value cannot go missing on
        // one run and appear on the next.
        engine::game g(engine::game_config{.seed = 5});
        engine::game::scope s(g);
        auto* w = g.create("wind")->add<torvane::wind>();
        w->winddirection = r.limits;
        std::set<float> seen;
        for (int i = 0; i < 3000; ++i) seen.insert(w->calculatewind());
        EXPECT_EQ(seen, r.expected) << r.limits.x << ".." << r.limits.y;
    }
}

TEST(duelrules, clock_text) {
    // Seconds are cut, not rounded: 59.99 stays "0:59" and 0.4 shows "0:00". Seconds are padded to
    // two digits, minutes are not.
    std::map<double, std::string> cases{{119.5, "1:59"}, {9.2, "0:09"}, {10.05, "0:10"}, {60, "1:00"},
                                        {59.99, "0:59"}, {0.4, "0:00"}, {125, "2:05"},   {600, "10:00"}};
    for (auto& [r, text] : cases) EXPECT_EQ(torvane::timer::clocktext(r), text) << r;
}

TEST(duelrules, wind_display_per_side) {
    // side, value -> text, arrow mirrored, signed force / multiplier
    struct row {
        int side;
        float value;
        const char* text;
        bool mirrored;
    };
    // The text shows the size without the sign, so direction is told by the arrow alone. It is
    // mirrored for a negative wind on side 0 and a positive one on side 1; zero wind leaves it
    // unmirrored.
    for (row r : {row{0, 1.5f, "1.5", false}, row{1, 1.5f, "1.5", true}, row{0, -2.f, "2.0", true},
                  row{1, -2.f, "2.0", false}, row{1, 0.f, "0.0", false}}) {
        engine::game g;
        engine::game::scope s(g);
        auto* m = g.create("manager")->add<torvane::manager>();
        m->playerid = r.side;
        auto* wo = g.create("wind");
        auto* w = wo->add<torvane::wind>();
        // A multiplier other than 1 makes the strength check below notice if it is dropped: 1.5 *
        // 2 * 0.0001 gives 0.0003 on either side.
        w->windmultiplier = 2;
        w->windpoint = g.create("windpoint", wo);
        m->wind = w;
        m->startwind(r.value);
        EXPECT_EQ(w->windtext.text, r.text);
        EXPECT_EQ(w->windpoint->local_scale().x, r.mirrored ? -1.f : 1.f);
        // Both sides push knives the same way along world x.
        EXPECT_FLOAT_EQ(m->windstrength(), r.value * 2 * 0.0001f);
    }
}

TEST(duelrules, animation_filter) {
    // own, knife, current, requested -> accepted name (empty: ignored), clip
    struct row {
        bool own;
        int knife;
        const char* current;
        const char* val;
        const char* accepted;
        const char* clip;
    };
    // The accepted name and the clip can differ: knives 14 and 15 swap in a "ball" clip for the
    // own player, yet the state stays "reload" or "throw". An "idleafter" request counts only from
    // the state it names and is stored as plain "idle". Once in "dead1" a player refuses "idle",
    // but "de" does not count as dead.
    const row rows[] = {
        {true, 0, "idle", "idleafterthrow", "", ""},
        {false, 0, "throw", "idleafterthrow", "idle", "idle"},
        {false, 0, "idle", "reload", "", ""},
        {true, 0, "idle", "reload", "reload", "reload"},
        {true, 14, "idle", "reload", "reload", "ballreload"},
        {true, 15, "idle", "throw", "throw", "ballthrow"},
        {false, 14, "idle", "throw", "throw", "throw"},
        {true, 0, "idle", "dead1", "", ""},
        {false, 0, "idle", "dead1", "dead1", "dead1"},
        {false, 0, "dead1", "idle", "", ""},
        {false, 0, "run", "hit", "", ""},
        {false, 0, "run", "idleafterrun", "idle", "idle"},
        {false, 0, "de", "idle", "idle", "idle"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.current) + " -> " + r.val);
        engine::game g;
        engine::game::scope s(g);
        auto* reg = g.create("register")->add<torvane::register_>();
        ASSERT_TRUE(reg->catalogueloaded());
        reg->currentknife = r.knife;
        auto* m = g.create("manager")->add<torvane::manager>();
        auto* po = g.create("p0");
        auto* p0 = po->add<torvane::player>();
        auto* p1 = g.create("p1")->add<torvane::player>();
        auto* a = po->add<torvane::animation>();
        m->players = {p0, p1};
        // The animation sits on players[0], so playerid 0 makes it the local player's own and 1
        // makes it the opponent's.
        m->playerid = r.own ? 0 : 1;
        a->currentanimation = r.current;
        a->animate(r.val);
        // An ignored request must leave the current name untouched; the clip is not compared in
        // that case.
        if (std::string(r.accepted).empty()) {
            EXPECT_EQ(a->currentanimation, r.current);
        } else {
            EXPECT_EQ(a->currentanimation, r.accepted);
            EXPECT_EQ(a->lastclip, r.clip);
        }
    }
}

TEST(duelrules, level_files_hold_what_the_duel_needs) {
    for (const char* f : {"map1.json", "map2.json"}) {
        SCOPED_TRACE(f);
        std::string error;
        const torvane::leveldata* l = torvane::loadlevel(f, error);
        ASSERT_NE(l, nullptr) << error;
        ASSERT_TRUE(l->wind.has_value());
        for (int s = 0; s < 2; ++s) {
            const auto& side = l->sides[static_cast<size_t>(s)];
            // The standing spots are the start of the first path followed by the end of each path,
            // one more than there are paths.
            std::vector<engine::vec3> spots{side.paths[0].front()};
            for (auto& p : side.paths) spots.push_back(p.back());
            // Each path must begin exactly where the one before it ends, or a player walking on
            // would jump. Writing k + 1 < size also avoids the unsigned wrap that size - 1 would
            // give on an empty list.
            for (size_t k = 0; k + 1 < side.paths.size(); ++k) {
                if (!side.elevator || k != 1) {  // the elevator's path 2 starts at the lower spot
                    EXPECT_EQ(side.paths[k].back(), side.paths[k + 1].front());
                }
            }
            for (size_t k = 1; k < spots.size(); ++k) {
                // Along the ground: the quarry's elevator spot is a ledge above its neighbour.
                engine::vec3 step = spots[k] - spots[k - 1];
                float d = std::hypot(step.x, step.z);
                EXPECT_GE(d, 3.f);
                EXPECT_LE(d, 5.f);
            }
            // Facing the opponent across the map at duelling distances.
            for (auto& a : spots)
                for (auto& b : l->sides[static_cast<size_t>(1 - s)].paths[1]) {
                    // Unlike the spacing above, this distance includes height. It is measured from
                    // each spot to every point of the opponent's middle path, index 1.
                    float d = engine::distance(a, b);
                    EXPECT_GE(d, 20.f);
                    EXPECT_LE(d, 35.f);
                }
        }
        EXPECT_EQ(l->sides[0].elevator.has_value(), std::string(f) == "map2.json");
    }
    std::string error;
    // Two geometry entries sharing a name must be refused with a message saying so; the unfinished
    // JSON further down only has to fail.
    EXPECT_FALSE(torvane::parselevel(R"({"geometry":[{"name":"a","center":[0,0,0],"size":[1,1,1]},
        {"name":"a","center":[0,0,0],"size":[1,1,1]}],"sides":[]})",
                                     error));
    EXPECT_NE(error.find("used twice"), std::string::npos);
    EXPECT_FALSE(torvane::parselevel("{", error));
}

TEST(duelrules, scene_names_a_knife_can_stick_to_are_unique) {
    for (int scene : {1, 2}) {
        engine::game g;
        engine::game::scope s(g);
        torvane::register_duel_scenes(g);
        g.load_scene_now(scene);
        // One set serves both players of a scene, so a part name shared between them fails too. It
        // starts empty for each scene, so the two scenes may reuse names.
        std::set<std::string> names;
        int objects = 0;
        for (auto* p : g.find_all_of_type<torvane::player>(true)) {
            for (auto* part : p->disabledparts)
                EXPECT_TRUE(names.insert(part->name()).second) << part->name();
            ++objects;
        }
        // Without this count the uniqueness check would pass on a scene where no players were
        // found.
        EXPECT_EQ(objects, 2);
        for (const char* n : {"player0torso", "player1torso", "player0head"}) {
            EXPECT_NE(g.find(n), nullptr) << n;
        }
        // The manager's array order must match the object names, since playerid is used as an
        // index into it.
        EXPECT_EQ(g.find_of_type<torvane::manager>()->players[1]->obj().name(), "player1");
    }
}

}  // namespace
