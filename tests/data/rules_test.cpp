/*
 * Checks the rule functions in helper against tables and short call sequences on the game that the
 * fixture builds. Much of the input is state rather than arguments: tests write profile fields,
 * stored keys, the loaded scene or the device version, call the helper, then read back its result,
 * the store or the menu objects. Time comes from the stored stamptime key, so a test moves the
 * clock by rewriting it. State carries over between calls within one test, so the order of steps
 * matters.
 */
#include <gtest/gtest.h>

#include "data/helper.h"
#include "data/keys.h"
#include "data/menulinks.h"
#include "fixture.h"

namespace torvane::testing {
namespace {

using rulestest = gamefixture;

// The loaded scene and a strictly higher own rating set the size of the change, the result sets
// its sign. A win as the higher rated gives 5 in scene 1 and 11 in scene 2, and one more
// otherwise; a loss as the higher rated costs 3 or 6, and one less otherwise. Results 1, 7 and -1
// change nothing, yet 7 is still logged with its raw number.
TEST_F(rulestest, RatingChangeByResultMapAndStanding) {
    struct c {
        int situation, mine, theirs, scene, expected;
        const char* logline;
    };
    const c cases[] = {
        {2, 200, 100, 1, 5, "Reward; Won : 2Higher rating : True"},
        {2, 200, 100, 2, 11, nullptr},
        {2, 100, 100, 1, 6, "Reward; Won : 2Higher rating : False"},  // equal is not higher
        {2, 100, 100, 2, 12, nullptr},
        {2, 50, 100, 2, 12, nullptr},
        {0, 50, 100, 1, -2, nullptr},
        {0, 50, 100, 2, -5, nullptr},
        {0, 200, 100, 1, -3, "Reward; Won : 0Higher rating : True"},
        {0, 200, 100, 2, -6, nullptr},
        {1, 200, 100, 1, 0, nullptr},
        {1, 50, 100, 2, 0, nullptr},
        {7, 200, 100, 1, 0, "Reward; Won : 7Higher rating : True"},
        {-1, 50, 100, 2, 0, nullptr},
    };
    for (const c& x : cases) {
        g->load_scene_now(x.scene);
        profile->rating = x.mine;
        profile->opponentrating = x.theirs;
        EXPECT_EQ(helper::calculaterating(x.situation), x.expected)
            << "situation " << x.situation << " rating " << x.mine << " vs " << x.theirs << " scene "
            << x.scene;
        if (x.logline) {
            EXPECT_EQ(lastline(), x.logline);
        }
    }
}

// The map is taken from profile->currentlevel, which need not be the loaded scene. Result 5 pays
// like 2, while 0 and 1 pay nothing on either map.
TEST_F(rulestest, GoldByResultAndChosenMap) {
    struct c {
        int situation, level, expected;
    };
    for (c x :
         {c{0, 1, 0}, c{0, 2, 0}, c{1, 1, 0}, c{1, 2, 0}, c{2, 1, 5}, c{2, 2, 50}, c{5, 2, 50}, c{5, 1, 5}}) {
        profile->currentlevel = x.level;
        EXPECT_EQ(helper::calculategold(x.situation), x.expected) << x.situation << " on " << x.level;
    }
}

// The number after the sprite is an exclusive upper bound: 99 is still t0, 100 is already t1. The
// 0 of the last tier does not act as a bound, since that tier takes 300 and above; negative
// ratings fall into the first.
TEST_F(rulestest, RatingTierBounds) {
    profile->ratingtiers = {{"a", {"t0"}, 100, 0}, {"b", {"t1"}, 300, 0}, {"c", {"t2"}, 0, 0}};
    struct c {
        int rating;
        const char* sprite;
    };
    for (c x :
         {c{-5, "t0"}, c{0, "t0"}, c{99, "t0"}, c{100, "t1"}, c{299, "t1"}, c{300, "t2"}, c{100000, "t2"}})
        EXPECT_EQ(helper::getratingsprite(x.rating).name, x.sprite) << x.rating;
}

TEST_F(rulestest, NextDayIsTheFollowingMultipleWithFloorDivision) {
    struct c {
        int val, expected;
    };
    // The result is (floor(val / 86400) + 1) * 86400, so a value exactly on a multiple moves a
    // whole day on. C++ division truncates toward zero: for -10 it would yield 0 and then 86400,
    // where floor yields -1 and the expected 0.
    for (c x : {c{86399, 86400}, c{86400, 172800}, c{-10, 0}, c{0, 86400}, c{-86400, 0}, c{-86401, -86400},
                c{1700000000, 1700006400}})
        EXPECT_EQ(helper::nextday(x.val), x.expected) << x.val;
}

TEST_F(rulestest, TodayIsTheShiftedTrustedClock) {
    EXPECT_EQ(helper::today(), -25200);
    keys::stamptime.set(store(), 1700000000);
    EXPECT_EQ(helper::today(), 1700000000 - 25200);
}

// A win counts only while chestdaytimer minus today() is zero or less. The steps build on each
// other: reach the limit of five, collect, then move the clock across the new day end. Here t is
// 1699974800 and nextday(t) is 1700006400, so 31600 seconds remain right after collecting.
TEST_F(rulestest, CombatChestCountsWinsOnlyOnceItsDayHasEnded) {
    keys::stamptime.set(store(), 1700000000);
    const int t = helper::today();
    // No day end stored: far in the past, so the win counts.
    EXPECT_EQ(helper::remainingsecondstocollectchest(), -t);
    for (int i = 0; i < 4; ++i) helper::increasedailychestlimit();
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 4);
    EXPECT_FALSE(helper::dailychestlimitreached());
    helper::increasedailychestlimit();
    EXPECT_TRUE(helper::dailychestlimitreached());
    helper::increasedailychestlimit();  // no cap
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 6);

