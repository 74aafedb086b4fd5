/*
 * Loads the shipped catalogue and checks its balance rules, then feeds the loader missing and
 * damaged data to see that it refuses them. The fixture fills one catalogue before each test, and
 * the balance tests only read it. The later tests fill catalogues of their own: one moves the
 * assets folder through the environment, the other edits parsed copies of the shipped files and
 * hands them to parsecatalogue as text. Faults are recognised by a fragment of the error text, so
 * rewording a message can break these tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "data/catalogue.h"
#include "data/helper.h"

namespace torvane::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct cataloguetest : ::testing::Test {
    catalogue c;
    std::string error;
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a loaded
    // catalogue.
    void SetUp() override { ASSERT_TRUE(loadcatalogue(TORVANE_ASSETS_DIR, c, error)) << error; }
};

// The knives make a real progression: each one costs more and needs more rating than the one before,
// and the two tiers of a model and the models themselves differ in how they play.
TEST_F(cataloguetest, KnivesFormAProgressionWithDistinctFeel) {
    // Fatal, because the fixed indexes below would run past the end of a shorter list.
    ASSERT_EQ(c.knifes.size(), 18u);
    EXPECT_EQ(c.knifes[10].knifename, "Karambit 1");
    EXPECT_EQ(c.knifes[11].knifename, "Karambit 2");
    EXPECT_EQ(c.knifes[14].knifename, "Ballistic 1");
    EXPECT_EQ(c.knifes[15].knifename, "Ballistic 2");
    EXPECT_EQ(c.knifes[0].price, 0);
    EXPECT_EQ(c.knifes[0].rating, 0);
    std::set<std::string> names, icons;
    // Two knives with the same pair of movetime and shoottime collapse into one entry, which the
    // size check at the end notices.
    std::set<std::pair<float, float>> feels;
    for (size_t i = 0; i < c.knifes.size(); ++i) {
        const auto& k = c.knifes[i];
        names.insert(k.knifename);
        icons.insert(k.knifeicon.name);
        feels.insert({k.movetime, k.shoottime});
        EXPECT_EQ(k.knifeicon.name.rfind("knives/", 0), 0u) << k.knifeicon.name;
        // The limits below keep movetime between 10 and 30 (60 / 30 = 2, 60 / 10 = 6) and
        // shoottime between about 1.43 and 2.87.
        const float cooldown = 60 / k.movetime, reload = k.shoottime * 3 / 2.15f;
        EXPECT_GE(cooldown, 2.f) << k.knifename;
        EXPECT_LE(cooldown, 6.f) << k.knifename;
        EXPECT_GE(reload, 2.f) << k.knifename;
        EXPECT_LE(reload, 4.f) << k.knifename;
        // Knife 0 has no predecessor and is the free starting knife, so the order and locked
        // checks begin at 1. Equal prices or ratings fail too.
        if (i > 0) {
            EXPECT_GT(k.price, c.knifes[i - 1].price) << k.knifename;
            EXPECT_GT(k.rating, c.knifes[i - 1].rating) << k.knifename;
            EXPECT_FALSE(k.knifeowned) << k.knifename;
            EXPECT_FALSE(k.knifeunlocked) << k.knifename;
        }
    }
    EXPECT_EQ(names.size(), 18u);
    EXPECT_EQ(icons.size(), 18u);
    EXPECT_EQ(feels.size(), 18u);
    EXPECT_GE(c.knifes.back().rating, 2500) << "the last knives are for the top of the rating range";
}

TEST_F(cataloguetest, TiersAndEmblemsCoverTheRatingRange) {
    ASSERT_GE(c.ratingtiers.size(), 3u);
    EXPECT_EQ(c.ratingtiers[0].ratingpoint, 100);
    // Looks at the last tier but one; the size check above keeps this index valid and apart from
    // tier 0.
    EXPECT_GE(c.ratingtiers[c.ratingtiers.size() - 2].ratingpoint, 2500);

    ASSERT_GE(c.emblems.size(), 29u);
    ASSERT_LE(c.emblems.size(), 32u);
    EXPECT_FALSE(c.emblems[0].islocked);
    for (size_t i = 1; i < c.emblems.size(); ++i) {
        EXPECT_TRUE(c.emblems[i].islocked) << i;
        // Works in both directions: an emblem from 23 to 28 with another unlocktype fails, and so
        // does type 2 outside that range.
        EXPECT_EQ(c.emblems[i].unlocktype == 2, i >= 23 && i <= 28) << "emblem " << i;
    }
    std::set<std::string> sprites;
    for (auto& e : c.emblems) sprites.insert(e.emblemsprite.name);
    EXPECT_EQ(sprites.size(), c.emblems.size());
    EXPECT_EQ(c.emblems[7].emblemsprite.name, "emblems/emblem07");
}

TEST_F(cataloguetest, EnvironmentVariableMovesTheAssetsFolder) {
    const std::string dir = ::testing::TempDir() + "torvane_assets_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/catalogue");
    ::setenv("TORVANE_ASSETS", dir.c_str(), 1);
    // The checks up to unsetenv are not fatal, so a failure cannot leave the variable set for
    // later tests in the same process.
    EXPECT_EQ(assetsdir(), dir);
    catalogue other;
    // The catalogue folder exists but is empty, so the load has to stop at knives.json and name
    // it.
    EXPECT_FALSE(loadcatalogue(assetsdir(), other, error));
    EXPECT_NE(error.find("knives.json"), std::string::npos) << error;
    ::unsetenv("TORVANE_ASSETS");
    EXPECT_EQ(assetsdir(), TORVANE_ASSETS_DIR);
    std::filesystem::remove_all(dir);
}

TEST_F(cataloguetest, BrokenFilesAreRefusedWithTheirFault) {
    using json = nlohmann::json;
    const std::string base = std::string(TORVANE_ASSETS_DIR) + "/catalogue/";
    const json knives = json::parse(slurp(base + "knives.json"));
    const json tiers = json::parse(slurp(base + "ratingtiers.json"));
    const json emblems = json::parse(slurp(base + "emblems.json"));

    // Inside this test the name hides the fixture's catalogue member c.
    struct c {
        const char* what;
        std::function<void(json&, json&, json&)> breakit;
        const char* message;
    };
    // Each edit breaks one rule. For example, erasing index 17 leaves 17 knives, a second tier at
    // 50 falls below the first at 100, and unlockknife 18 is one past the last knife index, 17.
    const c cases[] = {
        {"a knife missing", [](json& k, json&, json&) { k["knives"].erase(17); }, "expected 18 knives"},
        {"knives swapped", [](json& k, json&, json&) { std::swap(k["knives"][2], k["knives"][3]); },
         "knifetype"},
        {"knife 0 not owned", [](json& k, json&, json&) { k["knives"][0]["knifeowned"] = false; }, "knife 0"},
        {"price as text", [](json& k, json&, json&) { k["knives"][5]["price"] = "cheap"; }, "price"},
        {"zero mobility", [](json& k, json&, json&) { k["knives"][5]["movetime"] = 0; }, "movetime"},
        {"tiers not ascending", [](json&, json& t, json&) { t["ratingtiers"][1]["ratingpoint"] = 50; },
         "ratingpoint"},
        {"no tiers", [](json&, json& t, json&) { t["ratingtiers"] = json::array(); }, "at least one tier"},
        {"too few emblems", [](json&, json&, json& e) { e["emblems"].erase(28); }, "emblems"},
        {"too many emblems",
         [](json&, json&, json& e) {
             // The shipped list has 29 to 32 emblems, so four more give at least 33, above the
             // upper limit.
             for (int i = 0; i < 4; ++i) e["emblems"].push_back(e["emblems"][1]);
         },
         "emblems"},
        {"emblem for no knife", [](json&, json&, json& e) { e["emblems"][14]["unlockknife"] = 18; },
         "unlockknife"},
        {"not an object", [](json& k, json&, json&) { k = json::array(); }, "knives.json"},
    };
    for (const c& x : cases) {
        // Fresh copies, so one case's damage does not reach the next.
        json k = knives, t = tiers, e = emblems;
        x.breakit(k, t, e);
        catalogue out;
        // Cleared so that a message left by the previous case cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(parsecatalogue(k.dump(), t.dump(), e.dump(), out, error)) << x.what;
        EXPECT_NE(error.find(x.message), std::string::npos) << x.what << ": " << error;
        // A refused parse must not leave a partly filled list behind.
        EXPECT_TRUE(out.knifes.empty()) << x.what;
    }
    catalogue out;
    EXPECT_FALSE(parsecatalogue("{not json", tiers.dump(), emblems.dump(), out, error));
    // The unedited files pass, which shows that the refusals above come from the edits. It also
    // reuses the catalogue of the failed parse.
    EXPECT_TRUE(parsecatalogue(knives.dump(), tiers.dump(), emblems.dump(), out, error)) << error;
}

}  // namespace
}  // namespace torvane::testing
