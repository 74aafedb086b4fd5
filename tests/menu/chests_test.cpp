// The trusted clock and the two chests in the menu scene as the program builds it: the clock from
// the time endpoint and its failures, the free chest's cool-down, both openings with their payouts
// and saves, the combat chest's win count and its advert bonus.
#include <gtest/gtest.h>

#include "anim/animator.h"
#include "backend/playfabmanager.h"
#include "chest_fixture.h"
#include "data/helper.h"
#include "menu/timetest.h"

namespace {

using torvane::chestmanager;
using torvane::gametimer;
using torvane::helper;
namespace keys = torvane::keys;
using torvane::testing::menufixture;
using torvane::testing::menuworld;

// Seconds are dropped, not rounded: 210 s is 3 minutes 30 and reads 0:03. A minute part of 0 is
// shown as 1, so 3600 and 3661 both read 1:01. Hours are not wrapped at a day, so 90000 gives
// 24:01, and a negative rest reads like 0.
TEST(countdown, whole_hours_and_minutes_that_never_read_00) {
    const struct {
        int seconds;
        const char* shown;
    } cases[] = {{0, "0:01"},     {59, "0:01"},     {60, "0:01"},     {119, "0:01"},  {120, "0:02"},
                 {210, "0:03"},   {3599, "0:59"},   {3600, "1:01"},   {3661, "1:01"}, {7199, "1:59"},
                 {10800, "3:01"}, {86399, "23:59"}, {90000, "24:01"}, {-5, "0:01"}};
    for (auto& c : cases) EXPECT_EQ(chestmanager::countdowntext(c.seconds), c.shown) << c.seconds;
}

// The whole body has to be digits. A sign, a space, a trailing newline or a fraction refuses it
// even when a valid number stands at the front. 2147483647 is the last value taken and the next
// one is refused instead of wrapping. As 0 is itself refused, the table can use it as the mark for
// a refusal.
TEST(timeanswer, only_positive_decimal_digits_within_32_bits_are_a_time) {
    const struct {
        const char* body;
        int time;  // 0: refused
    } cases[] = {{"1800000000", 1800000000},
                 {"1", 1},
                 {"2147483647", 2147483647},
                 {"2147483648", 0},
                 {"99999999999", 0},
                 {"0", 0},
                 {"-5", 0},
                 {"+5", 0},
                 {"", 0},
                 {" 1800000000", 0},
                 {"1800000000\n", 0},
                 {"18e8", 0},
                 {"1800000000.5", 0},
                 {"<html>", 0}};
    for (auto& c : cases) {
        auto t = gametimer::parsetime(c.body);
        if (c.time) {
            // The assertion ends the test on an empty result, so the next line can dereference it.
            ASSERT_TRUE(t.has_value()) << c.body;
            EXPECT_EQ(*t, c.time) << c.body;
        } else {
            EXPECT_FALSE(t.has_value()) << c.body;
        }
    }
}

TEST_F(menufixture, first_run_sets_the_first_chest_210_seconds_after_the_answer_and_counts_down) {
    // Holding the answer back keeps the menu in the state between loading and the first known
    // time, which the checks before the release need.
    endpoint.hold();
    load();
    EXPECT_FALSE(keys::curtime.has(store()));
    // Before the answer the chests wait; nothing can be opened.
    EXPECT_EQ(chests().freetimer->value, chestmanager::waitingtext);
    EXPECT_FALSE(shown(chests().freecollectbutton));
    endpoint.release();
    settle();
    EXPECT_TRUE(logged("Timer; Got time"));
    EXPECT_EQ(keys::stamptime.get(store()), T);
    // Two values share a name here: the stored key curtime is the moment at which the chest is
    // ready, while timer().curtime is the number of seconds left until then. The second is the
    // first minus stamptime.
    EXPECT_EQ(keys::curtime.get(store()), T + 210);
    EXPECT_EQ(timer().curtime, 210);
    run(1);
    // One second has gone, so 209 s are left, which is three whole minutes.
    EXPECT_EQ(chests().freetimer->value, "0:03");
    run(10);
    EXPECT_EQ(keys::stamptime.get(store()), T + 11);
    // After 1 + 10 seconds of play the rest is 210 - 11 = 199. The 200 s that follow go one second
    // past the ready time, and the rest stops at 0.
    EXPECT_EQ(timer().curtime, 199);
    // Ready when the cool-down reads 0: the collect button replaces the countdown.
    run(200);
    EXPECT_EQ(timer().curtime, 0);
    EXPECT_TRUE(shown(chests().freecollectbutton));
    EXPECT_FALSE(shown(chests().freetimer));
    EXPECT_TRUE(shown(chests().freevisiblechest));
    EXPECT_FALSE(shown(chests().freeinvisiblechest));
    EXPECT_TRUE(chests().freeopened);
}

TEST_F(menufixture, the_clock_keeps_one_second_a_second_however_the_frames_fall) {
    load();
    settle();
    // The part of a second left over at each tick has to be carried into the next one. If it were
    // dropped, the loss would add up over the 600 s and the stored time would fall behind T + 600.
    run(600, 1.0 / 7);  // frames that never land on a whole second
    EXPECT_EQ(keys::stamptime.get(store()), T + 600);
}

TEST_F(menufixture,
       a_failed_fetch_sets_no_first_chest_keeps_the_clock_running_and_retries_with_growing_pauses) {
    endpoint.answer(500, "");
    // The old time is stored before loading, so the clock has something to run on while the
    // endpoint fails. It still counts as unknown, and the chests show the waiting text instead of
    // a countdown.
    keys::stamptime.set(store(), 1000);
    load();
    settle();
    EXPECT_TRUE(logged("Timer; Failed getting time"));
    EXPECT_FALSE(timer().timeknown());
    EXPECT_FALSE(keys::curtime.has(store())) << "a first ready time from an unknown clock";
    run(1.5);
    EXPECT_EQ(keys::stamptime.get(store()), 1001);
    EXPECT_EQ(chests().freetimer->value, chestmanager::waitingtext);
    EXPECT_EQ(chests().chesttimer->value, chestmanager::waitingtext);
    EXPECT_FALSE(shown(chests().freecollectbutton));
    EXPECT_FALSE(shown(chests().combatcollectbutton));
    // Attempts at 0, 2, 6 and 14 s: the pauses double.
    EXPECT_EQ(endpoint.hits(), 1);
    run(1);
    EXPECT_EQ(endpoint.hits(), 2);
    run(3);
    EXPECT_EQ(endpoint.hits(), 2);
    run(1);
    EXPECT_EQ(endpoint.hits(), 3);
    // The endpoint comes back; the next attempt sets the clock and the first chest.
    endpoint.time(T);
    run(8);
    EXPECT_EQ(endpoint.hits(), 4);
    EXPECT_TRUE(timer().timeknown());
    // The first ready time is taken from the fetched time, not from the 1000 s the clock had been
    // counting on.
    EXPECT_EQ(keys::curtime.get(store()), T + 210);
    const int hits = endpoint.hits();
    run(120);
    EXPECT_EQ(endpoint.hits(), hits) << "no more fetches once the clock is known";
}

TEST_F(menufixture, a_body_that_is_not_a_time_changes_nothing_and_counts_as_a_failure) {
    endpoint.answer(200, "soon");
    keys::stamptime.set(store(), 5000);
    load();
    settle();
    // These bodies each fail in their own way: a sign, a number that would wrap to 0 in 32 bits,
    // and a valid time followed by text. The stored 5000 must survive them all.
    for (const char* body : {"-1", "4294967296", "1800000000 seconds"}) {
        endpoint.answer(200, body);
        timer().startgettime();
        settle();
    }
    EXPECT_EQ(keys::stamptime.get(store()), 5000);
    EXPECT_FALSE(keys::curtime.has(store()));
    EXPECT_FALSE(timer().timeknown());
    // One failure comes from the fetch made on loading, with the body "soon", and three from the
    // loop.
    EXPECT_EQ(lines("Timer; Failed getting time"), 4);
    EXPECT_FALSE(logged("Timer; Got time"));
}

TEST_F(menufixture, regaining_focus_after_ten_minutes_away_jumps_the_clock_to_the_endpoint) {
    load();
    settle();
    run(5);
    // The frame after the loss of focus lets the game notice it before time jumps ahead.
    g->set_focus(false);
    g->frame();
    // Ten minutes pass without frames, as in a suspended application.
    clock.advance(600);
    // Five seconds were played and 600 passed outside, so the endpoint stands at T + 605. That is
    // past the first chest's ready time of T + 210, hence a rest of 0 below.
    endpoint.time(T + 605);
    g->set_focus(true);
    g->frame();
    g->frame();
    EXPECT_TRUE(logged("Timer; Game resumed"));
    settle();
    EXPECT_EQ(keys::stamptime.get(store()), T + 605);
    EXPECT_EQ(timer().curtime, 0);
}

TEST_F(menufixture, a_failed_fetch_once_the_clock_is_known_is_not_retried_and_the_clock_goes_on) {
    load();
    settle();
    endpoint.answer(503, "");
    timer().startgettime();
    settle();
    // The count is taken after the failed fetch. Thirty seconds would be long enough for retries
    // after 2, 6 and 14 s, so an unchanged count means that none was scheduled.
    const int hits = endpoint.hits();
    run(30);
    EXPECT_EQ(endpoint.hits(), hits);
    EXPECT_EQ(keys::stamptime.get(store()), T + 30);
    EXPECT_TRUE(timer().timeknown());
}

TEST_F(menufixture, the_cooldown_never_reads_above_10800_or_below_0) {
    load();
    settle();
    // One second passes before each reading: 20000 ahead is cut to 10800, -500 is raised to 0,
    // 10800 reads 10799, and 10801 lands exactly on the upper limit.
    for (int ahead : {20000, -500, 10800, 10801}) {
        keys::curtime.set(store(), keys::stamptime.get(store()) + ahead);
        run(1);
        EXPECT_GE(timer().curtime, 0) << ahead;
        EXPECT_LE(timer().curtime, 10800) << ahead;
    }
    // The difference between these two values does not fit in 32 bits. A wrapped subtraction would
    // turn negative and be raised to 0, which would make the chest ready, so the expected 10800
    // shows that it does not wrap.
    keys::curtime.set(store(), INT32_MAX);
    keys::stamptime.set(store(), -5);
    run(1);
    EXPECT_EQ(timer().curtime, 10800);
}

// ---- the free chest ----

TEST_F(menufixture,
       a_watched_advert_opens_the_ready_free_chest_pays_and_saves_at_once_and_restarts_the_cooldown) {
    readyfreechest();
    tap(chests().freecollectbutton);
    EXPECT_TRUE(logged("Mavro Ads : Ad Showing"));
    // The advert plays (ready after 0.5 s, 2 s long), then the opening's first step pays.
    run(2.6);
    ASSERT_TRUE(logged("Mavro Ads : Ad is shown."));
    ASSERT_TRUE(chests().freeopening());
    // The purse was empty before, so the gold in the profile is the prize itself and can be
    // checked against the chest's range.
    const int won = profile().gold;
    EXPECT_GE(won, chestmanager::freemin);
    EXPECT_LE(won, chestmanager::freemax);
    // The cool-down started with the opening.
    EXPECT_NEAR(timer().curtime, 3600, 1);
    EXPECT_EQ(keys::curtime.get(store()) - keys::stamptime.get(store()), timer().curtime);
    EXPECT_FALSE(shown(chests().freecollectbutton));
    EXPECT_FALSE(shown(chests().mainmenu));
    EXPECT_TRUE(shown(chests().freecamera));
    // The save of that step carries the gold and the new ready time.
    run(0.05);
    ASSERT_FALSE(backend->requests.empty());
    EXPECT_EQ(saved("gold"), won);
    EXPECT_EQ(saved("curtime"), keys::curtime.get(store()));
    // The camera moves in, the lid opens, the purse on the opening screen counts up to the purse.
    run(3.2);
    EXPECT_NEAR(chests().freecamera->local_position().z, -2.115f, 1e-4);
    EXPECT_TRUE(chests().freevisiblechest->get<engine::animator>()->is_playing("open"));
    EXPECT_TRUE(shown(chests().freeokobject));
    EXPECT_TRUE(shown(chests().freechestlight));
    // The purse text and the prize text agree only because the player started with no gold.
    EXPECT_EQ(chests().freegoldtext->value, std::to_string(won));
    EXPECT_EQ(chests().freevaluetext->value, std::to_string(won));
    EXPECT_EQ(profile().gold, won) << "paid once";
    tap(chests().freeokobject);
    EXPECT_TRUE(shown(chests().mainmenu));
    EXPECT_FALSE(shown(chests().freemenu));
    EXPECT_FALSE(chests().freeopened);
    EXPECT_TRUE(shown(chests().freeinvisiblechest));
    EXPECT_FALSE(shown(chests().freevisiblechest));
    run(1);
    // A few seconds of the 3600 have passed, so the rest is just under an hour and shows 59 whole
    // minutes.
    EXPECT_EQ(chests().freetimer->value, "0:59");
    EXPECT_FALSE(shown(chests().freecollectbutton));
}

TEST_F(menufixture, the_cooldown_starts_at_the_opening_even_when_ok_is_never_pressed) {
    readyfreechest();
    tap(chests().freecollectbutton);
    run(2.6);
    ASSERT_TRUE(chests().freeopening());
    // The ready time is an absolute moment in the store, so it can be compared unchanged after the
    // scene and its menu objects are gone.
    const int ready = keys::curtime.get(store());
    // Leave the menu without pressing OK: the gold and the cool-down stay.
    const int gold = profile().gold;
    g->load_scene(1);
    run(1);
    EXPECT_EQ(torvane::menumanager::ins(), nullptr);
    EXPECT_EQ(keys::curtime.get(store()), ready);
    EXPECT_EQ(profile().gold, gold);
    EXPECT_GT(gold, 0);
    // Back in the menu, the chest counts down from where it was.
    g->load_scene(0);
    run(1);
    // Only a few seconds were played since the opening. A cool-down restarted by an OK press or
    // lost with the scene would not leave a value just under 3600 together with an unchanged key.
    EXPECT_GT(timer().curtime, 3590);
    EXPECT_FALSE(shown(chests().freecollectbutton));
}

TEST_F(menufixture, a_chest_that_is_not_ready_opens_for_no_press_and_no_advert_answer) {
    load();
    settle();
    run(1);
    ASSERT_GT(timer().curtime, 0);
    // The handlers are called directly because the collect button is hidden now. The readiness
    // check must therefore sit in the handlers themselves and not depend on what the menu shows.
    chests().freeopenchest();
    run(3);
    EXPECT_FALSE(logged("Mavro Ads : Ad Showing"));
    // Even an advert answer arriving now finds nothing to open.
    chests().startfreeopenchestroutine();
    run(4);
    EXPECT_EQ(profile().gold, 0);
    EXPECT_FALSE(chests().freeopening());
    // The combat chest with no wins: the same.
    chests().combatopenchest();
    run(4);
    EXPECT_EQ(profile().gold, 0);
    EXPECT_FALSE(chests().combatopening());
}

// A cloud save from another device may carry ready times in the future: both chests' collect
// buttons go at once (not a refresh later), no press or advert answer pays, and the free chest is
// offered again when its new ready time comes.
TEST_F(menufixture, a_cloud_load_that_moves_the_ready_times_ahead_takes_the_collect_buttons_away) {
    readyfreechest();
    keys::dailychestlimitcount.set(store(), 5);
    run(1);
    auto& c = chests();
    ASSERT_TRUE(shown(c.freecollectbutton));
    ASSERT_TRUE(shown(c.combatcollectbutton));
    const int now = keys::stamptime.get(store());
    torvane::playfabmanager::ins()->loaddata(std::vector<services::statistic_value>{
        {"curtime", now + 1800}, {"chestdaytimer", now - 25200 + 7200}});
    EXPECT_FALSE(shown(c.freecollectbutton));
    EXPECT_FALSE(c.freeopened);
    EXPECT_TRUE(shown(c.freeinvisiblechest));
    EXPECT_FALSE(shown(c.freevisiblechest));
    EXPECT_TRUE(shown(c.freetimer));
    EXPECT_EQ(c.freetimer->value, chestmanager::countdowntext(1800));
    EXPECT_FALSE(shown(c.combatcollectbutton));
    EXPECT_FALSE(shown(c.combatvisiblechest));
    EXPECT_TRUE(shown(c.chesttimer));

    // A press that was already on its way, and an advert answer: no advert, no gold.
    c.freeopenchest();
    run(3);
    EXPECT_FALSE(logged("Mavro Ads : Ad Showing"));
    c.startfreeopenchestroutine();
    c.combatopenchest();
    run(4);
    EXPECT_EQ(profile().gold, 0);
    EXPECT_FALSE(c.freeopening());
    EXPECT_FALSE(c.combatopening());
    EXPECT_FALSE(shown(c.freecollectbutton));

    // Its new ready time comes: offered again, and it pays.
    keys::curtime.set(store(), keys::stamptime.get(store()));
    run(1.1);
    ASSERT_TRUE(shown(c.freecollectbutton));
    tap(c.freecollectbutton);
    run(2.6);
    EXPECT_GE(profile().gold, chestmanager::freemin);
}

TEST_F(menufixture, a_second_opening_of_the_same_ready_free_chest_pays_nothing) {
    readyfreechest();
    // This enters where a finished advert would, so the payout comes within 0.1 s without waiting
    // for the video.
    chests().startfreeopenchestroutine();
    run(0.1);
    const int once = profile().gold;
    ASSERT_GT(once, 0);
    chests().startfreeopenchestroutine();  // a doubled answer, or a press through the cover
    run(4);
    // The first opening restarted the cool-down, so this press finds the chest not ready. The 4 s
    // after it would cover a whole advert and its payout if one had started.
    chests().freeopenchest();
    run(4);
    EXPECT_EQ(profile().gold, once);
}

TEST_F(menufixture, the_back_key_waits_for_the_opening_then_closes_its_screen_like_ok) {
    readyfreechest();
    chests().startfreeopenchestroutine();
    // Press and release each get their own frames, so the game sees the key go down and come up
    // again before the next call.
    auto key = [&] {
        g->input().press(engine::key::escape);
        run(0.05);
        g->input().release(engine::key::escape);
        run(0.05);
    };
    key();  // during the opening: swallowed
    EXPECT_TRUE(shown(chests().freemenu));
    EXPECT_FALSE(shown(torvane::menumanager::ins()->androidquitmenu));
    // Three seconds let the opening run to its end, after which the same key closes the screen. In
    // neither case may the press also reach the menu's quit question.
    run(3);
    key();
    EXPECT_FALSE(shown(chests().freemenu));
    EXPECT_TRUE(shown(chests().mainmenu));
    EXPECT_FALSE(chests().freeopened);
    EXPECT_FALSE(shown(torvane::menumanager::ins()->androidquitmenu));
}

// ---- the combat chest ----

struct wins {
    int count;
    bool ready;
};

TEST_F(menufixture, the_win_marks_show_the_count_and_five_wins_show_the_collect_button) {
    load();
    settle();
    // With 4 wins the marks 0 to 3 are lit and mark 4 is dark. With 5 the parent of the marks is
    // hidden along with them, so the text and the marks are checked only while the chest is not
    // ready.
    for (wins w : {wins{0, false}, wins{1, false}, wins{4, false}, wins{5, true}}) {
        keys::dailychestlimitcount.set(store(), w.count);
        run(1);
        auto& c = chests();
        EXPECT_EQ(shown(c.combatcollectbutton), w.ready) << w.count;
        EXPECT_EQ(shown(c.combatvisiblechest), w.ready) << w.count;
        EXPECT_EQ(shown(c.combatprogress[0]->obj().parent()), !w.ready) << w.count;
        EXPECT_FALSE(shown(c.chesttimer)) << w.count;
        if (!w.ready) {
            EXPECT_EQ(c.combatwins->value, std::to_string(w.count) + "/5 Wins");
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(c.combatprogress[size_t(k)]->enabled(), k < w.count) << w.count << k;
        }
    }
}

TEST_F(menufixture, the_combat_chest_pays_at_once_waits_for_the_next_day_and_ignores_wins_until_then) {
    load();
    settle();
    keys::dailychestlimitcount.set(store(), 5);
    run(1);
    // No advert stands before this chest: the gold is in the profile right after the press, before
    // the opening has played.
    tap(chests().combatcollectbutton);
    ASSERT_TRUE(chests().combatopening());
    const int value = chests().combatchestvalue;
    EXPECT_GE(value, chestmanager::combatmin);
    EXPECT_LE(value, chestmanager::combatmax);
    EXPECT_EQ(profile().gold, value);
    EXPECT_FALSE(shown(chests().combatcollectbutton));
    // The day ends at the next 07:00 of the trusted clock.
    const int nextday = helper::nextday(helper::today());
    // Setting the day's end and clearing the count belong together. The first makes further wins
    // that day count for nothing, the second makes the next day start from 0.
    EXPECT_EQ(keys::chestdaytimer.get(store()), nextday);
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 0);
    run(0.05);
    EXPECT_EQ(saved("gold"), value);
    EXPECT_EQ(saved("chestdaytimer"), nextday);
    run(3);
    EXPECT_TRUE(shown(chests().combatwatchvideobutton));
    EXPECT_TRUE(shown(chests().combatokobject));
    tap(chests().combatokobject);
    EXPECT_TRUE(shown(chests().mainmenu));
    // A win the same day does not move the count; the countdown to the day start shows.
    helper::increasedailychestlimit();
    run(1);
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 0);
    EXPECT_TRUE(shown(chests().chesttimer));
    // The panel's text may have been written one clock tick before this reading, so the text for
    // one second more is accepted too.
    const int left = helper::remainingsecondstocollectchest();
    EXPECT_TRUE(chests().chesttimer->value == chestmanager::countdowntext(left) ||
                chests().chesttimer->value == chestmanager::countdowntext(left + 1))
        << chests().chesttimer->value << " for " << left;
    EXPECT_FALSE(shown(chests().combatcollectbutton));
    EXPECT_EQ(profile().gold, value);
    // After the day start wins count again.
    keys::stamptime.set(store(), nextday + helper::dayshift + 5);
    helper::increasedailychestlimit();
    run(1);
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 1);
    EXPECT_EQ(chests().combatwins->value, "1/5 Wins");
}