    // Collecting starts a new chest day; wins wait until it has begun.
    helper::resetdailychestlimit();
    EXPECT_EQ(keys::chestdaytimer.get(store()), helper::nextday(t));
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 0);
    helper::increasedailychestlimit();
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 0);

    // One second before the day end: still not counted. At the day end: counted.
    keys::stamptime.set(store(), helper::nextday(t) + 25200 - 1);
    EXPECT_EQ(helper::remainingsecondstocollectchest(), 1);
    helper::increasedailychestlimit();
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 0);
    keys::stamptime.set(store(), helper::nextday(t) + 25200);
    EXPECT_EQ(helper::remainingsecondstocollectchest(), 0);
    helper::increasedailychestlimit();
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 1);
}

// The first call finds no golddaytimer and stores today(); calls 2 to 20 only raise the count. The
// 21st zeroes the count and moves the timer to the next day boundary, so the limit does not report
// as reached afterwards.
TEST_F(rulestest, GoldLimitCountsButNeverStopsPaying) {
    keys::stamptime.set(store(), 1700000000);
    EXPECT_FALSE(keys::golddaytimer.has(store()));
    helper::increasedailygoldlimit();
    EXPECT_EQ(keys::golddaytimer.get(store()), helper::today());
    for (int i = 2; i <= 20; ++i) helper::increasedailygoldlimit();
    EXPECT_EQ(keys::dailygoldlimitcount.get(store()), 20);
    EXPECT_EQ(keys::golddaytimer.get(store()), helper::today());
    helper::increasedailygoldlimit();  // the 21st of the day
    EXPECT_EQ(keys::dailygoldlimitcount.get(store()), 0);
    EXPECT_EQ(keys::golddaytimer.get(store()), helper::nextday(helper::today()));
    EXPECT_FALSE(helper::dailygoldlimitreached());
    EXPECT_EQ(helper::remainingsecondstocollectgold(), -1);
}

TEST_F(rulestest, BitNumerals) {
    struct c {
        const char* digits;
        int32_t value;
    };
    // The leftmost digit is the most significant, and unpacking writes no leading zeros, which is
    // why 000101 is checked in one direction only. Thirty-two digits fill the whole int32_t, so a
    // leading 1 there makes the value negative.
    for (c x :
         {c{"0", 0}, c{"1", 1}, c{"100100000000000000", 147456}, c{"11", 3},
          c{"10000000000000000000000000000000", INT32_MIN}, c{"11111111111111111111111111111111", -1}}) {
        EXPECT_EQ(helper::packbits(x.digits), x.value) << x.digits;
        EXPECT_EQ(helper::unpackbits(x.value), x.digits) << x.value;
    }
    EXPECT_EQ(helper::packbits("000101"), 5);
}

