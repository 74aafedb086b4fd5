// What one match start costs the machine: two clients from their menus, through the search, the
// profile exchange, the versus screen, both map loads and countdowns, to both versus screens closed
// (about eight seconds of game time). Reported per road, with the game time it covers.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "road_harness.h"

namespace {

void BM_road(benchmark::State& state) {
    double simulated = 0;
    for (auto _ : state) {
        road_test::road_harness h;
        h.setup(h.a, {"alice", 10});
        h.setup(h.b, {"bob", 20});
        if (!h.started() || !h.connect_both()) {
            state.SkipWithError("no connection");
            return;
        }
        double t0 = h.clock.now();
        h.play(h.a, 1);
        h.run(0.5);
        h.play(h.b, 1);
        bool done = h.run_until(
            [&] { return h.logged(h.a, "Photon; Starting game") && h.logged(h.b, "Photon; Starting game"); },
            20);
        if (!done) {
            state.SkipWithError("the duel did not start");
            return;
        }
        simulated = h.clock.now() - t0;
    }
    state.counters["game_seconds"] = simulated;
}
BENCHMARK(BM_road)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
