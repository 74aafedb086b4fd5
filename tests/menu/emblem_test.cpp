// The emblems: the unlock rules (rating, knife, the six milestones), the panel's choice and its
// locked view, the emblem worn in the top bar, and a cloud save loaded on a new device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/helper.h"
#include "data/keys.h"
#include "menu_fixture.h"

namespace {

using menu_test::menugame;
namespace keys = torvane::keys;

// One player state and what a single unlock pass makes of it. The two lists name only the emblems
// worth checking, mainly those on either side of a threshold, so an emblem in neither list is not
// tested.
struct rulecase {
    const char* name;
    int rating;
    int streak;
    std::vector<int> owned;
    bool allowned;
    std::vector<int> open;    // emblems expected open after one pass
    std::vector<int> closed;  // emblems expected still locked
};

TEST(emblems, the_unlock_rules_open_by_rating_knife_and_milestone) {
    // The thresholds are reached by "at least", not by "exactly": a streak of 7 opens the same
    // emblem 23 as a streak of 5. A rating of 2600 opens 26 and 27 in one pass, and owning knife 3
    // opens 15 but not its neighbour 14.
    const rulecase cases[] = {
        {"rating 30", 30, 0, {}, false, {1}, {2, 23, 26}},
        {"rating 2600", 2600, 0, {}, false, {1, 12, 26, 27}, {13, 23, 28}},
        {"knife 3 owned", 0, 0, {3}, false, {15}, {1, 14}},
        {"streak 5", 0, 5, {}, false, {23}, {24}},
        {"streak 7 (the menu missed the fifth win)", 0, 7, {}, false, {23}, {24}},
        {"streak 20", 0, 20, {}, false, {23, 24, 25}, {26}},
        {"every knife", 0, 0, {}, true, {28, 14, 22}, {1}},
    };
    for (const auto& c : cases) {
        // Each case gets a new game, because unlock keys left in the store would count as already
        // open in the next one.
        menugame m;
        m.load([&](torvane::register_& r, engine::store& st) {
            r.rating = c.rating;
            keys::wincount.set(st, c.streak);
            for (int k : c.owned) r.knifes[static_cast<size_t>(k)].knifeowned = true;
            if (c.allowned)
                for (auto& k : r.knifes) k.knifeowned = true;
        });
        auto s = m.scope();
        auto& me = m.emblems();
        EXPECT_TRUE(me.unlockemblems()) << c.name;
        // The pass before this writes the keys, and this call brings the panel in line with them.
        // The checks below look at both, the stored key and the lock picture.
        me.checkemblems();
        for (int i : c.open) {
            EXPECT_TRUE(keys::emblem(i).has(m.store())) << c.name << ": emblem " << i;
            EXPECT_FALSE(me.emblems[static_cast<size_t>(i)].lockedimage->enabled()) << c.name << ": " << i;
        }
        for (int i : c.closed) {
            EXPECT_FALSE(keys::emblem(i).has(m.store())) << c.name << ": emblem " << i;
            EXPECT_TRUE(me.emblems[static_cast<size_t>(i)].islocked) << c.name << ": " << i;
        }
        // The return value tells whether something new was opened, so a repeat on the same state
        // has to give false.
        EXPECT_FALSE(me.unlockemblems()) << c.name << ": a second pass finds nothing new";
    }
}

TEST(emblems, the_rating_milestones_fire_once_with_their_markers) {
    menugame m;
    // One rating above both limits must set both markers in the same pass, while the markers for
    // wins and knives stay unset.
    m.load([](torvane::register_& r, engine::store&) { r.rating = 2600; });
    auto s = m.scope();
    m.emblems().unlockemblems();
    EXPECT_TRUE(keys::rating1000.has(m.store()));
    EXPECT_TRUE(keys::rating2500.has(m.store()));
    EXPECT_FALSE(keys::win5.has(m.store()));
    EXPECT_FALSE(keys::allknifes.has(m.store()));
}

TEST(emblems, buying_the_last_knife_unlocks_the_all_knives_emblem_at_the_purchase) {
    menugame m;
    m.load([](torvane::register_& r, engine::store& st) {
        for (auto& k : r.knifes) k.knifeowned = k.knifeunlocked = true;
        // Exactly one knife is missing, it is the one selected, and the gold is just its price, so
        // a single purchase completes the set.
        r.knifes[17].knifeowned = false;
        r.gold = r.knifes[17].price;
        keys::currentknife.set(st, 17);
    });
    auto s = m.scope();
    m.menu().registerloadeddata();
    EXPECT_FALSE(keys::allknifes.has(m.store()));
    // No unlock pass is called here, so the purchase itself has to run one.
    m.menu().buy();
    EXPECT_TRUE(keys::allknifes.has(m.store()));
    EXPECT_TRUE(keys::emblem(28).has(m.store()));
}

TEST(emblems, choosing_an_open_emblem_wears_it_and_saves) {
    menugame m;
    // A rating of 60 is enough for emblem 2, which a rating of 30 leaves locked.
    m.load([](torvane::register_& r, engine::store&) { r.rating = 60; });
    auto s = m.scope();
    m.menu().registerloadeddata();
    ASSERT_TRUE(m.press("emblemsbutton"));
    ASSERT_TRUE(m.active("emblemmenuobject"));
    // Opening the panel may have saved already, so the count is taken right before the choice.
    const size_t before = m.saves();
    ASSERT_TRUE(m.press("emblem2"));
    m.frames(2);
    auto& me = m.emblems();
    EXPECT_EQ(m.profile().emblem, 2);
    EXPECT_EQ(me.currentemblem->sprite.name, me.emblems[2].image.name);
    EXPECT_EQ(me.bigemblem->sprite.name, me.emblems[2].image.name);
    EXPECT_TRUE(me.emblems[2].selectedimage->enabled());
    EXPECT_FALSE(me.emblems[0].selectedimage->enabled());
    ASSERT_GT(m.saves(), before);
    EXPECT_EQ(m.backend->requests.back().statistics[1].value, 2) << "the emblem statistic";
    // Emblem 0 is always open.
    ASSERT_TRUE(m.press("emblem0"));
    EXPECT_EQ(m.profile().emblem, 0);
}

TEST(emblems, a_locked_emblem_shows_its_requirement_for_two_seconds) {
    menugame m;
    m.load();
    auto s = m.scope();
    m.menu().registerloadeddata();
    auto& me = m.emblems();
    m.menu().emblemmenuobject->set_active(true);
    ASSERT_TRUE(m.press("emblem5"));
    EXPECT_EQ(m.profile().emblem, 0) << "the worn emblem stays";
    EXPECT_TRUE(me.lockedimage->enabled());
    EXPECT_EQ(me.lockedimage->sprite.name, me.emblems[5].unlockrequirementimage.name);
    m.run(1.5);
    ASSERT_TRUE(m.press("emblem9"));
    EXPECT_EQ(me.lockedimage->sprite.name, me.emblems[9].unlockrequirementimage.name);
    // The second press came at 1.5 s, so this is 3 s after the first and 1.5 s after the second.
    // With the first timer still running, the picture would have gone at 2 s. The last step
    // reaches 2.1 s after the second press.
    m.run(1.5);
    EXPECT_TRUE(me.lockedimage->enabled()) << "the second press restarted the two seconds";
    m.run(0.6);
    EXPECT_FALSE(me.lockedimage->enabled());
}

TEST(emblems, a_cloud_save_keeps_the_emblems_the_account_had_on_a_new_device) {
    menugame m;
    m.load();
    auto s = m.scope();
    // The account had emblem 24 (a streak) and emblem 9 (a rating since fallen); this device has
    // no keys and a streak of 0.
    auto& r = m.profile();
    // The unpacked form has one character per emblem, with the emblem's number as its index. It is
    // packed before loading because that is the form the save carries.
    std::string bits(r.emblems.size(), '0');
    bits[0] = bits[9] = bits[24] = '1';
    torvane::helper::loademblems(torvane::helper::packbits(bits));
    // Neither this rating nor the streak could earn emblems 9 and 24, so if they are open, it can
    // only come from the loaded bits.
    r.rating = 10;
    m.menu().registerloadeddata();
    auto& me = m.emblems();
    EXPECT_FALSE(me.emblems[24].islocked);
    EXPECT_FALSE(me.emblems[9].islocked);
    EXPECT_FALSE(me.emblems[24].lockedimage->enabled());
    // The next save sends them again.
    const std::string sent = torvane::helper::unpackbits(torvane::helper::requestemblems());
    EXPECT_EQ(sent[9], '1');
    EXPECT_EQ(sent[24], '1');
    me.selectemblem(24);
    EXPECT_EQ(r.emblem, 24) << "an emblem from the cloud can be worn";
}

TEST(emblems, a_stored_emblem_outside_the_list_falls_back_to_the_first) {
    menugame m;
    m.load();
    auto s = m.scope();
    // The bad number is set before the loaded data is registered, since that step has to correct
    // it before it is used as an index into the emblem list.
    m.profile().emblem = 77;
    m.menu().registerloadeddata();
    EXPECT_EQ(m.profile().emblem, 0);
    EXPECT_EQ(m.emblems().currentemblem->sprite.name, m.emblems().emblems[0].image.name);
}

}  // namespace
