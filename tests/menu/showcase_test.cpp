// The knife showcase in the menu's 3D scene: the slots of the row, the swipe threshold and its
// refusal while a move runs, the three looks and the spin, the stat pages, and buying with gold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/keys.h"
#include "menu_fixture.h"
#include "render/components.h"

namespace {

using menu_test::menugame;
namespace keys = torvane::keys;

// Reads the knife object's own position, so during a slide it gives the point reached so far;
// tests that compare it with a slot first let the move finish.
engine::vec3 at(menugame& m, int knife) {
    return m.menu().knifes[static_cast<size_t>(knife)].knifeobject->position();
}
// The placements run from left to right, and slot 1 is the centre one, where the chosen knife
// stands.
engine::vec3 slot(menugame& m, int s) {
    return m.menu().menuplacements[static_cast<size_t>(s)]->position();
}
// The colour the first renderer's material has now, dimmed or not. The knife's own colour is kept
// apart in knifematerialcolor, which is what the look tests compare with.
engine::vec4 colourof(menugame& m, int knife) {
    return m.menu().knifes[static_cast<size_t>(knife)].kniferenderer.at(0)->material().color;
}

// A drag across the swipe area by `dx` pixels, held (not released).
void drag(menugame& m, float dx) {
    // The pointer events go straight to the UI system and no frame passes in here, so callers run
    // at least one frame before release() to let the showcase meet the drag while it is held.
    auto& ui = engine::ui::ui_system::of(*m.g);
    engine::vec2 mid = m.middle(m.g->find("knifearea"));
    ui.pointer_down(0, mid);
    ui.pointer_move(0, {mid.x + dx / 2, mid.y});
    ui.pointer_move(0, {mid.x + dx, mid.y});
}
void release(menugame& m) {
    // The pointer goes up at the middle of the area, not where the drag ended, so the release
    // point carries nothing of the drag's length.
    engine::ui::ui_system::of(*m.g).pointer_up(0, m.middle(m.g->find("knifearea")));
}

TEST(showcase, the_centre_knife_sits_in_slot_one_the_rest_left_and_right_of_it) {
    // The two ends of the catalogue, where nearly all the other knives fall on one side and the
    // clamp does the most work.
    for (int centre : {0, 17}) {
        menugame m;
        m.load([&](torvane::register_&, engine::store& st) { keys::currentknife.set(st, centre); });
        auto s = m.scope();
        ASSERT_EQ(m.profile().currentknife, centre);
        const int slots = static_cast<int>(m.menu().menuplacements.size());
        for (int k = 0; k < 18; ++k) {
            // The centre knife gets 1, its neighbours 0 and 2, and knives farther out pile up in
            // the outermost slots. With centre 17, knife 17 gives 1, knife 16 gives 0, and knife
            // 15 gives -1, clamped to 0. With centre 0, knife 1 gives 2.
            const int expected = std::clamp(k - centre + 1, 0, slots - 1);
            // Exact equality holds because loading puts the knives directly in their slots, with
            // no slide to wait for.
            EXPECT_EQ(at(m, k), slot(m, expected)) << "centre " << centre << " knife " << k;
        }
    }
}

TEST(showcase, a_stored_choice_outside_the_catalogue_starts_at_the_first_knife) {
    // The catalogue has indices 0 to 17, so 18 is the first value past its end and -1 the last
    // before its start.
    for (int stored : {18, -1, 1000}) {
        menugame m;
        m.load([&](torvane::register_&, engine::store& st) { keys::currentknife.set(st, stored); });
        auto s = m.scope();
        EXPECT_EQ(m.profile().currentknife, 0) << stored;
        EXPECT_EQ(at(m, 0), slot(m, 1));
    }
}

TEST(showcase, a_drag_must_pass_the_sensitivity_to_move_the_row) {
    struct row {
        float dx;
        int centre;
    } rows[] = {{-30, 0}, {-31, 1}, {30, 0}, {31, 0} /* nothing before the first knife */};
    // The threshold is strict: 30 pixels leave the row alone and 31 move it. A drag to the left
    // brings the next knife, so -31 ends at knife 1, while 31 asks for a knife before the first
    // and is dropped.
    for (auto r : rows) {
        menugame m;
        m.load();
        auto s = m.scope();
        drag(m, r.dx);
        // Two held frames still give one step, because the second finds the first move running.
        m.frames(2);
        release(m);
        EXPECT_EQ(m.profile().currentknife, r.centre) << "drag " << r.dx;
    }
}

TEST(showcase, a_swipe_during_a_move_waits_its_turn_and_a_held_swipe_goes_on) {
    menugame m;
    m.load();
    auto s = m.scope();
    drag(m, -80);
    m.frames(1);
    release(m);
    // The profile's choice changes when a move starts, not when the row comes to rest, so one
    // frame is enough to see it.
    EXPECT_EQ(m.profile().currentknife, 1);
    // A second swipe at once is kept, and taken once the first move has come to rest.
    drag(m, -80);
    m.frames(3);
    release(m);
    // Shorter than one move, so the kept swipe must still be waiting. The 0.5 s after it lets the
    // first move end and the second begin.
    m.run(0.2);
    EXPECT_EQ(m.profile().currentknife, 1) << "the first move still runs";
    m.run(0.5);
    EXPECT_EQ(m.profile().currentknife, 2);
    // Held: one more knife each time the row comes to rest.
    m.run(0.6);
    drag(m, -80);
    m.frames(1);
    EXPECT_EQ(m.profile().currentknife, 3);
    m.run(0.6);
    EXPECT_EQ(m.profile().currentknife, 4);
    // Letting go ends the repetition: the move to knife 4 finishes, and the 1.5 s that follow
    // would show a further step if one had been left waiting.
    release(m);
    m.run(1.5);
    EXPECT_EQ(m.profile().currentknife, 4);
    // The row has slid: knife 4 stands in the centre slot.
    EXPECT_LT(glm::length(at(m, 4) - slot(m, 1)), 1e-3f);
}

// Each of several quick presses moves one knife; presses past the row's end are dropped, so a press
// back after them is not swallowed by them.
TEST(showcase, quick_presses_each_move_one_knife) {
    // Traced from knife 5, right right left goes 6, 7, 6. From knife 16, the first right reaches
    // 17, the other two are dropped, and the left returns to 16; had the dropped ones been kept,
    // they would have used up the left press.
    struct row {
        const char* name;
        int from;
        std::vector<int> presses;  // +1 right, -1 left
        int to;
    } rows[] = {
        {"three rights", 0, {1, 1, 1}, 3},
        {"right right left", 5, {1, 1, -1}, 6},
        {"past the last, then back", 16, {1, 1, 1, -1}, 16},
        {"before the first", 0, {-1, -1}, 0},
    };
    for (const auto& r : rows) {
        menugame m;
        m.load([&](torvane::register_&, engine::store& st) { keys::currentknife.set(st, r.from); });
        auto s = m.scope();
        for (int p : r.presses) m.key(p > 0 ? engine::key::right : engine::key::left);
        // Allows 0.6 s for each press, enough for one move, and a second to spare: three presses
        // get 2.8 s.
        m.run(0.6 * static_cast<double>(r.presses.size()) + 1);
        EXPECT_EQ(m.profile().currentknife, r.to) << r.name;
        // A press refused at the row's end must not stay in the queue, where it would act on a
        // later move.
        EXPECT_EQ(m.showcase().queued(), 0u) << r.name;
        EXPECT_LT(glm::length(at(m, r.to) - slot(m, 1)), 1e-3f) << r.name;
    }
}

TEST(showcase, three_quick_swipes_move_three_knives) {
    menugame m;
    m.load();
    auto s = m.scope();
    for (int i = 0; i < 3; ++i) {
        drag(m, -80);
        m.frames(1);
        release(m);
        m.frames(1);
    }
    // The first swipe is moving the row and the other two wait. The 2.5 s that follow are enough
    // for all three moves.
    EXPECT_EQ(m.profile().currentknife, 1) << "one move at a time";
    m.run(2.5);
    EXPECT_EQ(m.profile().currentknife, 3);
}

TEST(showcase, a_panel_over_the_row_drops_the_waiting_steps) {
    menugame m;
    m.load();
    auto s = m.scope();
    m.key(engine::key::right);
    m.key(engine::key::right);
    m.key(engine::key::right);
    // The first press starts a move at once and so is not counted; the other two wait behind it.
    EXPECT_EQ(m.showcase().queued(), 2u);
    m.menu().settingsmenuobject->set_active(true);
    // Long enough for all three moves at 0.6 s each, so ending at knife 1 shows that the waiting
    // steps were dropped and not just delayed. The move already running still counts.
    m.run(2);
    EXPECT_EQ(m.profile().currentknife, 1);
}

TEST(showcase, the_chevrons_show_only_where_the_row_goes_on) {
    struct row {
        int centre;
        bool previous, next;
    } rows[] = {{0, false, true}, {5, true, true}, {17, true, false}};
    for (auto r : rows) {
        menugame m;
        m.load([&](torvane::register_&, engine::store& st) { keys::currentknife.set(st, r.centre); });
        auto s = m.scope();
        EXPECT_EQ(m.active("knifeprevious"), r.previous) << r.centre;
        EXPECT_EQ(m.active("knifenext"), r.next) << r.centre;
    }
    // Stepping to the last knife hides the chevron toward it; stepping back shows it again.
    menugame m;
    // One before the last knife, so a single step to the right reaches the end of the row.
    m.load([](torvane::register_&, engine::store& st) { keys::currentknife.set(st, 16); });
    auto s = m.scope();
    m.key(engine::key::right);
    // Checked without waiting for the slide: the chevrons follow the chosen index, not the knives'
    // positions.
    EXPECT_FALSE(m.active("knifenext"));
    m.run(0.6);
    m.key(engine::key::left);
    EXPECT_TRUE(m.active("knifenext"));
}

TEST(showcase, the_arrow_keys_step_through_the_row_unless_a_panel_covers_it) {
    menugame m;
    m.load();
    auto s = m.scope();
    m.key(engine::key::right);
    EXPECT_EQ(m.profile().currentknife, 1);
    m.run(0.6);
    m.key(engine::key::left);
    EXPECT_EQ(m.profile().currentknife, 0);
    m.run(0.6);
    m.key(engine::key::left);
    EXPECT_EQ(m.profile().currentknife, 0) << "nothing before the first knife";
    m.menu().settingsmenuobject->set_active(true);
    // The refused press before this one started no move, so only the open panel can hold this step
    // back.
    m.key(engine::key::right);
    EXPECT_EQ(m.profile().currentknife, 0) << "the settings cover the row";
}

TEST(showcase, locked_knives_are_dimmed_and_still_owned_ones_spin_only_in_the_centre) {
    menugame m;
    // Sets up the three looks side by side: knife 1 can be bought, knife 2 stays locked and knife
    // 3 is owned. Knife 0 is owned from the start.
    m.load([](torvane::register_& r, engine::store&) {
        r.knifes[1].knifeunlocked = true;  // unlocked, not owned
        r.knifes[3].knifeowned = r.knifes[3].knifeunlocked = true;
    });
    auto s = m.scope();
    auto& km = m.showcase();
    EXPECT_TRUE(km.spinning(0));
    const engine::vec4 black{0, 0, 0, 1};
    const engine::vec4 own2 = m.menu().knifes[2].knifematerialcolor.at(0);
    // A locked knife keeps its shape in dim colours: darker than its own, never black.
    EXPECT_EQ(colourof(m, 2), torvane::knifemove::lockedlook(own2));
    EXPECT_NE(colourof(m, 2), black);
    EXPECT_LT(colourof(m, 2).r + colourof(m, 2).g + colourof(m, 2).b, own2.r + own2.g + own2.b);
    EXPECT_TRUE(m.menu().knifes[2].knifeobject->active_in_hierarchy());
    EXPECT_NE(colourof(m, 1), black);
    EXPECT_NE(colourof(m, 3), black);
    // Knife 3 is owned but not in the centre, so it rests at the fixed tilt instead of spinning.
    EXPECT_NEAR(m.menu().knifes[3].knifeobject->local_euler_angles().z, torvane::knifemove::ownedtilt, 1e-3);
    m.run(1);
    const float turned = m.menu().knifes[0].knifeobject->local_euler_angles().y;
    km.moveknifes(1);  // knife 1: unlocked, not owned
    EXPECT_FALSE(km.spinning(0)) << "an owned knife leaving the centre stops";
    EXPECT_FALSE(km.spinning(1));
    m.run(1);
    // The angle was taken after a second of spinning. A degree of tolerance covers the stop
    // itself, while a knife still turning for this second would be far beyond it.
    EXPECT_NEAR(m.menu().knifes[0].knifeobject->local_euler_angles().y, turned, 1.0);
    m.run(0.2);
    km.moveknifes(1);  // knife 2: locked
    m.run(1);
    EXPECT_FALSE(km.spinning(2));
    EXPECT_EQ(colourof(m, 2), torvane::knifemove::lockedlook(own2)) << "dim even in the centre";
    EXPECT_LT(glm::length(at(m, 2) - slot(m, 1)), 1e-3f) << "the locked knife stands over the stump";
    m.run(0.2);
    km.moveknifes(1);  // knife 3: owned
    EXPECT_TRUE(km.spinning(3));
}

TEST(showcase, the_stat_page_shows_the_buy_button_or_the_locked_notice) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) { r.knifes[1].knifeunlocked = true; });
    auto s = m.scope();
    auto& km = m.showcase();
    // Looks the page up anew at each call, because every move hands the display to the other of
    // the two pages; a page kept from before a move would be the leaving one.
    auto page = [&] { return km.statmenu[static_cast<size_t>(km.shownpage())]; };
    EXPECT_FALSE(page().buyimage->obj().active_self()) << "knife 0 is owned";
    EXPECT_FALSE(page().unlockimage->enabled());
    km.moveknifes(1);
    EXPECT_EQ(km.shownpage(), 1);
    EXPECT_TRUE(page().buyimage->obj().active_self());
    EXPECT_EQ(page().pricetext->value, std::to_string(m.menu().knifes[1].price));
    EXPECT_EQ(page().buybutton->pressed_sprite.name, "menu/buybuttonpressed");
    m.run(0.6);
    km.moveknifes(1);
    EXPECT_FALSE(page().buyimage->obj().active_self());
    EXPECT_TRUE(page().unlockimage->enabled());
    const int needed = m.menu().knifes[2].rating;
    // The bytes C2 B7 are the middle dot in UTF-8. The points to go are the knife's rating less
    // the player's.
    EXPECT_EQ(page().unlocktext->value, "RATING " + std::to_string(needed) + " \xC2\xB7 " +
                                            std::to_string(needed - m.profile().rating) + " TO GO");
    // The pages took turns: the one shown rests at its place, the other has gone.
    m.run(0.6);
    EXPECT_FLOAT_EQ(page().rect->anchored_position.x, torvane::knifemove::pagerest);
    EXPECT_NEAR(page().group->alpha, 1, 1e-4);
    // With two pages, 1 minus the shown index is the other page.
    EXPECT_NEAR(km.statmenu[static_cast<size_t>(1 - km.shownpage())].group->alpha, 0, 1e-4);
}

