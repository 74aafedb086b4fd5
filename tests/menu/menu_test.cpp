// The main menu as a player meets it: the gold display and its count-up, the back key's order and
// the quit panel, quitting with a save and a flushed store, the settings kept in the store, the
// review prompt, the penalty for a match left unfinished, the knife-level, emblem and quarry
// banners with their log lines, and the log panel over every scene.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "data/keys.h"
#include "menu/mapmenu.h"
#include "recording/recording.h"
#include "support/videosui.h"
#include "menu_fixture.h"
#include "services/backend/settings.h"
#include "ui/controls.h"

namespace {

using menu_test::menugame;
namespace keys = torvane::keys;

// The search goes down through children whether they are active or not, so it reaches parts of
// closed panels and gives the first match in depth-first order, or null when the name is absent.
// The menu canvas itself must exist, since the search starts from it unchecked.
engine::object* canvasobject(menugame& m, const std::string& name) {
    return menugame::find_under(m.g->find("menucanvas"), name);
}

// The payout has two speeds: the profile and the store take the sum within the call, 40 + 60 =
// 100, while the label climbs there over the two seconds passed in.
TEST(menu, gold_counts_up_while_the_purse_holds_the_new_amount_at_once) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.gold = 40; });
    auto s = m.scope();
    // Loading may already have sent saves, so the test counts from here instead of from zero.
    const size_t before = m.saves();
    m.menu().increasegoldwithanim(60, 2);
    EXPECT_EQ(m.profile().gold, 100);
    EXPECT_EQ(keys::gold.get(m.store()), 100);
    // One second is half of the count-up, so the label must stand strictly between the old 40 and
    // the new 100.
    m.run(1);
    const int midway = std::stoi(m.menu().goldtext->value);
    EXPECT_GT(midway, 40);
    EXPECT_LT(midway, 100);
    // This brings the total to 2.1 s, just past the end of the count-up, where the label must show
    // the exact sum and not a rounded step near it.
    m.run(1.1);
    EXPECT_EQ(m.menu().goldtext->value, "100");
    EXPECT_EQ(m.saves(), before + 1) << "one cloud save for the payout";
    // The gold travels as the first statistic of the request, and the save carries the final 100,
    // not an amount from partway through the count-up.
    EXPECT_EQ(m.backend->requests.back().statistics[0].value, 100);
}

TEST(menu, a_payout_of_nothing_changes_nothing_and_saves_nothing) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.gold = 40; });
    auto s = m.scope();
    // Time passes before the count is taken, so a save that leaves shortly after loading is not
    // blamed on the payout.
    m.run(0.2);
    const size_t before = m.saves();
    m.menu().increasegoldwithanim(0, 1);
    m.run(1.2);
    EXPECT_EQ(m.profile().gold, 40);
    EXPECT_EQ(m.menu().goldtext->value, "40");
    EXPECT_EQ(m.saves(), before);
    // The seed wrote the profile's field directly and left the store without a gold key. The key
    // still being absent shows that a change of 0 does not write the store either.
    EXPECT_FALSE(keys::gold.has(m.store()));
}

TEST(menu, the_back_key_closes_panels_in_order_then_asks_to_quit) {
    menugame m;
    m.load();
    auto s = m.scope();
    auto& mm = m.menu();
    // Both panels are open at once, so each press has to choose. The settings go first, then the
    // map chooser, and only with nothing left to close does the key bring up the quit question.
    mm.mapmenu->openmapmenu();
    mm.settingsmenuobject->set_active(true);
    // The helper holds the key for one frame and releases it for another, so each call is one
    // complete press and its result can be read straight after.
    m.key(engine::key::escape);
    EXPECT_FALSE(mm.settingsmenuobject->active_self());
    EXPECT_TRUE(mm.mapmenuobject->active_self());
    m.key(engine::key::escape);
    EXPECT_FALSE(mm.mapmenuobject->active_self());
    EXPECT_FALSE(mm.androidquitmenu->active_self());
    m.key(engine::key::escape);
    EXPECT_TRUE(mm.androidquitmenu->active_self());
    m.key(engine::key::escape);
    EXPECT_TRUE(mm.androidquitmenu->active_self()) << "a back press leaves the quit panel open";
    // The quit panel ignores the back key, so its own button has to close it. The press must
    // succeed, or the next part would start with the question still open.
    ASSERT_TRUE(m.press("quitno"));
    m.frames();
    // The news panel goes before every other.
    mm.newsmenu->set_active(true);
    mm.emblemmenuobject->set_active(true);
    m.key(engine::key::escape);
    EXPECT_FALSE(mm.newsmenu->active_self());
    EXPECT_TRUE(mm.emblemmenuobject->active_self());
}

