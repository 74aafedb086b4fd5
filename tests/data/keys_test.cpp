/*
 * Checks the game's stored keys: what an absent key reads as, how numbered names are composed, and
 * what the debug commands do to the values. The fixture tests each get a new world, whose
 * constructor has already loaded an empty statistics list, and work on that game's store. Debug
 * commands act only once the device's debug flag is on, so tests set it before expecting a change.
 * The last test uses no game and passes values between two stores opened on one directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "data/keys.h"
#include "fixture.h"
#include "support/debughelper.h"

namespace torvane::testing {
namespace {

using keystest = gamefixture;

TEST_F(keystest, FreshInstallReadsEveryKeyAsAbsent) {
    for (const keys::int_key* k :
         {&keys::stamptime, &keys::curtime, &keys::chestdaytimer, &keys::dailychestlimitcount,
          &keys::golddaytimer, &keys::dailygoldlimitcount, &keys::gold, &keys::rating, &keys::quarryopened,
          &keys::currentknife, &keys::wincount, &keys::gamecontinues, &keys::winopenreviewcount, &keys::sound,
          &keys::music, &keys::recording}) {
        // Both checks are needed: get gives 0 for an absent key, so a zero by itself would not
        // tell a missing key from a stored 0.
        EXPECT_FALSE(k->has(store())) << k->name;
        EXPECT_EQ(k->get(store()), 0) << k->name;
    }
    EXPECT_EQ(keys::sensitivity.get(store()), 0.f);
    // The stored number is an offset from the normal aim: absent gives 0 / 5 + 1 = 1, while 2.5
    // would give 1.5.
    EXPECT_EQ(keys::sensitivity.get(store()) / 5 + 1, 1.f);  // aim factor 1
    EXPECT_EQ(keys::customid.get(store()), "");
    EXPECT_EQ(keys::version.get(store()), "");
    EXPECT_FALSE(keys::loggedinfirsttime.has(store()));
    EXPECT_FALSE(keys::owned(3).holds_one(store()));
}

TEST_F(keystest, ComposedKeysAreWordAndPlainDecimal) {
    struct c {
        std::string actual, expected;
    };
    for (const c& x :
         {c{keys::owned(7).name, "owned7"}, c{keys::owned(17).name, "owned17"},
          c{keys::unlocked(0).name, "unlocked0"}, c{keys::knifeunlocked(16).name, "knifeunlocked16"},
          c{keys::emblem(28).name, "emblem28"}, c{keys::rating1000.name, "1000rating"},
          c{keys::rating2500.name, "2500rating"}})
        EXPECT_EQ(x.actual, x.expected);
    // 17 and 71 each share the digit 7 with the key being set, so a lookup matching only part of
    // the name would show up here.
    keys::owned(7).set(store(), 1);
    EXPECT_TRUE(keys::owned(7).holds_one(store()));
    EXPECT_FALSE(keys::owned(17).has(store()));
    EXPECT_FALSE(keys::owned(71).has(store()));
}

TEST_F(keystest, DebugCommandsShiftTheTimersFromAbsentZero) {
    auto* d = g->create("debug")->add<debughelper>();
    // Without the developer option the commands do nothing.
    keys::curtime.set(store(), 500);
    d->nextday();
    d->resetall();
    EXPECT_EQ(keys::curtime.get(store()), 500);
    g->device().debug = true;
    struct c {
        void (debughelper::*command)();
        const keys::int_key& key;
        int before, after;  // before < 0: absent
    };
    // Each command takes 86400 seconds, one day, off its timer: 200000 becomes 113600. An absent
    // timer counts as 0 and goes to -86400, with no stop at zero.
    const c cases[] = {
        {&debughelper::increasegoldlimittimer, keys::golddaytimer, -1, -86400},
        {&debughelper::increasechestlimittimer, keys::chestdaytimer, -1, -86400},
        {&debughelper::increasechestlimittimer, keys::chestdaytimer, 200000, 113600},
        {&debughelper::nextday, keys::curtime, -1, -86400},
        {&debughelper::nextday, keys::curtime, 1700000000, 1699913600},
    };
    for (const c& x : cases) {
        // Rows marked absent depend on this. The 500 stored in curtime above would otherwise make
        // the first nextday row end at -85900.
        store().delete_all();
        if (x.before >= 0) x.key.set(store(), x.before);
        (d->*x.command)();
        EXPECT_EQ(x.key.get(store()), x.after) << x.key.name;
    }

    // Both start away from zero, so the zeros read afterwards show that the command did something.
    keys::dailychestlimitcount.set(store(), 3);
    keys::curtime.set(store(), 999);
    d->resetchests();
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 0);
    EXPECT_EQ(keys::curtime.get(store()), 0);

    profile->rating = 80;
    d->increaserating();
    EXPECT_EQ(profile->rating, 130);
    EXPECT_EQ(keys::quarryopened.get(store()), 1);

    // Clears the counters so that each limit command is seen to go from absent to 1.
    store().delete_all();
    keys::stamptime.set(store(), 1700000000);
    d->increasecombatchest();
    EXPECT_EQ(keys::dailychestlimitcount.get(store()), 1);
    d->increasegoldlimit();
    EXPECT_EQ(keys::dailygoldlimitcount.get(store()), 1);
}

// Puts in flags, counters, a float and a string, so a reset that missed one kind of key would be
// caught. Only curtime is expected to hold a value afterwards, 60.
TEST_F(keystest, ResetAllLeavesOnlyTheFreeChestTime) {
    keys::quarryopened.set(store(), 1);
    keys::quarryunlocked.mark(store());
    keys::loggedinfirsttime.mark(store());
    keys::emblem(23).mark(store());
    keys::win5.mark(store());
    keys::owned(4).set(store(), 1);
    keys::sensitivity.set(store(), 2.5f);
    keys::version.set(store(), "1.3");
    keys::wincount.set(store(), 4);
    g->device().debug = true;  // a developer's command
    g->create("debug")->add<debughelper>()->resetall();
    EXPECT_EQ(keys::curtime.get(store()), 60);
    EXPECT_FALSE(keys::quarryopened.has(store()));
    EXPECT_FALSE(keys::quarryunlocked.has(store()));
    EXPECT_FALSE(keys::loggedinfirsttime.has(store()));
    EXPECT_FALSE(keys::emblem(23).has(store()));
    EXPECT_FALSE(keys::win5.has(store()));
    EXPECT_FALSE(keys::owned(4).has(store()));
    EXPECT_FALSE(keys::sensitivity.has(store()));
    EXPECT_FALSE(keys::version.has(store()));
    // Reads the value instead of asking has, so a stored 0 would pass as well as an absent key.
    EXPECT_EQ(keys::wincount.get(store()), 0);
}

TEST(keysstore, WritesReachTheFileAndComeBack) {
    // The keys go through the real store: what the game writes is there at the next start.
    std::string dir = ::testing::TempDir() + "torvane_keys_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    {
        // The inner scope ends this store before the next one opens, so what is read back has to
        // come from the directory and not from memory. If flush fails, the ASSERT ends the test
        // there.
        engine::store s(dir);
        keys::owned(17).set(s, 1);
        keys::sensitivity.set(s, 3.5f);
        keys::customid.set(s, "12345678");
        keys::tutorialopened.mark(s);
        ASSERT_TRUE(s.flush());
    }
    {
        engine::store s(dir);
        EXPECT_TRUE(keys::owned(17).holds_one(s));
        EXPECT_FALSE(keys::owned(7).has(s));
        EXPECT_EQ(keys::sensitivity.get(s), 3.5f);
        EXPECT_EQ(keys::customid.get(s), "12345678");
        EXPECT_TRUE(keys::tutorialopened.has(s));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace torvane::testing
