// The bot's levels against each other in whole matches as they are played (health 3, the match
// clock, the map's wind): how often the weaker level loses, with each side's throws and hits.
// Both clients run headless over a loopback room server on one manual clock; the sides swap every
// match and each match has its own seeds.
//
//   bench_bot_levels [matches] [weak] [strong]      (default 20 easy normal)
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

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 20;
    torvane::botlevel weak = torvane::botlevel::easy, strong = torvane::botlevel::normal;
    if (argc > 2 && !torvane::parsebotlevel(argv[2], weak)) return 2;
    if (argc > 3 && !torvane::parsebotlevel(argv[3], strong)) return 2;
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
        auto ca = torvane::botconfig::of(weakisa ? weak : strong);
        auto cb = torvane::botconfig::of(weakisa ? strong : weak);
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
    std::printf("%d matches, %s against %s, %.1f s of play per match\n", played, torvane::botlevelname(weak),
                torvane::botlevelname(strong), played ? w.seconds / played : 0.0);
    line(torvane::botlevelname(weak), w);
    line(torvane::botlevelname(strong), s);
    std::printf("%s lost %.0f%% of the matches\n", torvane::botlevelname(weak),
                played ? 100.0 * w.losses / played : 0.0);
    return 0;
}