// The locked notice names the rating the knife needs and how far the player still is from it.
TEST(showcase, a_locked_knife_names_its_rating_and_the_points_to_go) {
    // A rating of 12 leaves 50 - 12 = 38 to go. At 50 or above nothing is left, so the second half
    // of the text is dropped instead of showing zero or a negative number.
    struct row {
        int rating;
        std::string words;  // for knife 1, locked, needing 50
    } rows[] = {{12, "RATING 50 \xC2\xB7 38 TO GO"}, {0, "RATING 50 \xC2\xB7 50 TO GO"},
                {49, "RATING 50 \xC2\xB7 1 TO GO"}, {50, "RATING 50"}, {400, "RATING 50"}};
    for (const auto& r : rows) {
        menugame m;
        m.load([&](torvane::register_& p, engine::store& st) {
            p.rating = r.rating;
            // The lock is forced by the flag, so the rows with ratings 50 and 400 still show a
            // locked knife: the notice and the dim look follow the flag, not the rating.
            p.knifes[1].knifeunlocked = p.knifes[1].knifeowned = false;
            keys::currentknife.set(st, 1);
        });
        auto s = m.scope();
        // The expected words are written for a knife that needs 50, so a changed catalogue stops
        // the test here and not at a puzzling text mismatch.
        ASSERT_EQ(m.menu().knifes[1].rating, 50);
        auto& km = m.showcase();
        auto& page = km.statmenu[static_cast<size_t>(km.shownpage())];
        EXPECT_EQ(page.unlocktext->value, r.words) << r.rating;
        EXPECT_TRUE(page.unlocktext->enabled() && page.unlocktext->obj().active_in_hierarchy());
        EXPECT_EQ(colourof(m, 1), torvane::knifemove::lockedlook(m.menu().knifes[1].knifematerialcolor.at(0)));
    }
}