// What the UI finds under the middle of a named element: the element (or a part of it) when it is
// on top there.
bool ontop(menugame& m, const std::string& name) {
    // A hit on a child, such as a label inside a button, counts as the element itself, so the walk
    // goes from the hit object up through its parents. With nothing under the point the walk does
    // not start and the answer is false.
    engine::object* o = m.g->find(name);
    if (!o) return false;
    auto* hit = engine::ui::ui_system::of(*m.g).raycast(m.middle(o));
    for (engine::object* p = hit ? &hit->obj() : nullptr; p; p = p->parent())
        if (p == o) return true;
    return false;
}

// The panels over the menu's own go first: the recordings' panels close before anything under
// them, and over a panel that cannot be closed (the first start's welcome, the name entry, the
// covers) the key asks to quit with the question drawn on top, where it can be answered.
TEST(menu, the_back_key_takes_the_top_panel_first_and_asks_to_quit_in_sight) {
    menugame m;
    m.load();
    auto s = m.scope();
    auto& mm = m.menu();
    // The pointer is used below without another check, so a missing panel has to end the test
    // here.
    ASSERT_NE(mm.videos, nullptr);
    mm.settingsmenuobject->set_active(true);
    engine::recording_service::of(*m.g).show_main_view();  // as VIDEOS does
    ASSERT_TRUE(mm.videos->shown());
    m.key(engine::key::escape);
    EXPECT_FALSE(mm.videos->shown());
    EXPECT_TRUE(mm.settingsmenuobject->active_self()) << "only the top panel closes";
    EXPECT_FALSE(mm.androidquitmenu->active_self());
    m.key(engine::key::escape);
    EXPECT_FALSE(mm.settingsmenuobject->active_self());

    // The same order is tried on another pair: the ranking is opened over the map chooser, and one
    // press must close the ranking alone.
    mm.rankingmenuobject->set_active(true);
    mm.mapmenuobject->set_active(true);
    m.key(engine::key::escape);
    EXPECT_FALSE(mm.rankingmenuobject->active_self()) << "the account panels lie over the menu's";
    EXPECT_TRUE(mm.mapmenuobject->active_self());
    mm.mapmenuobject->set_active(false);

    // Each row pairs a panel the back key may not close with the name printed when its turn fails.
    struct gate {
        const char* name;
        engine::object* panel;
    };
    for (gate gt : {gate{"welcome", mm.loginpanel}, gate{"name entry", mm.enternamemenu},
                    gate{"signing in", mm.loggingprotectionpanel}, gate{"connecting", mm.connectingscreen}}) {
        SCOPED_TRACE(gt.name);
        ASSERT_NE(gt.panel, nullptr);
        // Each of these panels is opened alone and closed again at the end of its turn, so the
        // quit question is tested over one cover at a time.
        gt.panel->set_active(true);
        m.frames();
        m.key(engine::key::escape);
        EXPECT_TRUE(gt.panel->active_self()) << "it cannot be closed";
        ASSERT_TRUE(mm.androidquitmenu->active_self());
        // Being active is not enough: a cover drawn over the question would take the press. Both
        // answers are therefore looked up by raycast before one of them is pressed.
        EXPECT_TRUE(ontop(m, "quityes")) << "the question is in sight";
        EXPECT_TRUE(ontop(m, "quitno"));
        m.key(engine::key::escape);
        EXPECT_TRUE(mm.androidquitmenu->active_self()) << "a back press leaves the question open";
        ASSERT_TRUE(m.press("quitno"));
        m.frames();
        EXPECT_FALSE(mm.androidquitmenu->active_self());
        // Answering no takes away only the question; the cover beneath it must still be there.
        EXPECT_TRUE(gt.panel->active_self());
        gt.panel->set_active(false);
    }
}

