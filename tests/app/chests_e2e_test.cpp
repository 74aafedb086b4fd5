// The free chest end to end against the services torvane-server runs (title backend with its time
// endpoint, room service) on loopback: a fresh client's clock comes from the endpoint, its first
// chest is ready 210 s later, a press and a watched advert open it, and the gold is the account's.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/networkconnection.h"
#include "menu/chestmanager.h"
#include "menu/gametimer.h"
#include "menu/menumanager.h"
#include "titlebackend/server.h"
#include "ui/elements.h"
#include "ui/ui_system.h"

namespace {

using app_test::app_harness;

int statistic(app_harness& h, const std::string& playfabid, const std::string& name) {
    for (auto& l : h.services->backend().store().list_players(100))
        if (l.who.playfab_id == playfabid)
            for (auto& st : l.statistics)
                if (st.name == name) return st.value;
    return -1;
}

TEST(chests_end_to_end,
     a_fresh_player_collects_the_free_chest_after_its_cooldown_and_the_account_holds_the_gold) {
    app_harness h;
    ASSERT_TRUE(h.started) << h.error;
    engine::game& g = h.client("player", 21);
    auto in = [&](auto f) { return h.in(g, f); };
    ASSERT_TRUE(h.run_until(
        [&] {
            return in([] {
                auto* c = torvane::networkconnection::ins();
                auto* t = torvane::gametimer::ins();
                return c && c->serviceready() && t && t->timeknown();
            });
        },
        30, 2));
    const std::string playfabid = h.logins[0]->playfabid();
    const int stamp = g.store().get_int("stamptime");
    // The endpoint's time, near this machine's.
    EXPECT_NEAR(stamp, static_cast<double>(time(nullptr)), 60);
    EXPECT_EQ(g.store().get_int("curtime"), stamp + 210);

    auto* chests = in([] { return torvane::menumanager::ins()->chestmanager; });
    h.run(200);
    EXPECT_FALSE(chests->freecollectbutton->active_in_hierarchy()) << "ready before its time";
    ASSERT_TRUE(h.run_until([&] { return chests->freecollectbutton->active_in_hierarchy(); }, 20));

    // A press on the collect button, the stand-in's video to its end, the opening.
    auto c = chests->freecollectbutton->get<engine::ui::rect_transform>()->screen_corners();
    const engine::vec2 at = (c[0] + c[2]) * 0.5f;
    auto& u = engine::ui::ui_system::of(g);
    u.pointer_down(0, at);
    u.pointer_up(0, at);
    ASSERT_TRUE(h.run_until([&] { return chests->freeopening(); }, 15));
    const int gold = in([] { return torvane::register_::ins()->gold; });
    EXPECT_GE(gold, torvane::chestmanager::freemin);
    EXPECT_LE(gold, torvane::chestmanager::freemax);
    // The save went out at the opening's first step.
    ASSERT_TRUE(h.run_until([&] { return statistic(h, playfabid, "gold") == gold; }, 10, 2));
    EXPECT_EQ(statistic(h, playfabid, "curtime"), g.store().get_int("curtime"));
    EXPECT_GT(g.store().get_int("curtime"), stamp + 210 + 3590);
}

}  // namespace