TEST(showcase, buying_with_exactly_the_price_leaves_nothing_and_owns_the_knife) {
    menugame m;
    int price = 0;
    m.load([&](torvane::register_& r, engine::store&) {
        r.knifes[1].knifeunlocked = true;
        // The price is read from the catalogue while loading, so the gold matches it exactly
        // whatever it is.
        price = r.knifes[1].price;
        r.gold = price;
    });
    auto s = m.scope();
    m.showcase().moveknifes(1);
    m.run(0.6);
    const size_t before = m.saves();
    auto* page = &m.showcase().statmenu[static_cast<size_t>(m.showcase().shownpage())];
    // The page's object is given along with the name, so that the press lands on the button of the
    // shown page.
    ASSERT_TRUE(m.press("buybutton", &page->rect->obj()));
    // A second press before the page changes pays nothing more.
    page->buybutton->click();
    // A third attempt, past the button altogether: buy() itself must refuse a knife that is
    // already owned.
    m.menu().buy();
    m.frames(2);
    EXPECT_EQ(m.profile().gold, 0);
    EXPECT_TRUE(m.profile().knifes[1].knifeowned);
    // Ownership has to reach the store as well as the profile, or it would not outlast the
    // session.
    EXPECT_EQ(keys::owned(1).get(m.store()), 1);
    EXPECT_EQ(m.menu().goldtext->value, "0");
    EXPECT_FALSE(page->buyimage->obj().active_self());
    EXPECT_TRUE(m.showcase().spinning(1));
    // Stops the test if the purchase sent no save, since the last request is read next and would
    // be an older one.
    ASSERT_GT(m.saves(), before);
    const auto& last = m.backend->requests.back().statistics;
    EXPECT_EQ(last[0].value, 0) << "gold";
    // The owned bits run backwards: knife k is bit 18 - 1 - k, so knife 0 is bit 17, knife 1 is
    // bit 16 and knife 17 is bit 0. The mask leaves the other knives' bits out of the check.
    EXPECT_EQ(last[3].value & (1 << (18 - 1 - 1)), 1 << 16) << "knife 1 in the owned bits";
    // The knife is now the one the play button takes.
    m.menu().playcheck();
    EXPECT_TRUE(m.menu().mapmenuobject->active_self());
}