// Knife i is digit i from the left of 18, that is bit 17 - i. Knife 0 is already owned in the
// fixture, so together with knife 3 the number is 131072 + 16384 = 147456, and knife 17 adds 1.
TEST_F(rulestest, OwnershipPackingOfKnives) {
    profile->knifes[3].knifeowned = true;
    EXPECT_EQ(helper::requestpknifes(), 147456);
    // A purchase on this device counts as owned even before the profile knows it.
    keys::owned(17).set(store(), 1);
    EXPECT_EQ(helper::requestpknifes(), 147457);
    keys::owned(17).set(store(), 2);  // only a 1 counts
    EXPECT_EQ(helper::requestpknifes(), 147456);
}

// Digits are matched to knives from the left. A 1 sets the flag and a 0 leaves it as it was, so
// loading merges ownership and does not revoke it.
TEST_F(rulestest, OwnershipUnpackingOnlySetsFlags) {
    for (auto& k : profile->knifes) k.knifeowned = false;
    helper::loadpknifes(147456);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(profile->knifes[i].knifeowned, i == 0 || i == 3) << i;
    helper::loadpknifes(1 << 17);  // knife 0 alone: takes knife 3 away from nobody
    EXPECT_TRUE(profile->knifes[3].knifeowned);
    // Local keys add to the number.
    keys::owned(5).set(store(), 1);
    helper::loadpknifes(1 << 17);
    EXPECT_TRUE(profile->knifes[5].knifeowned);
}

// Zero unpacks to a single digit, and only as many entries are visited as there are digits, so the
// key of entry 4 has no effect. Digits and entries line up over the full catalogue when entry 0 is
// set, because its 1 keeps the number at full length.
TEST_F(rulestest, UnpackingZeroLooksOnlyAtEntryZero) {
    for (auto& k : profile->knifes) k.knifeunlocked = false;
    keys::unlocked(0).set(store(), 1);
    keys::unlocked(4).set(store(), 1);
    helper::loaduknifes(0);
    EXPECT_TRUE(profile->knifes[0].knifeunlocked);
    EXPECT_FALSE(profile->knifes[4].knifeunlocked);
}

TEST_F(rulestest, NegativeNumberUnpacksAsThirtyTwoDigitsAndExtraDigitsAreIgnored) {
    for (auto& k : profile->knifes) k.knifeowned = false;
    helper::loadpknifes(INT32_MIN);  // 1 followed by 31 zeros: knife 0 only
    for (int i = 0; i < 18; ++i) EXPECT_EQ(profile->knifes[i].knifeowned, i == 0) << i;
    helper::loadpknifes(-1);  // 32 ones; the 14 beyond the catalogue go nowhere
    EXPECT_TRUE(helper::allknifesowned());
}

TEST_F(rulestest, EmblemNumberFollowsLockStateAndKeysAndRoundTrips) {
    const size_t n = profile->emblems.size();
    ASSERT_GE(n, 29u);
    auto expect = [&](std::initializer_list<int> open) {
        std::string digits(n, '0');
        for (int i : open) digits[static_cast<size_t>(i)] = '1';
        return helper::packbits(digits);
    };
    EXPECT_EQ(helper::requestemblems(), expect({0}));
    profile->emblems[4].islocked = false;
    keys::emblem(23).mark(store());
    EXPECT_EQ(helper::requestemblems(), expect({0, 4, 23}));

    const int saved = helper::requestemblems();
    // Lock all but emblem 0 and empty the store, so that what is open afterwards comes from the
    // number. With the key of emblem 23 still present, a failed load could go unnoticed.
    for (size_t i = 1; i < n; ++i) profile->emblems[i].islocked = true;
    store().delete_all();
    helper::loademblems(saved);
    EXPECT_FALSE(profile->emblems[4].islocked);
    EXPECT_FALSE(profile->emblems[23].islocked);
    EXPECT_TRUE(profile->emblems[5].islocked);
    EXPECT_EQ(helper::requestemblems(), saved);
}

TEST_F(rulestest, AllKnivesOwned) {
    EXPECT_FALSE(helper::allknifesowned());
    for (auto& k : profile->knifes) k.knifeowned = true;
    EXPECT_TRUE(helper::allknifesowned());
    profile->knifes[17].knifeowned = false;
    EXPECT_FALSE(helper::allknifesowned());
}

// ---- news and update sign ----

