// One pairing as the game makes it: two clients connected, the first searches (no room, so it
// creates one), the second searches and joins. On one server with no role the search is answered in
// place; through a lobby it is answered with a redirect, and the client connects to the game node,
// says hello and asks again with its ticket. Loopback sockets, one thread serving everything, so the
// time is the whole cluster's CPU for the pairing (process CPU time is reported next to wall time).
#include <benchmark/benchmark.h>

#include <ctime>

#include "cluster_harness.h"
#include "room_harness.h"

namespace {

const std::map<std::string, int> level1{{"level", 1}, {"ranking", 0}};
const std::vector<std::string> keys{"level", "ranking"};

double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void search(services::room_client& c) {
    c.on_random_join_failed = [&c](const std::string&) { c.create_room("", 2, level1, keys); };
    c.join_random(level1);
}

template <class H>
void pair_on(benchmark::State& state, H& h, const std::function<bool(services::room_client&)>& connect) {
    double cpu = 0;
    int pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto& a = h.add_client();
        auto& b = h.add_client();
        if (!connect(a) || !connect(b)) {
            state.SkipWithError("no connection");
            return;
        }
        double c0 = cpu_now();
        state.ResumeTiming();
        search(a);
        h.pump();
        search(b);
        h.pump();
        state.PauseTiming();
        cpu += cpu_now() - c0;
        if (!a.in_room() || !b.in_room() || a.current_room()->name != b.current_room()->name) {
            state.SkipWithError("not paired");
            return;
        }
        ++pairs;
        h.remove(a);
        h.remove(b);
        h.pump();
        state.ResumeTiming();
    }
    state.counters["cpu_us_per_pair"] = pairs ? cpu / pairs * 1e6 : 0;
}

// Hundreds of connections a second from one address: the handshake pacing would hold them up.
rooms::limits unpaced() {
    rooms::limits l;
    l.connects_per_second = 0;
    l.peers_per_address = 0;  // and all of them from 127.0.0.1
    l.half_open_per_address = 0;
    return l;
}

void BM_pair_one_server(benchmark::State& state) {
    rooms::config cfg;
    cfg.limits = unpaced();
    rooms_test::room_harness h(cfg);
    pair_on(state, h, [&](services::room_client& c) { return h.connect(c); });
}
BENCHMARK(BM_pair_one_server)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_pair_through_lobby_in_memory(benchmark::State& state) {
    cluster_test::cluster_harness h(false, 2, unpaced());
    pair_on(state, h, [&](services::room_client& c) { return h.connect(c); });
}
BENCHMARK(BM_pair_through_lobby_in_memory)->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_pair_through_lobby_on_redis(benchmark::State& state) {
    cluster_test::cluster_harness h(true, 2, unpaced());
    pair_on(state, h, [&](services::room_client& c) { return h.connect(c); });
}
BENCHMARK(BM_pair_through_lobby_on_redis)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