TEST_F(menufixture, the_advert_bonus_is_half_the_value_rounded_up_and_is_paid_once) {
    load();
    settle();
    // The log keeps the lines of earlier rounds, so the expected number of finished adverts grows
    // by one with each value.
    int answers = 0;
    // The odd values show the rounding: half of 201 is 100.5 and pays 101, half of 349 is 174.5
    // and pays 175. Plain integer division would give 100 and 174.
    for (auto [value, bonus] : {std::pair{200, 100}, std::pair{201, 101}, std::pair{349, 175}}) {
        auto& c = chests();
        // The screen is opened by hand with a chosen value, which skips the random prize and the
        // need for five wins.
        c.combatmenu->set_active(true);
        c.combatchestvalue = value;
        c.opencombatchestvideobutton();
        EXPECT_EQ(c.combatchestamount->value, std::to_string(bonus)) << value;
        // The purse carries over from round to round, so each bonus is measured against the gold
        // just before it.
        const int before = profile().gold;
        tap(c.combatwatchvideobutton);
        EXPECT_FALSE(shown(c.combatwatchvideobutton));
        run(3);
        ASSERT_EQ(lines("Mavro Ads : Ad is shown."), ++answers) << value;
        EXPECT_EQ(profile().gold, before + bonus) << value;
        EXPECT_EQ(c.combatvaluetext->value, std::to_string(value + bonus));
        // A second answer of the same advert pays nothing.
        c.combatchestvideowatched();
        EXPECT_EQ(profile().gold, before + bonus) << value;
    }
}

}  // namespace