TEST(showcase, no_purchase_without_the_gold_or_of_a_locked_or_owned_knife) {
    struct row {
        const char* name;
        int knife;
        bool unlocked, owned;
        // Taken off the price to give the player's gold. The locked and owned rows use 0, so they
        // have exactly enough and only the knife's state can refuse the purchase.
        int goldbelowprice;
    } rows[] = {
        {"short by one", 1, true, false, 1}, {"locked", 2, false, false, 0}, {"owned", 1, true, true, 0}};
    for (auto r : rows) {
        menugame m;
        m.load([&](torvane::register_& p, engine::store& st) {
            p.knifes[static_cast<size_t>(r.knife)].knifeunlocked = r.unlocked;
            p.knifes[static_cast<size_t>(r.knife)].knifeowned = r.owned;
            p.gold = p.knifes[static_cast<size_t>(r.knife)].price - r.goldbelowprice;
            // buy() takes no argument and acts on the knife in the centre, so the row starts at
            // the one under test.
            keys::currentknife.set(st, r.knife);
        });
        auto s = m.scope();
        const int gold = m.profile().gold;
        m.menu().buy();
        EXPECT_EQ(m.profile().gold, gold) << r.name;
        EXPECT_EQ(m.profile().knifes[static_cast<size_t>(r.knife)].knifeowned, r.owned) << r.name;
        // The key must not be written at all, even in the owned row, where ownership was set in
        // the profile alone.
        EXPECT_FALSE(keys::owned(r.knife).has(m.store())) << r.name;
    }
}

TEST(showcase, the_leaving_page_cannot_buy_the_knife_that_left) {
    menugame m;
    m.load([](torvane::register_& r, engine::store&) {
        r.knifes[1].knifeunlocked = true;
        // Far more than is needed, so a refusal cannot come from a lack of gold.
        r.gold = 100000;
    });
    auto s = m.scope();
    auto& km = m.showcase();
    km.moveknifes(1);
    m.run(0.6);
    // Taken before the next move, so it keeps naming knife 1's page after shownpage() has gone
    // over to the other one.
    auto& leaving = km.statmenu[static_cast<size_t>(km.shownpage())];
    km.moveknifes(1);  // to knife 2, locked
    m.frames(1);
    EXPECT_FALSE(leaving.buybutton->interactable);
    // Calls the button directly, without a pointer, so its own interactable state has to stop the
    // click. Neither the knife that left nor the one now in the centre may be bought.
    leaving.buybutton->click();
    EXPECT_FALSE(m.profile().knifes[1].knifeowned);
    EXPECT_FALSE(m.profile().knifes[2].knifeowned);
    EXPECT_EQ(m.profile().gold, 100000);
}

}  // namespace
