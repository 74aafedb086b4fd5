// How often the bot lands a throw: against a still target (the opponent neither throws nor steps,
// its health raised so that the whole two-minute clock is thrown at it), and in bot-against-bot
// duels as they are played. Both clients run headless over a loopback room server on one manual
// clock, a different seed per match.
//
//   bench_bot_hitrate [matches]      (default 8)
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bot_harness.h"

namespace {

struct tally {
    int throws = 0, hits = 0, matches = 0;
    double seconds = 0;
    void print(const char* what) const {
        std::printf("%-34s matches %3d  throws %4d  hits %4d  hit rate %.3f  (%.1f s of play per match)\n",
                    what, matches, throws, hits, throws ? double(hits) / throws : 0.0,
                    matches ? seconds / matches : 0.0);
    }
};

// One match: returns false when the pairing failed.
bool match(uint64_t seed, bool still, tally& a, tally& b) {
    bot_test::bot_duel h(seed * 2 + 1, seed * 2 + 2);
    if (!h.begin(still ? 1000.f : 3.f)) return false;
    torvane::botconfig thrower;
    torvane::botconfig target;
    if (still) {
        target.throws = false;
        target.steps = false;
    }
    thrower.playagain = target.playagain = false;
    h.bot_a = std::make_unique<torvane::bot>(h.a, thrower);
    h.bot_b = std::make_unique<torvane::bot>(h.b, target);
    double start = h.clock.now();
    h.run_until([&] { return h.bot_a->matches() > 0 && h.bot_b->matches() > 0; }, 130);
    double played = h.clock.now() - start;
    a.throws += h.bot_a->throws();
    a.hits += h.bot_a->hits();
    a.seconds += played;
    ++a.matches;
    b.throws += h.bot_b->throws();
    b.hits += h.bot_b->hits();
    b.seconds += played;
    ++b.matches;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 8;
    if (n < 1) n = 1;
    tally still, unused, duel_a, duel_b;
    for (int i = 0; i < n; ++i)
        if (!match(static_cast<uint64_t>(i + 1), true, still, unused))
            std::fprintf(stderr, "pairing failed\n");
    still.print("still target");
    for (int i = 0; i < n; ++i)
        if (!match(static_cast<uint64_t>(100 + i), false, duel_a, duel_b))
            std::fprintf(stderr, "pairing failed\n");
    tally both = duel_a;
    both.throws += duel_b.throws;
    both.hits += duel_b.hits;
    both.print("bot against bot (both sides)");
    return 0;
}