namespace {

// At an exact day start the time left is a full day, not 0. For 1800003723, 3723 s of the day are
// gone and 86400 - 3723 = 82677 remain. The moment 10 falls before the epoch once shifted, so the
// part of the day must be counted from the midnight before it: 57610 s gone, 28790 left.
TEST(timetest, describes_the_moment_eight_hours_behind_and_its_time_to_the_next_day) {
    const struct {
        int t;
        const char *stamp, *left, *span;
    } cases[] = {{28800, "1970-01-01 00:00:00", "86400", "24:00:00"},
                 {28800 + 86399, "1970-01-01 23:59:59", "1", "00:00:01"},
                 {1800000000, "2027-01-15 00:00:00", "86400", "24:00:00"},
                 {1800003723, "2027-01-15 01:02:03", "82677", "22:57:57"},
                 {10, "1969-12-31 16:00:10", "28790", "07:59:50"}};
    for (auto& c : cases) {
        auto lines = torvane::timetest::describe(c.t);
        EXPECT_EQ(lines[0], c.stamp) << c.t;
        EXPECT_EQ(lines[1], c.left) << c.t;
        EXPECT_EQ(lines[2], c.span) << c.t;
    }
}

TEST_F(menufixture, the_time_test_writes_its_three_lines_for_an_answer_and_nothing_for_an_error) {
    std::vector<std::string> console;
    auto* t = g->create("timetest")->add<torvane::timetest>();
    t->timeaddress = endpoint.base() + "/zolgettime/gettime.php";
    t->console = [&](const std::string& l) { console.push_back(l); };
    // The answer arrives in real time, not in game time, so the loop sleeps between frames. It
    // stops at three lines and gives up after 500 turns, so a missing answer fails the test
    // instead of hanging it.
    for (int i = 0; i < 500 && console.size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        g->frame();
    }
    EXPECT_EQ(console, (std::vector<std::string>{"2027-01-15 00:00:00", "86400", "24:00:00"}));
    EXPECT_EQ(keys::stamptime.get(store()), 0) << "it changes no state";

    endpoint.answer(500, "");
    console.clear();
    auto* u = g->create("timetest2")->add<torvane::timetest>();
    u->timeaddress = t->timeaddress;
    u->console = t->console;
    // Silence cannot be waited for, so all 200 turns run to give the error time to arrive. The
    // first component is still in the scene and writes to the same list, so an empty list also
    // shows that it does not report again.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        g->frame();
    }
    EXPECT_TRUE(console.empty());
}

}  // namespace