// The purse never goes below 0 nor wraps past the largest int, whoever changes it; a change of 0
// is no change. The menu's count-up goes to the bounded purse.
TEST(menu, the_purse_stays_within_its_bounds) {
    constexpr int top = std::numeric_limits<int>::max();
    // The start amount, the change added to it and the bounded result. The second number is a
    // difference, not a new total.
    struct row {
        int gold, change, want;
    };
    // The rows sit on and just past both bounds. 40 - 41 would be -1 and stops at 0; the largest
    // int less 3, plus 10, would pass the top by 7 and stops there. Adding the smallest int to 0
    // tries the most negative change there is.
    const row rows[] = {
        {40, 60, 100},       {40, -40, 0},          {40, -41, 0},        {0, std::numeric_limits<int>::min(), 0},
        {top - 3, 10, top},  {top, top, top},       {top, -1, top - 1},  {7, 0, 7},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.gold) + " + " + std::to_string(r.change));
        // A fresh game for each row keeps one row's stored gold and running count-up out of the
        // next.
        menugame m;
        m.load([&](torvane::register_& p, engine::store&) { p.gold = r.gold; });
        auto s = m.scope();
        m.profile().setgold(r.change);
        EXPECT_EQ(m.profile().gold, r.want);
        // A change of 0 need not write the store, so the key is compared only when something was
        // really added or taken.
        if (r.change != 0) {
            EXPECT_EQ(keys::gold.get(m.store()), r.want);
        }
        // Through the menu: the purchase path and the chest payouts' count-up.
        m.profile().gold = r.gold;
        // The field is put back by hand before each route, so all three start from the same amount
        // and must reach the same result.
        m.menu().setgold(r.change);
        EXPECT_EQ(m.profile().gold, r.want);
        m.profile().gold = r.gold;
        m.menu().increasegoldwithanim(r.change, 0.5f);
        EXPECT_EQ(m.profile().gold, r.want);
        // The count-up was given half a second, so at 0.6 s the label must have settled on the
        // bounded amount, not on the raw sum.
        m.run(0.6);
        EXPECT_EQ(m.menu().goldtext->value, std::to_string(r.want));
    }
}

TEST(menu, quitting_sends_the_save_flushes_the_store_and_then_ends) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.gold = 7; });
    auto s = m.scope();
    // Saves started by loading get time to leave before the backend stops answering, so the one
    // counted below belongs to the quit.
    m.run(0.5);
    m.menu().androidquitmenu->set_active(true);
    m.backend->takestatistics = false;  // the answers come when the test says
    // Writing the field directly goes around the setter, so nothing has been sent for the 9 until
    // the quit collects it.
    m.profile().gold = 9;               // a change whose save has not gone out yet
    const size_t before = m.saves();
    ASSERT_TRUE(m.press("quityes"));
    m.frames(3);
    // This check has to stop the test on failure: the lines below read the newest request and
    // answer it by its index.
    ASSERT_EQ(m.saves(), before + 1) << "the save goes out at once";
    EXPECT_EQ(m.backend->requests.back().statistics[0].value, 9);
    EXPECT_FALSE(m.g->device().quit_requested) << "the game waits for the save's answer";
    // Requests are numbered from 0, so the newest one is the count less 1. Only after this answer
    // may the quit go through.
    m.backend->succeed(m.saves() - 1);
    m.frames(2);
    EXPECT_TRUE(m.g->device().quit_requested);
}

TEST(menu, quitting_without_an_answer_ends_after_a_bounded_wait) {
    menugame m;
    m.load();
    auto s = m.scope();
    m.backend->takestatistics = false;  // no answer ever comes
    m.menu().quitgame();
    // The two runs bracket the limit: half a second before it the game must still be waiting, and
    // half a second after it the quit must have been requested.
    m.run(torvane::menumanager::quitsavewait - 0.5);
    EXPECT_FALSE(m.g->device().quit_requested);
    m.run(1);
    EXPECT_TRUE(m.g->device().quit_requested);
}