struct menufixture : gamefixture {
    // Raw pointers to objects the game owns. They dangle once a scene load destroys the menu; from
    // then on only the links in menulinks tell whether a panel exists.
    engine::object* news = nullptr;
    engine::object* sign = nullptr;
    // What the menu scene does while it lives: author its panels and link them.
    void buildmenu() {
        news = g->create("newsmenu");
        news->set_active(false);
        sign = g->create("updatesign");
        sign->set_active(false);
        auto& links = menulinks::of(*g);
        links.newsmenu = news;
        links.updatesign = sign;
    }
};

// News opens when loggedinfirsttime is marked and the stored version is missing or differs from
// the device's. The device version is stored even when nothing opens, and that keeps the second
// call closed.
TEST_F(menufixture, NewsOpensOnceAfterAnUpdate) {
    struct c {
        bool loggedin;
        const char* stored;  // null: no "version" yet
        bool opens;
    };
    const c cases[] = {
        {true, "1.2", true},      // updated since the last start
        {true, "1.3", false},     // same version
        {false, "1.2", false},    // never logged in
        {false, nullptr, false},  // the very first run
        {true, nullptr, true},    // logged in before, but no version stored yet
    };
    for (const c& x : cases) {
        store().delete_all();
        g->device().version = "1.3";
        if (x.loggedin) keys::loggedinfirsttime.mark(store());
        if (x.stored) keys::version.set(store(), x.stored);
        buildmenu();
        helper::shownews();
        EXPECT_EQ(news->active_self(), x.opens) << x.loggedin << " " << (x.stored ? x.stored : "none");
        EXPECT_EQ(keys::version.get(store()), "1.3");
        // The next start stays closed.
        news->set_active(false);
        helper::shownews();
        EXPECT_FALSE(news->active_self());
    }
}

TEST_F(menufixture, NewsWithoutAMenuStillStoresTheVersion) {
    keys::loggedinfirsttime.mark(store());
    keys::version.set(store(), "1.2");
    g->device().version = "1.3";
    helper::shownews();
    EXPECT_EQ(keys::version.get(store()), "1.3");
}

TEST_F(menufixture, UpdateSignComparesVersionNumbers) {
    struct c {
        const char* backend;
        const char* app;
        bool shown;
    };
    // Texts are compared as decimals and the backend's must be strictly greater: 1.2.5 reads as
    // 1.25, below 1.3, while 1.10 reads as 1.1 and so is not newer than 1.1.
    const c cases[] = {
        {"1.3", "1.2.5", true},   {"1.2.5", "1.3", false}, {"1.3", "1.3", false},  {"1.2.5", "1.2.5", false},
        {"1.3", "1.2", true},     {"1.10", "1.1", false},  {"2.0", "1.9.9", true}, {"1.2.6", "1.2.5", true},
        {"1.2.55", "1.2", false},  // only a five-character text has a third digit
    };
    buildmenu();
    for (const c& x : cases) {
        g->device().version = x.app;
        // Start from the opposite state, so that lockmenu has to act both to show and to hide the
        // sign.
        sign->set_active(!x.shown);
        helper::lockmenu(x.backend);
        EXPECT_EQ(sign->active_self(), x.shown) << x.backend << " vs app " << x.app;
    }
}

TEST_F(menufixture, UpdateSignUnchangedByUnreadableTextOrWithoutMenu) {
    buildmenu();
    g->device().version = "1.2";
    for (const char* bad : {"", "1", "1.", "x.3", "1.x", "1.2.x", "v1.3"}) {
        for (bool was : {false, true}) {
            sign->set_active(was);
            helper::lockmenu(bad);
            EXPECT_EQ(sign->active_self(), was) << '"' << bad << '"';
        }
    }
    EXPECT_FLOAT_EQ(helper::versionnumber("1.2.5").value_or(0), 1.25f);
    EXPECT_FLOAT_EQ(helper::versionnumber("1.10").value_or(0), 1.1f);

    // The menu scene goes: its links lapse and the rule does nothing.
    g->load_scene_now(1);
    EXPECT_FALSE(menulinks::of(*g).updatesign);
    // 9.9 is readable and above the app's 1.2, so the lapsed link alone keeps this call from
    // acting.
    helper::lockmenu("9.9");  // must not touch a destroyed sign
}

}  // namespace
}  // namespace torvane::testing
