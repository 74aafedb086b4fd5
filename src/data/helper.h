// The rules of the meta-game: rating and gold for a finished match, rating tiers, game days on the
// trusted clock, the daily win counts, the ownership numbers of the cloud save, the news panel and
// the update sign. No state of its own: it works on the profile and the local store of the current
// game.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/sprite.h"

namespace torvane {

class helper {
  public:
    helper() = delete;

    // A knife's value is its index in every list, statistic and bit field; the two tiers of one
    // model are neighbours, the first at the even index.
    enum class knifetype : int {
        Bayonet1,
        Bayonet2,
        DropPoint1,
        DropPoint2,
        M91,
        M92,
        Tomahawk1,
        Tomahawk2,
        ThrowingKnife1,
        ThrowingKnife2,
        Karambit1,
        Karambit2,
        Kukri1,
        Kukri2,
        Ballistic1,
        Ballistic2,
        Butterfly1,
        Butterfly2,
    };
    static constexpr int knifecount = 18;
    static std::string_view knifetypename(knifetype t);

    // Situation codes of a finished match.
    static constexpr int lost = 0, draw = 1, won = 2;

    static constexpr int dayshift = 25200;  // a game day starts at 07:00 of the trusted clock
    static constexpr int daylength = 86400;
    static constexpr int chestwins = 5;
    static constexpr int goldlimitwins = 20;
    static constexpr size_t maxpacked = 32;   // entries an ownership number can hold
    static constexpr size_t minemblems = 29;  // the milestones write keys up to emblem 28

    static engine::sprite getratingsprite(int rating);
    static int calculaterating(int situation);
    static int calculategold(int situation);

    static int today();
    static int nextday(int val);
    static int remainingsecondstocollectchest();
    static bool dailychestlimitreached();
    static void increasedailychestlimit();
    static void resetdailychestlimit();
    static int remainingsecondstocollectgold();
    static bool dailygoldlimitreached();
    static void increasedailygoldlimit();

    static int requestpknifes();
    static int requestuknifes();
    static int requestemblems();
    static void loadpknifes(int value);
    static void loaduknifes(int value);
    static void loademblems(int value);

    static void shownews();
    static void lockmenu(const std::string& version);
    static bool allknifesowned();

    // ---- the arithmetic behind the operations above ----
    // A text of '1' and '0' read as a base-2 numeral into 32 bits (a leading 1 of 32 digits gives a
    // negative number); at most the first 32 characters are read.
    static int32_t packbits(std::string_view digits);
    // `value` as a base-2 numeral without leading zeros ("0" for 0; 32 digits when negative).
    static std::string unpackbits(int32_t value);
    // The version number of a text: digit 0 + digit 2 * 0.1 (+ digit 4 * 0.01 for five characters).
    // Empty when the digits it needs are not there.
    static std::optional<float> versionnumber(std::string_view text);
};

}  // namespace torvane