TEST(menu, settings_are_kept_in_the_store_and_shown_again_next_time) {
    menugame m;
    m.load();
    {
        // The block ends this scope before the second half opens its own and loads the menu again.
        auto s = m.scope();
        ASSERT_TRUE(m.press("settingsbutton"));
        ASSERT_TRUE(m.active("settingsmenuobject"));
        // A drag to the slider's right end stores its maximum.
        auto* slider = canvasobject(m, "sensitivityslider");
        auto c = slider->get<engine::ui::rect_transform>()->screen_corners();
        auto& ui = engine::ui::ui_system::of(*m.g);
        engine::vec2 mid = (c[0] + c[2]) * 0.5f;
        ui.pointer_down(0, mid);
        // The pointer ends 50 pixels beyond the right edge, so the stored value also shows that
        // the slider stops at its maximum of 10.
        ui.pointer_move(0, {c[2].x + 50, mid.y});
        ui.pointer_up(0, {c[2].x + 50, mid.y});
        EXPECT_FLOAT_EQ(keys::sensitivity.get(m.store()), 10);
        ASSERT_TRUE(m.press("soundtoggle"));
        ASSERT_TRUE(m.press("musictoggle"));
        // A stored 1 means switched off: after the reload below, both toggles must show as not on.
        EXPECT_EQ(keys::sound.get(m.store()), 1);
        EXPECT_EQ(keys::music.get(m.store()), 1);
        // The social sign-in is offered while no social login is active, and starts one.
        m.menu().checkfacebookbutton();
        EXPECT_TRUE(m.menu().facebookbutton->interactable);
        ASSERT_TRUE(m.press("facebookbutton"));
        EXPECT_TRUE(m.logged("Facebook; Authorization attempt"));
        // The sign-in attempt can leave its cover over the menu, so it is put away before the
        // settings are used further.
        m.menu().loggingprotectionpanel->set_active(false);
        // A value other than the maximum is stored last, so the reload has to show this 2.5 and
        // not the 10 from the drag.
        m.menu().sensitivityslider->set_value(2.5f);
        EXPECT_FLOAT_EQ(keys::sensitivity.get(m.store()), 2.5f);
    }
    // The menu loaded again shows what was stored.
    auto s = m.scope();
    // The scene is loaded directly, without the fixture's own loading step, so the profile and
    // store are not prepared again. That is also why the connected state has to be set by hand
    // afterwards.
    m.g->load_scene_now(0);
    m.frames(2);
    m.connected();
    EXPECT_FLOAT_EQ(m.menu().sensitivityslider->value(), 2.5f);
    EXPECT_FALSE(m.menu().soundtoggle->is_on());
    EXPECT_FALSE(m.menu().musictoggle->is_on());
}

struct reviewcase {
    // The count is seeded into the store before the menu loads; the last field says whether the
    // prompt must then be up.
    int count;
    engine::platform platform;
    bool reviewed;
    bool shown;
};

TEST(menu, the_review_prompt_shows_once_at_each_threshold) {
    // Counts of 6, 20 and 40 ask, while 0 and 7 do not. The two rows at 20 differ only in the mark
    // of an earlier review, which alone silences the prompt.
    const reviewcase cases[] = {
        {6, engine::platform::android, false, true},  {7, engine::platform::android, false, false},
        {20, engine::platform::android, true, false}, {20, engine::platform::android, false, true},
        {40, engine::platform::ios, false, true},     {0, engine::platform::ios, false, false},
    };
    for (const auto& c : cases) {
        // The platform is fixed when the game is built, so each row needs a game of its own.
        menugame m(c.platform);
        m.load([&](torvane::register_&, engine::store& st) {
            keys::winopenreviewcount.set(st, c.count);
            if (c.reviewed) keys::androidreviewed.mark(st);
        });
        auto s = m.scope();
        EXPECT_EQ(m.menu().androidratingmenu->active_self(), c.shown) << "count " << c.count;
        if (!c.shown) continue;
        // The next start at the same count does not ask again.
        m.menu().androidratingmenu->set_active(false);
        // The same store is kept and the count is still on the threshold, so only a memory of
        // having asked can keep the panel closed.
        m.g->load_scene_now(0);
        m.frames(2);
        EXPECT_FALSE(m.menu().androidratingmenu->active_self()) << "asked twice at " << c.count;
    }
}

TEST(menu, the_rating_panel_opens_the_store_page_and_remembers_it) {
    menugame m(engine::platform::android);
    // Six is one of the counts that raise the prompt, so the panel is already open when the menu
    // appears.
    m.load([](torvane::register_&, engine::store& st) { keys::winopenreviewcount.set(st, 6); });
    auto s = m.scope();
    ASSERT_TRUE(m.active("androidratingmenu"));
    ASSERT_TRUE(m.press("rateyes"));
    // The address is checked only for the platform's word, which tells the two stores apart
    // without fixing the whole address.
    EXPECT_NE(m.g->device().last_opened_url.find("android"), std::string::npos);
    EXPECT_TRUE(keys::androidreviewed.has(m.store()));
    EXPECT_FALSE(m.active("androidratingmenu"));
}

