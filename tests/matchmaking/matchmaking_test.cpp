// The pieces of the road on one game: the info string, the menu's play checks and map lock, the
// knife alert, and the recording manager with its sharing offer when the menu loads.
#include <gtest/gtest.h>

#include "data/keys.h"
#include "data/register_.h"
#include "matchmaking/matchui.h"
#include "matchmaking/networkconnection.h"
#include "menu/mapmenu.h"
#include "menu/menumanager.h"
#include "recording/recording.h"
#include "scenes/menuscene.h"
#include "support/everyplaymanager.h"
#include "support/recordui.h"
#include "ui/controls.h"

namespace {

using torvane::networkconnection;

struct menugame : ::testing::Test {
    engine::manual_clock clock{100};
    engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
    engine::game::scope sc{g};

    void SetUp() override {
        torvane::register_menu_scene(g);
        g.load_scene_now(0);
        g.frame();
    }
    torvane::register_& profile() { return *torvane::register_::ins(); }
    torvane::menumanager& menu() { return *torvane::menumanager::ins(); }
    engine::headless_recording& recorder() {
        return dynamic_cast<engine::headless_recording&>(engine::recording_service::of(g));
    }
};

TEST(infostring, fields_and_parsing) {
    engine::game g;
    engine::game::scope sc(g);
    auto& r = *g.create("register")->add<torvane::register_>();
    r.name = "abc";
    r.rating = 57;
    r.emblem = 3;
    r.currentknife = 11;
    EXPECT_EQ(networkconnection::infostring(r), "abc,57,3,11");

    struct c {
        const char* info;
        bool ok;
        const char* name;
        int rating, emblem, knife;  // knife 99: the value before stays
    } cases[] = {
        {"abc,57,3,11", true, "abc", 57, 3, 11},
        {"abc,57,3", true, "abc", 57, 3, 99},     // no knife: the old one stays
        {"a,b,57,3,11", true, "a,b", 57, 3, 11},  // a comma in the name does not shift the numbers
        {"abc,x7,3,11", false, "abc", 1, 3, 11},  // a bad number leaves its field
        {"abc,57,3,11z", false, "abc", 57, 3, 99},
        {"abc", false, "abc", 1, 2, 99},
        {"", false, "", 1, 2, 99},
    };
    for (const auto& k : cases) {
        r.opponentrating = 1;
        r.opponentemblem = 2;
        r.opponentknife = 99;
        EXPECT_EQ(networkconnection::parseinfo(k.info, r), k.ok) << k.info;
        EXPECT_EQ(r.opponentname, k.name) << k.info;
        EXPECT_EQ(r.opponentrating, k.rating) << k.info;
        EXPECT_EQ(r.opponentemblem, k.emblem) << k.info;
        EXPECT_EQ(r.opponentknife, k.knife) << k.info;
    }
}

TEST(bucket, fifty_is_the_last_rating_of_bucket_zero) {
    EXPECT_EQ(networkconnection::bucket(0), 0);
    EXPECT_EQ(networkconnection::bucket(50), 0);
    EXPECT_EQ(networkconnection::bucket(51), 1);
    EXPECT_EQ(networkconnection::bucket(100000), 1);
}

TEST_F(menugame, menu_scene_starts_covered_until_connected) {
    EXPECT_TRUE(menu().connectingscreen->active_self());
    EXPECT_FALSE(menu().playbutton->active_self());
    EXPECT_FALSE(networkconnection::ins()->match->showing());
    // A second menu load keeps the one connection object and its screen.
    auto* first = networkconnection::ins();
    g.load_scene(0);
    g.frame();
    g.frame();
    EXPECT_EQ(networkconnection::ins(), first);
    EXPECT_EQ(g.find_all_of_type<networkconnection>(true).size(), 1u);
    EXPECT_EQ(g.find_all_of_type<torvane::register_>(true).size(), 1u);
}

TEST_F(menugame, map_menu_locks_the_quarry_below_rating_one_hundred) {
    struct c {
        int rating;
        int quarryopened;  // -1: key absent
        bool locked;
    } cases[] = {{99, -1, true}, {100, -1, false}, {99, 1, false}, {99, 0, true}, {0, 2, true}};
    for (const auto& k : cases) {
        g.store().delete_all();
        if (k.quarryopened >= 0) torvane::keys::quarryopened.set(k.quarryopened);
        profile().rating = k.rating;
        menu().mapmenuobject->set_active(false);
        menu().mapmenu->openmapmenu();
        EXPECT_TRUE(menu().mapmenuobject->active_self());
        EXPECT_EQ(menu().mapmenu->quarrylock->active_self(), k.locked) << k.rating << " " << k.quarryopened;
    }
}

TEST_F(menugame, play_with_an_unowned_knife_alerts_and_restarts_the_alert) {
    for (auto& k : profile().knifes) k.knifeowned = false;
    profile().currentknife = 4;
    auto* alert = menu().youdontownthisknifeimage;
    menu().playcheck();
    EXPECT_FALSE(menu().mapmenuobject->active_self());
    EXPECT_TRUE(alert->enabled());
    g.run_for(1.0);
    EXPECT_TRUE(alert->enabled());
    menu().playcheck();  // a press while it shows starts it over
    EXPECT_FLOAT_EQ(alert->alpha(), 0);
    g.run_for(1.0);
    EXPECT_TRUE(alert->enabled());
    EXPECT_NEAR(alert->alpha(), 1, 1e-4);
    g.run_for(0.5);
    EXPECT_FALSE(alert->enabled());

    profile().knifes[4].knifeowned = true;
    menu().playcheck();
    EXPECT_TRUE(menu().mapmenuobject->active_self());
}

TEST_F(menugame, play_writes_the_level_and_the_knife_and_opens_the_search) {
    profile().currentknife = 7;
    profile().gold = 0;
    menu().play(1);
    EXPECT_EQ(profile().currentlevel, 1);
    EXPECT_EQ(torvane::keys::currentknife.get(), 7);
    auto* m = networkconnection::ins()->match;
    EXPECT_TRUE(m->showing());
    EXPECT_TRUE(m->searchinggroup->obj().active_self());
    g.run_for(1.0);
    EXPECT_NEAR(m->searchinggroup->alpha, 1, 1e-4);
    // The knife spins while searching, at 200 degrees a second.
    float before = m->searchingknifeicon->local_euler_angles().z;
    g.run_for(0.1);
    float turned = std::fmod(m->searchingknifeicon->local_euler_angles().z - before + 720.f, 360.f);
    EXPECT_NEAR(turned, 20, 2);
    m->cancel();
    EXPECT_FALSE(m->showing());
    EXPECT_FLOAT_EQ(m->searchinggroup->alpha, 0);
}

TEST_F(menugame, recording_follows_the_switch_and_sharing_follows_the_last_record) {
    auto& e = *torvane::everyplaymanager::ins();
    auto menuload = [&] {
        g.load_scene(0);
        g.frame();
        g.frame();
        g.frame();
    };
    // Switch off: nothing starts, nothing is offered.
    e.startrecording();
    e.stoprecording(true);
    menuload();
    EXPECT_TRUE(recorder().calls.empty());

    struct c {
        bool valid;
        bool shared;
    } cases[] = {{true, true}, {false, false}};
    torvane::keys::recording.set(1);
    for (const auto& k : cases) {
        recorder().calls.clear();
        e.startrecording();
        e.startrecording();  // already running: one start
        e.stoprecording(k.valid);
        e.stoprecording(!k.valid);  // not running: keeps the verdict
        menuload();
        std::vector<std::string> want{"start", "stop"};
        if (k.shared) want.push_back("show_sharing");
        EXPECT_EQ(recorder().calls, want) << k.valid;
    }

    // A valid record is offered once, on the first menu load after it; the next one is offered again.
    recorder().calls.clear();
    e.startrecording();
    e.stoprecording(true);
    menuload();
    menuload();
    EXPECT_EQ(recorder().calls, (std::vector<std::string>{"start", "stop", "show_sharing"}));
    e.startrecording();
    e.stoprecording(true);
    menuload();
    EXPECT_EQ(recorder().calls,
              (std::vector<std::string>{"start", "stop", "show_sharing", "start", "stop", "show_sharing"}));
}

TEST_F(menugame, recording_switch_turns_recording_on_and_off) {
    auto* press = g.find("recordbutton")->get<engine::ui::button>();
    auto* dot = g.find_of_type<torvane::recordui>()->recordonimage;
    EXPECT_FALSE(dot->active_self());  // nothing stored: off
    press->click();
    EXPECT_EQ(torvane::keys::recording.get(), 1);
    EXPECT_TRUE(dot->active_self());
    press->click();
    EXPECT_EQ(torvane::keys::recording.get(), 0);
    EXPECT_FALSE(dot->active_self());

    // A stored value other than 1 reads as off and is stored back as 0 when the menu starts.
    torvane::keys::recording.set(7);
    g.load_scene(0);
    g.frame();
    g.frame();
    EXPECT_EQ(torvane::keys::recording.get(), 0);
    g.find("everyplaybutton")->get<engine::ui::button>()->click();
    EXPECT_EQ(recorder().calls, std::vector<std::string>{"show_main_view"});
}

}  // namespace
