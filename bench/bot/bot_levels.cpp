// The bot's levels against each other in whole matches as they are played (health 3, the match
// clock, the map's wind): how often the weaker level loses, with each side's throws and hits.
// Both clients run headless over a loopback room server on one manual clock; the sides swap every
// match and each match has its own seeds.
//
//   bench_bot_levels [matches] [weak] [strong]      (default 20 easy normal)
//   bench_bot_levels curve [runs] [model] [matches] [start up down]
//                                                   (default 30 person 20, the game's curve)
//
// A side is a level (easy, normal, hard), a skill between 0 and 1 (botlevel.h), "person" or
// "still" (a duellist who neither throws nor steps: what the other side lands on a player who
// stands still). The curve mode plays `runs` fresh players of the model against the embedded
// bot's curve (botcurve: the bot's skill after each match follows the model's result), and tells
// the model's win share over its first ten matches and how soon the bot reaches normal.
//
// "person" stands for a newcomer who aims roughly with the mouse: a hand as unsteady as the easy
// bot's once it settles, but who reads the wind arrow, leads a walking target about as much as the
// normal bot, takes a shot without long waits and never dodges on purpose. It is a model, not a
// level of the game: "easy person" tells whether such a player beats the easy bot.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bot_harness.h"

namespace {

struct tally {
    int wins = 0, losses = 0, draws = 0, throws = 0, hits = 0;
    double seconds = 0;
};

torvane::botconfig roughperson() {
    auto c = torvane::botconfig::of(torvane::botlevel::easy);
    c.starterror = 6.f;
    c.settlederror = 2.5f;
    c.settletime = 2.f;
    c.turnspeed = 120.f;
    c.lead = 0.4f;
    c.windsense = 0.5f;
    c.minaimtime = 1.f;
    c.aimtolerance = 0.8f;
    c.dodgechance = 0.f;
    c.throwhesitation = 0.8f;
    return c;
}

struct side {
    std::string name;
    torvane::botconfig config;
};

bool parseside(const char* text, side& out) {
    if (std::string(text) == "person") {
        out = {"person", roughperson()};
        return true;
    }
    if (std::string(text) == "still") {
        torvane::botconfig c;
        c.throws = c.steps = false;
        out = {"still", c};
        return true;
    }
    char* end = nullptr;
    float skill = std::strtof(text, &end);
    if (end != text && *end == 0 && skill >= 0 && skill <= 1) {
        char name[32];
        std::snprintf(name, sizeof name, "skill%.2f", skill);
        torvane::botconfig c;
        c.setskill(skill);
        out = {name, c};
        return true;
    }
    torvane::botlevel l;
    if (!torvane::parsebotlevel(text, l)) return false;
    out = {torvane::botlevelname(l), torvane::botconfig::of(l)};
    return true;
}

// One whole match between two configurations, `first` on client a; false when the pairing failed.
struct played {
    std::string outcome[2];
    int throws[2] = {0, 0}, hits[2] = {0, 0};
    double seconds = 0;
};

bool playmatch(uint64_t seed_a, uint64_t seed_b, torvane::botconfig first, torvane::botconfig second, played& out) {
    bot_test::bot_duel h(seed_a, seed_b);
    if (!h.begin(3.f)) return false;
    first.playagain = second.playagain = false;
    h.bot_a = std::make_unique<torvane::bot>(h.a, first);
    h.bot_b = std::make_unique<torvane::bot>(h.b, second);
    double start = h.clock.now();
    h.run_until([&] { return h.bot_a->matches() > 0 && h.bot_b->matches() > 0; }, 130);
    out.seconds = h.clock.now() - start;
    torvane::bot* bots[2] = {h.bot_a.get(), h.bot_b.get()};
    for (int k = 0; k < 2; ++k) {
        out.outcome[k] = bots[k]->lastoutcome();
        out.throws[k] = bots[k]->throws();
        out.hits[k] = bots[k]->hits();
    }
    return true;
}

// Fresh players of `model` against the curve: each run starts at the curve's start and moves the
// bot's skill after every match by the model's result, as the embedded bot does.
int curvemode(int runs, const side& model, int matches, torvane::botcurve cv) {
    const int firstten = std::min(10, matches);
    int wins10 = 0, played10 = 0, reachedruns = 0;
    std::vector<double> skillsum(matches, 0.0);
    std::vector<int> skillruns(matches, 0), reachedat;
    for (int r = 0; r < runs; ++r) {
        float skill = cv.start;
        int reached = -1;
        std::string trail;
        for (int k = 0; k < matches; ++k) {
            torvane::botconfig bc;
            bc.setskill(skill);
            const bool modelisa = (r + k) % 2 == 0;
            played p;
            const uint64_t seed = 20000 + uint64_t(r) * 1000 + uint64_t(k) * 2;
            if (!playmatch(seed, seed + 1, modelisa ? model.config : bc, modelisa ? bc : model.config, p)) {
                std::fprintf(stderr, "pairing failed\n");
                continue;
            }
            const std::string& mine = p.outcome[modelisa ? 0 : 1];
            const std::string& bots = p.outcome[modelisa ? 1 : 0];
            if (k < firstten) {
                ++played10;
                if (mine == "won") ++wins10;
            }
            trail += mine == "won" ? 'W' : mine == "lost" ? 'L' : 'D';
            skill = cv.next(skill, bots);
            skillsum[k] += skill;
            ++skillruns[k];
            if (reached < 0 && skill >= torvane::botskill::normal - 1e-4f) reached = k + 1;
        }
        std::printf("run %2d  %s  skill after %.2f  level %d\n", r, trail.c_str(), skill, torvane::botskill::shown(skill));
        std::fflush(stdout);
        if (reached > 0) {
            ++reachedruns;
            reachedat.push_back(reached);
        }
    }
    std::printf("curve start %.2f, up %.3f, down %.3f; %d runs of %d matches, %s against the bot\n", cv.start, cv.up,
                cv.down, runs, matches, model.name.c_str());
    std::printf("mean skill after match:");
    for (int k = 0; k < matches; ++k) std::printf(" %.2f", skillruns[k] ? skillsum[k] / skillruns[k] : 0.0);
    std::printf("\n");
    std::sort(reachedat.begin(), reachedat.end());
    std::printf("curve: the bot reaches normal (skill %.2f) within %d matches in %d of %d runs, median after %s\n",
                torvane::botskill::normal, matches, reachedruns, runs,
                reachedat.empty() ? "never" : std::to_string(reachedat[reachedat.size() / 2]).c_str());
    std::printf("curve: %s wins %.0f%% of the first ten\n", model.name == "person" ? "newcomer" : model.name.c_str(),
                played10 ? 100.0 * wins10 / played10 : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "curve") {
        int runs = argc > 2 ? std::atoi(argv[2]) : 30;
        side model{"person", roughperson()};
        if (argc > 3 && !parseside(argv[3], model)) return 2;
        int matches = argc > 4 ? std::atoi(argv[4]) : 20;
        // The curve's numbers can be tried from the command line: start, up, down.
        torvane::botcurve cv;
        if (argc > 5) cv.start = std::strtof(argv[5], nullptr);
        if (argc > 6) cv.up = std::strtof(argv[6], nullptr);
        if (argc > 7) cv.down = std::strtof(argv[7], nullptr);
        return curvemode(std::max(1, runs), model, std::max(1, matches), cv);
    }
    int n = argc > 1 ? std::atoi(argv[1]) : 20;
    side weak{"easy", torvane::botconfig::of(torvane::botlevel::easy)};
    side strong{"normal", torvane::botconfig::of(torvane::botlevel::normal)};
    if (argc > 2 && !parseside(argv[2], weak)) return 2;
    if (argc > 3 && !parseside(argv[3], strong)) return 2;
    if (n < 1) n = 1;
    tally w, s;
    int played = 0;
    for (int i = 0; i < n; ++i) {
        bot_test::bot_duel h(uint64_t(1000 + i * 2), uint64_t(1001 + i * 2));
        if (!h.begin(3.f)) {
            std::fprintf(stderr, "pairing failed\n");
            continue;
        }
        const bool weakisa = i % 2 == 0;
        auto ca = weakisa ? weak.config : strong.config;
        auto cb = weakisa ? strong.config : weak.config;
        ca.playagain = cb.playagain = false;
        h.bot_a = std::make_unique<torvane::bot>(h.a, ca);
        h.bot_b = std::make_unique<torvane::bot>(h.b, cb);
        double start = h.clock.now();
        h.run_until([&] { return h.bot_a->matches() > 0 && h.bot_b->matches() > 0; }, 130);
        torvane::bot& bw = weakisa ? *h.bot_a : *h.bot_b;
        torvane::bot& bs = weakisa ? *h.bot_b : *h.bot_a;
        for (auto [b, t] : {std::pair{&bw, &w}, std::pair{&bs, &s}}) {
            t->throws += b->throws();
            t->hits += b->hits();
            t->seconds += h.clock.now() - start;
            if (b->lastoutcome() == "won") ++t->wins;
            else if (b->lastoutcome() == "lost") ++t->losses;
            else ++t->draws;
        }
        ++played;
    }
    auto line = [&](const char* name, const tally& t) {
        std::printf("%-7s won %3d  lost %3d  drawn %3d  throws %4d  hits %4d  hit rate %.3f  throws/min %.1f\n", name,
                    t.wins, t.losses, t.draws, t.throws, t.hits, t.throws ? double(t.hits) / t.throws : 0.0,
                    t.seconds > 0 ? t.throws * 60.0 / t.seconds : 0.0);
    };
    std::printf("%d matches, %s against %s, %.1f s of play per match\n", played, weak.name.c_str(),
                strong.name.c_str(), played ? w.seconds / played : 0.0);
    line(weak.name.c_str(), w);
    line(strong.name.c_str(), s);
    std::printf("%s lost %.0f%% of the matches\n", weak.name.c_str(), played ? 100.0 * w.losses / played : 0.0);
    return 0;
}