TEST(menu, on_ios_the_rating_panel_stands_in_for_the_review_prompt_and_opens_that_store) {
    menugame m(engine::platform::ios);
    m.load([](torvane::register_&, engine::store& st) { keys::winopenreviewcount.set(st, 20); });
    auto s = m.scope();
    ASSERT_TRUE(m.active("androidratingmenu"));
    ASSERT_TRUE(m.press("rateyes"));
    EXPECT_NE(m.g->device().last_opened_url.find("ios"), std::string::npos);
    EXPECT_FALSE(m.active("androidratingmenu"));
}

TEST(menu, a_match_left_unfinished_costs_two_points_at_the_next_menu_visit) {
    menugame m;
    m.load([](torvane::register_& r, engine::store& st) {
        // Two points off a rating of 1 would give -1, so this start shows the charge and the floor
        // at 0 together.
        r.rating = 1;
        keys::gamecontinues.set(st, 1);
    });
    auto s = m.scope();
    m.g->load_scene_now(1);
    m.frames(2);
    EXPECT_EQ(m.profile().rating, 1) << "no penalty while a map is loaded";
    m.g->load_scene_now(0);
    m.frames(3);
    EXPECT_EQ(m.profile().rating, 0) << "clamped at 0";
    // The mark has to be cleared along with the charge, or each later visit to the menu would find
    // the same match unfinished again.
    EXPECT_EQ(keys::gamecontinues.get(m.store()), 0);
    m.g->load_scene_now(0);
    m.frames(3);
    EXPECT_EQ(m.profile().rating, 0);
}

// ---- banners ----

struct bannercase {
    const char* name;
    std::vector<int> unlocked;   // knives unlocked before the pass
    std::vector<int> announced;  // "knifeunlocked" keys already there
    bool knifebanner;
    // The number in the log line: half the highest new even knife, less 1, so knife 4 gives 1 and
    // knife 16 gives 7. Rows without a banner leave it at 0 and it is not checked.
    int level;
};

TEST(menu, knife_level_banners_announce_the_highest_new_even_knife) {
    const bannercase cases[] = {
        {"one model", {0, 2, 3}, {}, true, 0},    {"next model", {0, 2, 3, 4}, {2}, true, 1},
        {"last model", {0, 16}, {}, true, 7},     {"odd only", {0, 1, 3}, {}, false, 0},
        {"already shown", {0, 2}, {2}, false, 0}, {"several at once", {0, 2, 4, 6}, {}, true, 2},
    };
    for (const auto& c : cases) {
        menugame m;
        m.load([&](torvane::register_& r, engine::store& st) {
            // A rating of 0 earns no emblem, so the emblem image seen below can only be the
            // companion of the knife banner.
            r.rating = 0;
            for (int k : c.unlocked) r.knifes[static_cast<size_t>(k)].knifeunlocked = true;
            for (int k : c.announced) keys::knifeunlocked(k).mark(st);
        });
        auto s = m.scope();
        auto& mm = m.menu();
        mm.registerunlockednotifier();
        // Every unlocked even knife is marked, not just the one announced. With 2, 4 and 6 new,
        // the banner shows 6, and 2 and 4 must not turn up as news later. Knife 0 is left out.
        for (int k : c.unlocked)
            if (k > 0 && k % 2 == 0) {
                EXPECT_TRUE(keys::knifeunlocked(k).has(m.store())) << c.name << " " << k;
            }
        // Odd knives never get a mark, even in the row where 1 and 3 are both unlocked.
        EXPECT_FALSE(keys::knifeunlocked(1).has(m.store())) << c.name;
        EXPECT_FALSE(keys::knifeunlocked(3).has(m.store())) << c.name;
        m.run(1.2);
        EXPECT_EQ(mm.unlockedknifeimage->enabled(), c.knifebanner) << c.name;
        if (!c.knifebanner) continue;
        EXPECT_TRUE(m.logged("Knife level " + std::to_string(c.level))) << c.name;
        // The pictures are numbered from 1 and the log's levels from 0, so level 7 uses picture 8.
        EXPECT_EQ(mm.unlockedknifeimage->sprite.name, "banners/knifelevel" + std::to_string(c.level + 1))
            << c.name;
        EXPECT_TRUE(mm.unlockedemblemimage->enabled()) << c.name << ": its companion";
        // The emblem image has two places: -240 beside a knife banner and -105 when it stands
        // alone. The height tells which kind of banner is up.
        EXPECT_FLOAT_EQ(mm.unlockedemblemimage->rect()->anchored_position.y, -240) << c.name;
    }
}

