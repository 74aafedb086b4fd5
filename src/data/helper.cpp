/*
 * Works out match rewards, daily win counts and the packed ownership numbers from the current
 * profile, the local store and the running scene. Day handling rests on today and nextday, which
 * share one shifted time scale, so their results can be compared with the stored timers. Ownership
 * goes out through the request methods and packbits, and comes back through the load methods and
 * unpackonto. Profile lookups are tested for null, so without a profile the methods fall back to a
 * plain value or do nothing.
 */
#include "data/helper.h"

#include <array>
#include <cstdint>

#include "data/keys.h"
#include "data/menulinks.h"
#include "data/register_.h"
#include "engine/game.h"
#include "support/log.h"

namespace torvane {

namespace {

// The order must follow the knifetype enum, because the enum value is the index here and
// parseknifes compares the file's names by it.
constexpr std::array<std::string_view, helper::knifecount> knifetypenames{
    "Bayonet1",  "Bayonet2",  "DropPoint1",     "DropPoint2",     "M91",        "M92",
    "Tomahawk1", "Tomahawk2", "ThrowingKnife1", "ThrowingKnife2", "Karambit1",  "Karambit2",
    "Kukri1",    "Kukri2",    "Ballistic1",     "Ballistic2",     "Butterfly1", "Butterfly2",
};

engine::store& store() {
    return engine::the_game().store();
}

// Unpacks `value` onto the entries of a catalogue: digit k (from the most significant) or a local
// key holding 1 for entry k sets entry k's flag. Flags are only ever set.
template <class Entries, class Key, class Set>
void unpackonto(int value, Entries& entries, Key key, Set set) {
    // Digits line up with entries from the front, and unpackbits drops leading zeros, so entry 0
    // must have been set when the number was packed. For three entries, "101" gives 5 and returns
    // as "101", but "011" gives 3 and returns as "11", which would land on entries 0 and 1. Lining
    // up from the front also lets a number saved with fewer entries still fit after new ones are
    // appended.
    const std::string digits = helper::unpackbits(value);
    auto& s = store();
    for (size_t k = 0; k < digits.size() && k < entries.size(); ++k) {
        if (digits[k] == '1' || key(static_cast<int>(k)).holds_one(s)) set(entries[k]);
    }
}

}  // namespace

std::string_view helper::knifetypename(knifetype t) {
    // A negative value becomes a huge index here, so the one comparison below covers both ends.
    auto i = static_cast<size_t>(t);
    return i < knifetypenames.size() ? knifetypenames[i] : std::string_view{};
}

// ---- match results ----

engine::sprite helper::getratingsprite(int rating) {
    auto* r = register_::ins();
    if (!r || r->ratingtiers.empty()) return {};
    const auto& tiers = r->ratingtiers;
    // A tier's ratingpoint is the first rating beyond it. With tiers at 100, 200 and 300, a rating
    // of 99 gets the first sprite, 100 the second and 250 the third. The last tier's own point is
    // not compared, so 900 gets the third as well.
    for (size_t i = 0; i + 1 < tiers.size(); ++i)
        if (tiers[i].ratingpoint > rating) return tiers[i].ratingsprite;
    return tiers.back().ratingsprite;
}

// Gives the change in rating, not the new rating. Beating a lower-rated opponent earns less and
// losing to one costs more.
int helper::calculaterating(int situation) {
    auto* r = register_::ins();
    // Equal ratings, or no profile, count as not higher: a win outside scene 1 then gives 12, not
    // 11.
    const bool higher = r && r->rating > r->opponentrating;
    log::post("Reward; Won : " + std::to_string(situation) +
              "Higher rating : " + (higher ? "True" : "False"));
    const bool firstmap = engine::the_game().scene_index() == 1;
    switch (situation) {
        case won:
            return higher ? (firstmap ? 5 : 11) : (firstmap ? 6 : 12);
        case lost:
            return higher ? (firstmap ? -3 : -6) : (firstmap ? -2 : -5);
        default:
            return 0;
    }
}

int helper::calculategold(int situation) {
    if (situation == lost || situation == draw) return 0;
    auto* r = register_::ins();
    // The conditional covers the whole `&&`, so without a profile a win still pays 5.
    return r && r->currentlevel == 2 ? 50 : 5;
}

// ---- game days ----

int helper::today() {
    // A moment in seconds, not a day number. The shift puts 07:00 on a multiple of daylength: a
    // stamp of 25200 gives 0.
    return keys::stamptime.get(store()) - dayshift;
}

// The first day start after `val`, on the shifted scale. 100000 gives 172800, and 86400, itself a
// day start, also gives 172800. The sum is made in 64 bits because adding a day to a large int
// could overflow.
int helper::nextday(int val) {
    // Floor division, so a moment before the epoch still lands on the next day start.
    int64_t v = static_cast<int64_t>(val) + daylength;
    int64_t q = v / daylength;
    if (v % daylength != 0 && v < 0) --q;
    return static_cast<int>(q * daylength);
}

int helper::remainingsecondstocollectchest() {
    // Above 0 while the chest waits, 0 or less once its day start has come.
    return keys::chestdaytimer.get(store()) - today();
}

bool helper::dailychestlimitreached() {
    // True from the fifth counted win on.
    return keys::dailychestlimitcount.get(store()) > chestwins - 1;
}

void helper::increasedailychestlimit() {
    // While the chest waits for the next day, wins do not count.
    if (remainingsecondstocollectchest() > 0) return;
    auto& s = store();
    keys::dailychestlimitcount.set(s, keys::dailychestlimitcount.get(s) + 1);
}

void helper::resetdailychestlimit() {
    auto& s = store();
    // The timer moves to the next day start, which also stops increasedailychestlimit from
    // counting until then.
    keys::chestdaytimer.set(s, nextday(today()));
    keys::dailychestlimitcount.set(s, 0);
}

// The daily gold limit is switched off: the result screens always pay. Its count still runs.
int helper::remainingsecondstocollectgold() {
    return -1;
}
bool helper::dailygoldlimitreached() {
    return false;
}

void helper::increasedailygoldlimit() {
    auto& s = store();
    // Marks the first counted win. Later calls leave the timer alone until the count passes its
    // limit.
    if (!keys::golddaytimer.has(s)) keys::golddaytimer.set(s, today());
    int count = keys::dailygoldlimitcount.get(s) + 1;
    keys::dailygoldlimitcount.set(s, count);
    // The 21st win is the one that moves the timer and starts again from 0, since 20 is not yet
    // above the limit.
    if (count > goldlimitwins) {
        keys::golddaytimer.set(s, nextday(today()));
        keys::dailygoldlimitcount.set(s, 0);
    }
}

// ---- ownership numbers ----

int32_t helper::packbits(std::string_view digits) {
    uint32_t v = 0;
    // The first character ends up most significant: "101" gives 5. Any character other than '1'
    // counts as 0. Unsigned arithmetic keeps the shift well defined when a 32nd digit reaches the
    // top bit.
    for (size_t i = 0; i < digits.size() && i < maxpacked; ++i) v = (v << 1) | (digits[i] == '1' ? 1u : 0u);
    return static_cast<int32_t>(v);
}

std::string helper::unpackbits(int32_t value) {
    // Unsigned, so the right shift brings in zeros and the loop ends for negative values too; -1
    // gives 32 ones.
    auto v = static_cast<uint32_t>(value);
    if (v == 0) return "0";
    std::string out;
    while (v) {
        out.insert(out.begin(), (v & 1u) ? '1' : '0');
        v >>= 1;
    }
    return out;
}

int helper::requestpknifes() {
    auto* r = register_::ins();
    if (!r) return 0;
    auto& s = store();
    std::string digits;
    // A knife counts if either the profile or this device's key says so. With 18 knives and only
    // knife 0 owned, the result is 2 to the power 17, 131072.
    for (size_t i = 0; i < r->knifes.size(); ++i)
        digits += r->knifes[i].knifeowned || keys::owned(static_cast<int>(i)).holds_one(s) ? '1' : '0';
    return packbits(digits);
}

int helper::requestuknifes() {
    auto* r = register_::ins();
    if (!r) return 0;
    auto& s = store();
    std::string digits;
    for (size_t i = 0; i < r->knifes.size(); ++i)
        digits += r->knifes[i].knifeunlocked || keys::unlocked(static_cast<int>(i)).holds_one(s) ? '1' : '0';
    return packbits(digits);
}

int helper::requestemblems() {
    auto* r = register_::ins();
    if (!r) return 0;
    auto& s = store();
    std::string digits;
    // The flag is reversed here: an emblem gives 0 only while it is locked and its key does not
    // hold 1.
    for (size_t i = 0; i < r->emblems.size(); ++i)
        digits += r->emblems[i].islocked && !keys::emblem(static_cast<int>(i)).holds_one(s) ? '0' : '1';
    return packbits(digits);
}

void helper::loadpknifes(int value) {
    if (auto* r = register_::ins())
        unpackonto(value, r->knifes, keys::owned, [](register_::knifedata& k) { k.knifeowned = true; });
}

void helper::loaduknifes(int value) {
    if (auto* r = register_::ins())
        unpackonto(value, r->knifes, keys::unlocked, [](register_::knifedata& k) { k.knifeunlocked = true; });
}

void helper::loademblems(int value) {
    // Setting an entry means clearing islocked, so a load can open emblems but not lock them
    // again.
    if (auto* r = register_::ins())
        unpackonto(value, r->emblems, keys::emblem, [](register_::emblemdata& e) { e.islocked = false; });
}

bool helper::allknifesowned() {
    auto* r = register_::ins();
    if (!r) return false;
    // Looks at the profile's flags alone, not the local owned keys, and an empty list counts as
    // all owned.
    for (const auto& k : r->knifes)
        if (!k.knifeowned) return false;
    return true;
}

// ---- news and update sign ----

void helper::shownews() {
    auto& g = engine::the_game();
    auto& s = g.store();
    const std::string& appversion = g.device().version;
    if (keys::loggedinfirsttime.has(s) && keys::version.get(s) != appversion) {
        if (auto* panel = menulinks::of(g).newsmenu.get()) panel->set_active(true);
    }
    // Stored after the comparison and on every call, so a change of version opens the panel on one
    // call at most.
    keys::version.set(s, appversion);
}

std::optional<float> helper::versionnumber(std::string_view t) {
    auto digit = [&](size_t i) -> std::optional<float> {
        if (i >= t.size() || t[i] < '0' || t[i] > '9') return std::nullopt;
        return static_cast<float>(t[i] - '0');
    };
    auto d0 = digit(0), d2 = digit(2);
    if (!d0 || !d2) return std::nullopt;
    // Only the digits' positions matter, the separators are not checked: "1.2.3" gives 1 + 0.2 +
    // 0.03 = 1.23.
    float v = *d0 + *d2 * 0.1f;
    if (t.size() == 5) {
        auto d4 = digit(4);
        if (!d4) return std::nullopt;
        v += *d4 * 0.01f;
    }
    return v;
}

void helper::lockmenu(const std::string& version) {
    auto& g = engine::the_game();
    auto* sign = menulinks::of(g).updatesign.get();
    if (!sign) return;  // no menu in this scene
    auto newest = versionnumber(version), running = versionnumber(g.device().version);
    if (!newest || !running) return;
    // Set both ways, so a sign left showing is hidden again when the running version is not older.
    // If either text cannot be read, the sign stays as it was.
    sign->set_active(*newest > *running);
}

}  // namespace torvane
