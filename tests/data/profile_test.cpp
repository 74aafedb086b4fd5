/*
 * Checks the player profile: its defaults, its survival across scene loads, its first-frame
 * set-up, and how rating, gold and knife unlocks change. Most cases set fields directly to prepare
 * a state, which writes nothing to the store, and then call setrating(), setgold() or
 * registerunlocks(). The result is followed through three places: the profile's field, the local
 * store read through keys, and the requests that reach the backend once step() has run.
 */
#include <gtest/gtest.h>

#include "data/keys.h"
#include "fixture.h"

#if __has_include("support/fademusic.h")
#include "support/fademusic.h"
// Set only when the header exists, so that without it the music test drops out and the rest still
// builds.
#define TORVANE_HAS_FADEMUSIC 1
#endif

namespace torvane::testing {
namespace {

using profiletest = gamefixture;

TEST_F(profiletest, ProfileStartsWithCatalogueAndDefaults) {
    ASSERT_TRUE(profile->catalogueloaded()) << profile->catalogueerror();
    EXPECT_EQ(register_::ins(), profile);
    EXPECT_EQ(profile->currentlevel, 1);
    EXPECT_EQ(profile->rating, 0);
    EXPECT_EQ(profile->gold, 0);
    EXPECT_TRUE(profile->name.empty());
    // An ASSERT, because the lines below index into the list and must not run on an empty one.
    ASSERT_EQ(profile->knifes.size(), 18u);
    EXPECT_TRUE(profile->knifes[0].knifeowned);
    EXPECT_TRUE(profile->knifes[0].knifeunlocked);
    EXPECT_FALSE(profile->emblems[0].islocked);
    EXPECT_TRUE(profile->emblems[1].islocked);
}

// The first profile, backend manager and log stay the single instances when a scene brings its
// own. The loaded copies must go without leaving any of their values behind.
TEST_F(profiletest, LaterCopiesFromASceneLoadDestroyThemselves) {
    profile->name = "first";
    profile->rating = 321;
    profile->opponentname = "last opponent";
    g->register_scene(0, [](engine::game& gg) {
        // Each on its own object, so that each copy has to remove itself.
        gg.create("Log")->add<torvane::log>();
        gg.create("Playfab")->add<playfabmanager>();
        // The name is set on the copy after it was added, so a copy that replaced or overwrote the
        // first profile would show up as "second".
        gg.create("Register")->add<register_>()->name = "second";
    });
    g->load_scene_now(0);
    g->frame();
    EXPECT_EQ(register_::ins(), profile);
    EXPECT_EQ(playfabmanager::ins(), pfm);
    EXPECT_EQ(torvane::log::ins(), panel);
    EXPECT_EQ(g->find_all_of_type<register_>().size(), 1u);
    EXPECT_EQ(g->find_all_of_type<playfabmanager>().size(), 1u);
    EXPECT_EQ(g->find_all_of_type<torvane::log>().size(), 1u);
    // The copy's whole object is gone, not just its component.
    EXPECT_EQ(g->find("Register"), nullptr);
    EXPECT_EQ(profile->name, "first");
    EXPECT_EQ(profile->rating, 321);
    EXPECT_EQ(profile->opponentname, "last opponent");

    // The first one survives another load too.
    g->load_scene_now(1);
    g->frame();
    EXPECT_EQ(register_::ins(), profile);
}

TEST_F(profiletest, FirstFrameSetsFrameRateAndSkipsMissingMusic) {
    // A value other than 60, so that the check below proves the first frame wrote it.
    g->device().target_frame_rate = 30;
    g->frame();  // no "Audio Listener" in this scene: nothing to start, nothing breaks
    EXPECT_EQ(g->device().target_frame_rate, 60);
    EXPECT_EQ(profile->devicetype, 0);
}

#ifdef TORVANE_HAS_FADEMUSIC
TEST_F(profiletest, FirstFrameStartsTheMusicOfTheAudioListener) {
    // Both components exist before the first frame, since that is when the profile looks for the
    // object by this name and starts its music.
    auto* music = g->create("Audio Listener")->add<fademusic>();
    g->create("Other")->add<fademusic>();
    g->frame();
    EXPECT_TRUE(music->is_running("notificationopening"));
}
#endif

struct platformcase {
    engine::platform p;
    int devicetype;
};
class devicetypetest : public ::testing::TestWithParam<platformcase> {};

// Each case builds its own world, because the platform is a constructor argument and the device
// type is read after the first frame.
TEST_P(devicetypetest, OnlyAndroidIsOne) {
    world f(GetParam().p);
    f.g->frame();
    EXPECT_EQ(f.profile->devicetype, GetParam().devicetype);
}
INSTANTIATE_TEST_SUITE_P(platforms, devicetypetest,
                         ::testing::Values(platformcase{engine::platform::android, 1},
                                           platformcase{engine::platform::ios, 0},
                                           platformcase{engine::platform::desktop, 0}),
                         [](const ::testing::TestParamInfo<platformcase>& p) {
                             // Names the cases by platform, as in OnlyAndroidIsOne/android; gtest
                             // would otherwise number them.
                             return std::string(p.param.p == engine::platform::android ? "android"
                                                : p.param.p == engine::platform::ios   ? "ios"
                                                                                       : "desktop");
                         });

// The fields are assigned directly, so the store holds neither key beforehand. A zero change must
// create no key and queue no request, even after two steps.
TEST_F(profiletest, ZeroChangesDoNothingAtAll) {
    profile->rating = 40;
    profile->gold = 7;
    profile->setgold(0);
    profile->setrating(0);
    step();
    step();
    EXPECT_EQ(profile->rating, 40);
    EXPECT_EQ(profile->gold, 7);
    EXPECT_FALSE(keys::gold.has(store()));
    EXPECT_FALSE(keys::rating.has(store()));
    EXPECT_TRUE(backend->requests.empty());
}

// The limits 0 and 100000 apply to the sum, not to the change: 99998 + 12 = 100010 becomes 100000.
// In the last row 5 + INT32_MAX does not fit in 32 bits, so the sum needs a wider type or it would
// wrap. The store must hold the limited value, not the raw sum.
TEST_F(profiletest, RatingIsLimitedAfterTheSum) {
    struct c {
        int start, change, expected;
    };
    for (c x : {c{3, -5, 0}, c{99998, 12, 100000}, c{100000, 1, 100000}, c{0, -1, 0}, c{10, 15, 25},
                c{5, INT32_MIN, 0}, c{5, INT32_MAX, 100000}}) {
        profile->rating = x.start;
        profile->setrating(x.change);
        EXPECT_EQ(profile->rating, x.expected) << x.start << " + " << x.change;
        EXPECT_EQ(keys::rating.get(store()), x.expected);
    }
}

// 95 + 4 = 99 writes no key, and one more point reaches 100 and sets it. Falling back to 94 leaves
// it at 1, so the key records that the threshold was once reached, not the current rating.
TEST_F(profiletest, QuarryOpensAtOneHundredAndStaysOpen) {
    profile->rating = 95;
    profile->setrating(4);
    EXPECT_FALSE(keys::quarryopened.has(store()));
    profile->setrating(1);
    EXPECT_EQ(keys::quarryopened.get(store()), 1);
    profile->setrating(-6);
    EXPECT_EQ(profile->rating, 94);
    EXPECT_EQ(keys::quarryopened.get(store()), 1);
}

// A change past the bottom leaves an empty purse (callers check the price first; the purse never
// goes negative), mirrored and saved like any change.
TEST_F(profiletest, GoldStopsAtZeroAndIsMirrored) {
    profile->gold = 10;
    profile->setgold(-25);
    EXPECT_EQ(profile->gold, 0);
    EXPECT_EQ(keys::gold.get(store()), 0);
    step();
    // An ASSERT, because the next line reads the first request.
    ASSERT_EQ(backend->requests.size(), 1u);
    EXPECT_EQ(statistic(0, "gold"), 0);
}

TEST_F(profiletest, UnlocksAtTheRequirementAndNeverRelocks) {
    // Locks every knife but the first by hand, so the unlocks seen below come from
    // registerunlocks() alone.
    for (auto& k : profile->knifes) k.knifeunlocked = false;
    profile->knifes[0].knifeunlocked = true;
    const int req = profile->knifes[4].rating;
    // Knife 3 must need less than knife 4, so that the rating chosen below is a real step up in
    // the list.
    ASSERT_GT(req, profile->knifes[3].rating);
    profile->rating = req;  // exactly the requirement of knife 4
    profile->registerunlocks();
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(profile->knifes[i].knifeunlocked, profile->knifes[i].rating <= req) << "knife " << i;
    // Several new unlocks in one pass send one update.
    step();
    step();
    ASSERT_EQ(backend->requests.size(), 1u);
    // The unlocks travel as one number whose binary digits are the knives in order, knife 0 being
    // the highest of 18 bits. If just knives 0 to 4 were open, the digits 111110000000000000 would
    // give 253952.
    std::string digits;
    for (auto& k : profile->knifes) digits += k.knifeunlocked ? '1' : '0';
    EXPECT_EQ(statistic(0, "uknifes"), std::stoi(digits, nullptr, 2));

    // A lower rating takes nothing back, and a pass that unlocks nothing new leaves the request
    // count at 1.
    profile->rating = 0;
    profile->registerunlocks();
    EXPECT_TRUE(profile->knifes[4].knifeunlocked);
    step();
    EXPECT_EQ(backend->requests.size(), 1u) << "nothing new, nothing saved";
}

}  // namespace
}  // namespace torvane::testing