TEST(menu, banners_appear_after_a_second_stay_five_and_are_gone_after_seven) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.knifes[2].knifeunlocked = true; });
    auto s = m.scope();
    auto& mm = m.menu();
    mm.registerunlockednotifier();
    // The clock counts from the notifier call: 0.9 s is just before the banner is due and 1.1 s
    // just after.
    m.run(0.9);
    EXPECT_FALSE(mm.unlockedknifeimage->enabled());
    m.run(0.2);
    EXPECT_TRUE(mm.unlockedknifeimage->enabled());
    // At 2.6 s the fade-in must be over and the banner fully opaque.
    m.run(1.5);
    EXPECT_NEAR(mm.unlockedknifeimage->alpha(), 1, 1e-3);
    m.run(3.9);  // 6.5 s: fading out
    EXPECT_TRUE(mm.unlockedknifeimage->enabled());
    EXPECT_LT(mm.unlockedknifeimage->alpha(), 0.9f);
    m.run(0.7);  // 7.2 s
    EXPECT_FALSE(mm.unlockedknifeimage->enabled());
    EXPECT_FALSE(mm.unlockedemblemimage->enabled());
}

TEST(menu, a_knife_level_and_an_emblem_in_one_pass_show_only_the_knife_pair) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) {
        r.rating = 30;  // emblem 1 wants 25
        r.knifes[2].knifeunlocked = true;
    });
    auto s = m.scope();
    auto& mm = m.menu();
    mm.registerunlockednotifier();
    // The mark is written during the call, before any frame runs, so it does not depend on whether
    // the emblem gets a banner.
    EXPECT_TRUE(keys::emblem(1).has(m.store())) << "the emblem is unlocked all the same";
    m.run(1.2);
    EXPECT_TRUE(mm.unlockedknifeimage->enabled());
    EXPECT_FLOAT_EQ(mm.unlockedemblemimage->rect()->anchored_position.y, -240);
    EXPECT_TRUE(m.logged("Knife level 0"));
    // The emblem is left out of the log as well: the line follows the banner shown, not everything
    // unlocked in the pass.
    EXPECT_FALSE(m.logged("Emblem level 0"));
}

TEST(menu, an_emblem_alone_shows_the_emblem_banner_higher_up) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.rating = 30; });
    auto s = m.scope();
    auto& mm = m.menu();
    mm.registerunlockednotifier();
    m.run(1.2);
    EXPECT_FALSE(mm.unlockedknifeimage->enabled());
    EXPECT_TRUE(mm.unlockedemblemimage->enabled());
    // With no knife banner, the emblem image takes its own place at -105, not the companion's
    // -240.
    EXPECT_FLOAT_EQ(mm.unlockedemblemimage->rect()->anchored_position.y, -105);
    EXPECT_TRUE(m.logged("Emblem level 0"));
}

TEST(menu, the_quarry_banner_needs_the_stored_opening_and_shows_once_per_device) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.rating = 120; });
    auto s = m.scope();
    auto& mm = m.menu();
    mm.registerunlockednotifier();
    m.run(0.5);
    EXPECT_FALSE(mm.unlockedquarryimage->enabled()) << "a rating of 100 alone does not announce";
    // The map menu shows the quarry open all the same.
    mm.mapmenu->openmapmenu();
    EXPECT_FALSE(mm.mapmenu->quarrylock->active_self());
    mm.mapmenuobject->set_active(false);
    // The stored opening is the only thing changed between the two passes, so it alone must bring
    // the banner up.
    keys::quarryopened.set(m.store(), 1);
    mm.registerunlockednotifier();
    m.run(0.5);
    EXPECT_TRUE(mm.unlockedquarryimage->enabled());
    m.run(7);
    EXPECT_FALSE(mm.unlockedquarryimage->enabled());
    // The opening is still stored as 1, so this third pass stays silent only if the earlier
    // showing was remembered.
    mm.registerunlockednotifier();
    m.run(1.5);
    EXPECT_FALSE(mm.unlockedquarryimage->enabled()) << "shown twice";
}

