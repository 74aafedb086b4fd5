/*
 * Checks how profile changes reach the title backend. A change or an explicit requestsave only
 * asks for a save; a later physics step builds one update from the values of that moment and hands
 * it to the recording backend, where the test answers it with succeed or failwith. Until that
 * answer arrives no second update leaves, and a failure starts a pause before the retry. Tests
 * therefore alternate between changing the profile, stepping and answering, and that order decides
 * what each update contains.
 */
#include <gtest/gtest.h>

#include "data/helper.h"
#include "data/keys.h"
#include "fixture.h"

namespace torvane::testing {
namespace {

using savetest = gamefixture;

// The order is part of the check: the names are compared as a sequence, and another test reads
// gold at index 0.
const std::vector<std::string> statisticnames{"gold",    "emblem",       "knife", "pknifes",
                                              "uknifes", "emblems",      "Score", "quarryopened",
                                              "curtime", "chestdaytimer"};

std::vector<std::string> namesof(const services::recording_title_backend::statistics_request& r) {
    std::vector<std::string> out;
    for (auto& s : r.statistics) out.push_back(s.name);
    return out;
}

TEST_F(savetest, RequestsOfOneStepBecomeOneUpdateOfTenStatistics) {
    g->frame();
    profile->emblem = 4;
    profile->emblems[4].islocked = false;
    profile->knifes[3].knifeowned = true;
    keys::currentknife.set(store(), 3);
    keys::curtime.set(store(), 1700000210);
    keys::chestdaytimer.set(store(), 1699977600);
    profile->rating = 95;
    // setrating and setgold add to the current value: 95 + 12 gives the Score of 107. setgold also
    // asks for a save by itself, so more than one request falls into this step.
    profile->setrating(12);
    profile->setgold(5);
    playfabmanager::requestsave();
    EXPECT_TRUE(backend->requests.empty()) << "nothing is sent before the physics step";
    step();
    ASSERT_EQ(backend->requests.size(), 1u);
    const auto& r = backend->requests[0];
    EXPECT_EQ(namesof(r), statisticnames);
    const std::vector<services::statistic_update> expected{
        {"gold", 5},
        {"emblem", 4},
        {"knife", 3},
        {"pknifes", 147456},
        {"uknifes", helper::requestuknifes()},
        {"emblems", helper::requestemblems()},
        {"Score", 107},
        {"quarryopened", 1},
        {"curtime", 1700000210},
        {"chestdaytimer", 1699977600},
    };
    EXPECT_EQ(r.statistics, expected);
    // Emblem i is digit i from the left, so emblem 4 is bit size - 1 - 4; with 29 emblems that
    // would be bit 24.
    EXPECT_EQ(statistic(0, "emblems") & (1 << (profile->emblems.size() - 1 - 4)),
              1 << (profile->emblems.size() - 1 - 4));

    for (int i = 0; i < 10; ++i) step();
    EXPECT_EQ(backend->requests.size(), 1u) << "no further update without a new request";
    backend->succeed(0);
    EXPECT_EQ(lastline(), "Playfab; Save user data success");
}

TEST_F(savetest, AbsentKeysAreSentAsZero) {
    playfabmanager::requestsave();
    step();
    ASSERT_EQ(backend->requests.size(), 1u);
    for (const char* n : {"knife", "quarryopened", "curtime", "chestdaytimer"})
        EXPECT_EQ(statistic(0, n), 0) << n;
}

TEST_F(savetest, ASaveAskedWhileAnUpdateIsUnansweredGoesOutAfterTheAnswer) {
    profile->setgold(10);
    step();
    // This request arrives while the first update is unanswered. It is kept rather than dropped,
    // and gold has reached 20 by the time its update is built.
    profile->setgold(10);
    for (int i = 0; i < 20; ++i) step();
    ASSERT_EQ(backend->requests.size(), 1u) << "one update in flight at a time";
    EXPECT_EQ(statistic(0, "gold"), 10);
    backend->succeed(0);
    step();
    ASSERT_EQ(backend->requests.size(), 2u);
    EXPECT_EQ(statistic(1, "gold"), 20) << "built when it leaves, with the values of that moment";
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(backend->requests.size(), 2u);
}

// Seconds of physics steps until the next update leaves, at most `limit`.
double secondsuntilnext(world& w, double limit) {
    // The step in which the update leaves is counted too, so the shortest result is one
    // fixed_delta. If nothing leaves, the result is about the limit, which the callers' expected
    // pauses do not match.
    const size_t before = w.backend->requests.size();
    double t = 0;
    while (w.backend->requests.size() == before && t < limit) {
        w.step();
        t += engine::game::fixed_delta;
    }
    return t;
}

TEST_F(savetest, FailuresAreRetriedWithoutEndAfterGrowingPausesThatHonourRetryAfter) {
    profile->setgold(10);
    step();
    ASSERT_EQ(backend->requests.size(), 1u);
    backend->failwith(0, {"ServiceUnavailable", 503, "down"});
    EXPECT_EQ(lastline(), "Playfab; Save user data failure with error : ServiceUnavailable");
    profile->gold = 77;   // changed before the retry is built
    profile->setgold(1);  // and a new save asked meanwhile does not cut the pause short
    EXPECT_NEAR(secondsuntilnext(*this, 10), 1.0, 0.05);
    ASSERT_EQ(backend->requests.size(), 2u);
    EXPECT_EQ(statistic(1, "gold"), 78);
    // The pause doubles per failure up to its cap; a longer Retry-After is waited out.
    const struct {
        services::error e;
        double pause;
    } failures[] = {
        {{"ServiceUnavailable", 503, "", 0}, 2.0},
        {{"ConnectionError", 0, "", 0}, 4.0},
        {{"APIClientRequestRateLimitExceeded", 429, "", 30}, 30.0},
        {{"ConnectionError", 0, "", 0}, 16.0},
    };
    for (const auto& f : failures) {
        backend->failwith(backend->requests.size() - 1, f.e);
        EXPECT_NEAR(secondsuntilnext(*this, 100), f.pause, 0.05) << f.e.name;
    }
    backend->succeed(backend->requests.size() - 1);
    EXPECT_EQ(lastline(), "Playfab; Save user data success");
    profile->setgold(1);
    EXPECT_NEAR(secondsuntilnext(*this, 10), engine::game::fixed_delta, 1e-6) << "a success ends the pauses";
}

TEST_F(savetest, NothingIsSavedBeforeTheLoginsStatisticsAreApplied) {
    world fresh(engine::platform::desktop, false);  // a client that has not logged in yet
    fresh.pfm->loaddata(std::nullopt);              // a login answer without statistics loads nothing
    // The change asks for a save, but with no statistics applied the request stays held back. An
    // update now would carry the values of a fresh profile.
    fresh.profile->setgold(5);
    for (int i = 0; i < 50; ++i) fresh.step();
    EXPECT_TRUE(fresh.backend->requests.empty());
}

TEST_F(savetest, SaveInAMapSceneCarriesTheEmblemsOfTheProfile) {
    // Unlocked on another device and loaded from the cloud, then a result screen pays out in a map
    // where no emblem panel exists: the save still carries the emblems.
    helper::loademblems(helper::packbits(std::string("1") + std::string(8, '0') + "1" +
                                         std::string(profile->emblems.size() - 10, '0')));
    ASSERT_FALSE(profile->emblems[9].islocked);
    g->register_scene(1, [](engine::game& gg) { gg.create("map"); });
    g->load_scene_now(1);
    g->frame();
    profile->setrating(6);
    profile->setgold(5);
    step();
    ASSERT_EQ(backend->requests.size(), 1u);
    // The set digit of emblem 0 keeps the unpacked text as long as the emblem list; without it
    // leading zeros would be lost and index 9 would mean another emblem.
    const std::string digits = helper::unpackbits(statistic(0, "emblems"));
    ASSERT_EQ(digits.size(), profile->emblems.size());
    EXPECT_EQ(digits[0], '1');
    EXPECT_EQ(digits[9], '1');
    EXPECT_EQ(digits.find('1', 1), 9u);
}

TEST_F(savetest, WithoutABackendTheRequestWaitsInsteadOfFailing) {
    auto keep = std::make_unique<services::recording_title_backend>();
    // Moving the unique_ptr into the game later does not move the backend itself, so this pointer
    // stays valid after the game takes ownership.
    auto* later = keep.get();
    g->set_service<services::title_backend_api>(std::unique_ptr<services::title_backend_api>{});
    backend = nullptr;  // that one is gone
    profile->setgold(3);
    for (int i = 0; i < 5; ++i) step();
    // The waiting routine must still be running, because the step after the new backend is set
    // sends the save without a further request.
    EXPECT_TRUE(pfm->is_running("delayedsave"));
    g->set_service<services::title_backend_api>(std::move(keep));
    step();
    ASSERT_EQ(later->requests.size(), 1u);
    EXPECT_EQ(later->requests[0].statistics[0], (services::statistic_update{"gold", 3}));
}

TEST_F(savetest, AnswerAfterTheClientIsGoneIsIgnored) {
    profile->setgold(1);
    step();
    ASSERT_EQ(backend->requests.size(), 1u);
    // A copy, because the game owns the backend that recorded the request and both end with the
    // reset. Its callbacks then run without the objects they were made for and must do nothing.
    auto pending = backend->requests[0];
    g.reset();  // the game and its objects end before the answer comes
    pending.fail({"ServiceUnavailable", 503, ""});
    pending.ok();
}

}  // namespace
}  // namespace torvane::testing
