// The three reminders: their texts and delays, one waiting per kind, the free chest's timed from
// its ready time, none for a delay that has passed, and what happens when one falls due where no
// notification service runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "chest_fixture.h"
#include "data/helper.h"
#include "notify/notifications.h"

namespace {

namespace keys = torvane::keys;
using torvane::pushnotification;
using torvane::testing::menufixture;

const engine::notifications::pending* waiting(engine::game& g, const char* kind) {
    return engine::notifications::of(g).find(kind);
}

TEST_F(menufixture, each_reminder_has_its_text_and_delay_and_scheduling_a_kind_again_replaces_it) {
    load();
    settle();
    auto& p = *pushnotification::ins();
    // The call back to the game is set at start, 48 hours out.
    auto* back = waiting(*g, pushnotification::returnkind);
    ASSERT_NE(back, nullptr);
    EXPECT_NEAR(back->due - clock.now(), 48 * 3600, 1);
    EXPECT_EQ(back->n.title, "Torvane");

    // The free chest's, from its real ready time (here moved by a cloud load to 500 s out).
    keys::curtime.set(store(), keys::stamptime.get(store()) + 500);
    p.sendpush();
    auto* free = waiting(*g, pushnotification::freekind);
    ASSERT_NE(free, nullptr);
    EXPECT_NEAR(free->due - clock.now(), 500, 1e-6);
    EXPECT_EQ(free->n.text, "Free chest is ready for collection.");
    run(100);
    p.sendpush();
    EXPECT_EQ(engine::notifications::of(*g).waiting().size(), 2u);  // the call back and the free chest
    EXPECT_NEAR(waiting(*g, pushnotification::freekind)->due - clock.now(), 400, 1);

    // The combat chest's, until its day ends; none once the day is over (and the old one goes).
    keys::chestdaytimer.set(store(), torvane::helper::today() + 7200);
    p.sendpushfordailycombatchest();
    auto* combat = waiting(*g, pushnotification::combatkind);
    ASSERT_NE(combat, nullptr);
    EXPECT_NEAR(combat->due - clock.now(), 7200, 1e-6);
    EXPECT_EQ(combat->n.text, "Daily Combat Chest has been reset. Win 5 times to open.");
    for (int over : {0, -10}) {
        keys::chestdaytimer.set(store(), torvane::helper::today() + over);
        p.sendpushfordailycombatchest();
        EXPECT_EQ(waiting(*g, pushnotification::combatkind), nullptr) << over;
    }
}

TEST_F(menufixture, the_call_back_draws_its_text_anew_each_time_and_waits_alone) {
    load();
    auto& p = *pushnotification::ins();
    std::set<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        p.sendpushafter4896hours();
        texts.insert(waiting(*g, pushnotification::returnkind)->n.text);
    }
    const auto& all = pushnotification::returntexts();
    EXPECT_EQ(texts, std::set<std::string>(all.begin(), all.end()));
    int kinds = 0;
    for (auto& w : engine::notifications::of(*g).waiting()) kinds += w.kind == pushnotification::returnkind;
    EXPECT_EQ(kinds, 1);
}

TEST_F(menufixture, opening_a_chest_schedules_its_reminder_and_a_menu_start_renews_a_cooling_one) {
    readyfreechest();
    EXPECT_EQ(waiting(*g, pushnotification::freekind), nullptr) << "the chest is ready: nothing to announce";
    tap(chests().freecollectbutton);
    run(3);
    ASSERT_TRUE(chests().freeopening());
    auto* free = waiting(*g, pushnotification::freekind);
    ASSERT_NE(free, nullptr);
    EXPECT_NEAR(free->due - clock.now(), timer().curtime, 1.5);

    keys::dailychestlimitcount.set(store(), 5);
    run(3);
    tap(chests().freeokobject);
    run(1);
    tap(chests().combatcollectbutton);
    auto* combat = waiting(*g, pushnotification::combatkind);
    ASSERT_NE(combat, nullptr);
    EXPECT_NEAR(combat->due - clock.now(), torvane::helper::remainingsecondstocollectchest(), 1e-6);

    // A later menu (back from a duel) schedules both again, from the same ready times.
    engine::notifications::of(*g).cancel(pushnotification::freekind);
    engine::notifications::of(*g).cancel(pushnotification::combatkind);
    g->load_scene(1);
    run(1);
    g->load_scene(0);
    run(1.5);
    EXPECT_NE(waiting(*g, pushnotification::freekind), nullptr);
    EXPECT_NE(waiting(*g, pushnotification::combatkind), nullptr);
}

TEST_F(menufixture, a_reminder_that_falls_due_without_a_notification_service_is_logged_not_shown) {
    load();
    settle();
    keys::curtime.set(store(), keys::stamptime.get(store()) + 30);
    pushnotification::ins()->sendpush();
    run(29);
    EXPECT_FALSE(logged("Reminder; Not shown (headless) : Free chest is ready for collection."));
    run(2);
    EXPECT_TRUE(logged("Reminder; Not shown (headless) : Free chest is ready for collection."));
    EXPECT_EQ(waiting(*g, pushnotification::freekind), nullptr);
}

TEST(desktopnotifier, without_a_session_bus_it_does_not_try_and_says_why) {
    const char* had = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = had ? had : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto n = engine::make_desktop_notifier("Torvane test");
    n->show("freechest", {"Torvane", "Free chest is ready for collection.", {1, 1, 1, 1}, true});
    std::vector<engine::notification_outcome> got;
    for (int i = 0; i < 500 && got.empty(); ++i) {
        got = n->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (had) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].delivered);
    EXPECT_EQ(got[0].why, "no session bus");
    EXPECT_EQ(got[0].kind, "freechest");
}

}  // namespace
