// The bot's levels against each other in whole matches as they are played (health 3, the match
// clock, the map's wind): how often the weaker level loses, with each side's throws and hits.
// Both clients run headless over a loopback room server on one manual clock; the sides swap every
// match and each match has its own seeds.
//
//   bench_bot_levels [matches] [weak] [strong]      (default 20 easy normal)
//
// "person" stands for a newcomer who aims roughly with the mouse: a hand as unsteady as the easy
// bot's once it settles, but who reads the wind arrow, leads a walking target about as much as the
// normal bot, takes a shot without long waits and never dodges on purpose. It is a model, not a
// level of the game: "easy person" tells whether such a player beats the easy bot.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
    torvane::botlevel l;
    if (!torvane::parsebotlevel(text, l)) return false;
    out = {torvane::botlevelname(l), torvane::botconfig::of(l)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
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