TEST(menu, play_on_the_quarry_wants_twenty_five_gold) {
    // The two amounts lie on either side of the price: 24 must be refused and 25 is just enough.
    for (int gold : {24, 25}) {
        menugame m;
        m.load([&](torvane::register_& r, engine::store&) {
            r.gold = gold;
            r.currentknife = 0;
        });
        auto s = m.scope();
        // The level starts at 1, so a refused play can be seen by the level staying put, while an
        // accepted one moves it to 2.
        m.profile().currentlevel = 1;
        m.menu().play(2);
        EXPECT_EQ(m.profile().currentlevel, gold >= 25 ? 2 : 1) << gold;
    }
}

// ---- the log panel ----

// The panel keeps its lines for everyone; only the developer option (--debug) lets the right
// button open it, in the menu and on a map alike.
TEST(menu, the_log_panel_shows_its_lines_in_every_scene_and_opens_by_the_right_button_with_debug) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "--debug" : "a player");
        menugame m;
        m.g->device().debug = debug;
        m.load();
        auto s = m.scope();
        auto* l = torvane::log::ins();
        ASSERT_TRUE(l && l->logtext.get() && l->logobject.get());
        EXPECT_FALSE(l->logobject->active_self());
        // Press and release each get a frame of their own, so one call is one full click, and a
        // second call closes what the first opened.
        auto rightclick = [&] {
            m.g->input().mouse_button(1, true);
            m.frames();
            m.g->input().mouse_button(1, false);
            m.frames();
        };
        rightclick();
        EXPECT_EQ(l->logobject->active_self(), debug) << "in the menu";
        // The panel is closed before the scene changes; otherwise the click on the map would close
        // it and the check there would read the wrong way round.
        if (debug) rightclick();  // closed again
        // Scene 1 is registered by the fixture with an empty builder, so a panel found there must
        // have outlived the menu scene.
        m.g->load_scene_now(1);
        m.frames(2);
        l->entermessage("Photon; Search room start");
        // The line must reach the panel's text in both rounds, even for a player who cannot open
        // the panel.
        EXPECT_NE(l->logtext->value.find("- Photon; Search room start"), std::string::npos);
        rightclick();
        EXPECT_EQ(l->logobject->active_in_hierarchy(), debug) << "the panel is in the map scene too";
        // The log must be the same object after the scene change, not a new one with its lines
        // lost.
        EXPECT_EQ(torvane::log::ins(), l);
    }
}

TEST(menu, on_a_phone_the_log_panel_needs_its_switch) {
    menugame m(engine::platform::android);
    m.load();
    auto s = m.scope();
    auto* l = torvane::log::ins();
    // The same right click that opens the panel with the developer option must do nothing here,
    // where that option is not turned on.
    m.g->input().mouse_button(1, true);
    m.frames();
    m.g->input().mouse_button(1, false);
    m.frames();
    EXPECT_FALSE(l->logobject->active_self());
}

// The frame-rate counter stands over the scenes only when the settings ask for it (--fps).
TEST(menu, the_frame_rate_counter_shows_only_when_asked) {
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        menugame m;
        auto st = std::make_unique<services::settings>();
        st->show_fps = asked;
        // The settings go in before loading, so they are in place when the persistent objects, the
        // log canvas among them, are built.
        m.g->set_service(std::move(st));
        m.load();
        // The fixture moves the clock by a sixtieth of a second per frame, so 600 frames are ten
        // seconds at exactly 60 a second.
        m.frames(600);
        auto s = m.scope();
        // The lookup also finds inactive objects, so a counter that exists but is hidden can be
        // told from one that is missing.
        engine::object* counter = menugame::find_under(m.g->find("logcanvas"), "fpscounter");
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(counter->active_in_hierarchy(), asked);
        // The menu runs at 60 frames a second here, and the counter says so.
        const std::string shown = counter->get<engine::ui::text>()->value;
        if (asked) {
            EXPECT_EQ(shown, "FPS : 60");
        }
    }
}

}  // namespace
