// The menu's purchase on the road of a real match: two clients against a real room server on
// loopback. A player with a seeded profile buys a knife in the showcase and wears an emblem, both by
// presses and a drag through the UI system, then plays: the opponent's versus screen shows that
// knife and that emblem, the knife the player throws is the one bought, and the match is won with it.
#include <gtest/gtest.h>

#include "backend/playfabmanager.h"
#include "data/keys.h"
#include "duel/health.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/player.h"
#include "menu/knifemove.h"
#include "menu/menuemblem.h"
#include "road_harness.h"
#include "services/recording_title_backend.h"

namespace {

using road_test::road_harness;

engine::object* under(engine::object* root, const std::string& name) {
    std::vector<engine::object*> all{root};
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->name() == name) return all[i];
        for (auto* c : all[i]->children()) all.push_back(c);
    }
    return nullptr;
}

TEST(menuroad, a_knife_bought_in_the_menu_is_the_knife_shown_to_the_opponent_and_thrown) {
    road_harness h;
    engine::game& a = h.a;
    engine::game& b = h.b;
    services::recording_title_backend* saves = nullptr;
    {
        engine::game::scope s(a);
        auto owned = std::make_unique<services::recording_title_backend>();
        saves = owned.get();
        saves->takestatistics = true;
        a.set_service<services::title_backend_api>(std::move(owned));
        // As after the login of a new account: saves may go out.
        torvane::playfabmanager::ins()->loaddata(std::vector<services::statistic_value>{});
        // A seeded device: rating 200 opens knives 1 and 2 and emblems up to 4; 400 gold; only the
        // first knife owned.
        auto& r = road_harness::profile(a);
        r.name = "alice";
        r.rating = 200;
        r.gold = 400;
        road_harness::menu(a)->registerloadeddata();
        ASSERT_TRUE(r.knifes[1].knifeunlocked);
        ASSERT_FALSE(r.knifes[1].knifeowned);
    }
    h.setup(b, {"bob", 210, 100, 0, 0});
    ASSERT_TRUE(h.connect_both());
    h.run(0.5);

    const int price = h.in(a, [] { return road_harness::menu(engine::the_game())->knifes[1].price; });
    {
        // A drag to the left across the showcase brings knife 1 to the centre.
        engine::game::scope s(a);
        auto& ui = engine::ui::ui_system::of(a);
        auto c = a.find("knifearea")->get<engine::ui::rect_transform>()->screen_corners();
        engine::vec2 mid = (c[0] + c[2]) * 0.5f;
        ui.pointer_down(0, mid);
        ui.pointer_move(0, mid - engine::vec2{60, 0});
        h.tick(1);
        ui.pointer_up(0, mid - engine::vec2{60, 0});
    }
    h.run(0.7);
    EXPECT_EQ(road_harness::profile(a).currentknife, 1);
    {
        engine::game::scope s(a);
        auto& km = *road_harness::menu(a)->knifemove;
        auto* page = &km.statmenu[static_cast<size_t>(km.shownpage())].rect->obj();
        auto* buy = under(page, "buybutton");
        ASSERT_TRUE(buy && buy->active_in_hierarchy());
    }
    // The buy button of the shown page, then the emblem panel and emblem 4 in it.
    ASSERT_TRUE(h.press(a, "buybutton"));
    h.tick(2);
    auto& ra = road_harness::profile(a);
    EXPECT_TRUE(ra.knifes[1].knifeowned);
    EXPECT_EQ(ra.gold, 400 - price);
    ASSERT_TRUE(h.press(a, "emblemsbutton"));
    h.tick(1);
    ASSERT_TRUE(h.press(a, "emblem4"));
    h.tick(1);
    EXPECT_EQ(ra.emblem, 4);
    {
        engine::game::scope s(a);
        road_harness::menu(a)->emblemmenuobject->set_active(false);
    }
    h.tick(2);
    ASSERT_GT(saves->requests.size(), 0u);

    // Both play the first map; bob's versus screen shows alice's new knife and emblem.
    ASSERT_TRUE(h.play(a, 1));
    ASSERT_TRUE(h.run_until([&] { return road_harness::client(a).in_room(); }, 3));
    h.run(0.5);
    ASSERT_TRUE(h.play(b, 1));
    ASSERT_TRUE(h.run_until([&] { return road_harness::profile(b).opponentname == "alice"; }, 5));
    h.run(1.3);
    EXPECT_EQ(road_harness::profile(b).opponentknife, 1);
    EXPECT_EQ(road_harness::profile(b).opponentemblem, 4);
    {
        engine::game::scope s(b);
        auto& mb = road_harness::match(b);
        auto& rb = road_harness::profile(b);
        EXPECT_TRUE(mb.vsgroup->obj().active_self());
        EXPECT_EQ(mb.player2knifeicon->sprite.name, rb.knifes[1].knifeicon.name);
        EXPECT_EQ(mb.player2emblemimage->sprite.name, rb.emblems[4].emblemsprite.name);
        EXPECT_EQ(mb.player2name->value, "alice");
    }

    auto started = [&](engine::game& g) {
        return g.scene_index() == 1 && h.logged(g, "Photon; Game started");
    };
    ASSERT_TRUE(h.run_until([&] { return started(a) && started(b); }, 10));
    ASSERT_TRUE(h.run_until(
        [&] { return h.logged(a, "Photon; Starting game") && h.logged(b, "Photon; Starting game"); }, 3));
    h.run(0.5);

    // Alice throws: the knife that flies on bob's screen is the bought one.
    torvane::player* thrower = h.in(a, [] { return torvane::manager::ins()->currentplayer(); });
    ASSERT_NE(thrower, nullptr);
    h.in(a, [&] { thrower->command("shoot"); });
    ASSERT_TRUE(
        h.run_until([&] { return h.in(b, [&] { return b.find_of_type<torvane::knife>() != nullptr; }); }, 2));
    torvane::knife* kb = h.in(b, [&] { return b.find_of_type<torvane::knife>(); });
    EXPECT_EQ(kb->knifeType, torvane::helper::knifetype::Bayonet2);

    // And she wins with it.
    for (int i = 0; i < 3; ++i) {
        h.in(a, [&] { torvane::manager::ins()->otherplayer()->obj().get<torvane::health>()->damage(-1, 0); });
        h.tick(2);
    }
    ASSERT_TRUE(
        h.run_until([&] { return !h.in(a, [] { return torvane::manager::ins()->outcome(); }).empty(); }, 5));
    EXPECT_EQ(h.in(a, [] { return torvane::manager::ins()->outcome(); }), "won");
    EXPECT_EQ(h.in(a, [] { return torvane::keys::currentknife.get(); }), 1);
}

}  // namespace
