// bench_duel_sim: what a simulated duel costs.
//
//   BM_duel_match            one full duel on map 1: pairing excluded, from the match start to both
//                            clients' outcome. Both duellists aim at the other's torso with a little
//                            scatter, throw at every reload and step every few seconds; health is
//                            raised so that the match runs its whole clock (120 s). Counters: the
//                            simulated seconds per wall second (goal: >= 400), throws and hits.
//   BM_physics_step_4_knives one physics step of map 1 with both duellists and four knives in
//                            flight (sweeps against the map, contacts, border triggers).
//   BM_frame_4_knives        one whole frame of one client holding one physics step, with four
//                            knives flying (flight routines, trails, knife camera).
#include <benchmark/benchmark.h>

#include <cmath>

#include "data/register_.h"
#include "duel/health.h"
#include "duel/knife.h"
#include "duel/manager.h"
#include "duel/movement.h"
#include "duel/player.h"
#include "duel/shooting.h"
#include "room_server.h"
#include "services/network/network.h"
#include "physics/physics_world.h"
#include "scenes/knifetemplates.h"
#include "scenes/mapscenes.h"

namespace {

using engine::vec3;

vec3 torso(torvane::player* p) {
    engine::object* t = p->obj().find_descendant(p->obj().name() + "torso");
    return t ? t->position() : p->obj().position() + vec3{0, 1.15f, 0};
}

// Two clients and a room server on one manual clock, ticked as the duel tests tick them: the clock
// moves a frame, A frames, the sockets settle, B frames, they settle again. The server is sized for
// this one room (a large peer table costs every service call a walk over all of it).
struct simharness {
    engine::manual_clock clock{1000};
    rooms::room_server server{[] {
                                  rooms::config c;
                                  c.port = 0;
                                  c.max_peers = 8;
                                  c.log = [](const char*, const std::string&) {};
                                  return c;
                              }(),
                              [this] { return clock.now(); }};
    engine::game a{engine::game_config{.seed = 31, .clock = &clock}};
    engine::game b{engine::game_config{.seed = 47, .clock = &clock}};
    bool ok = false;

    simharness() {
        ok = server.start();
        for (engine::game* g : {&a, &b}) {
            auto& n = services::network::install(*g);
            n.client().set_send_rate(30);
            n.client().set_stream_rate(30);
        }
    }
    static services::network& net(engine::game& g) { return *g.service<services::network>(); }
    static torvane::manager& man(engine::game& g) {
        engine::game::scope s(g);
        return *torvane::manager::ins();
    }
    template <class F>
    auto in(engine::game& g, F&& f) {
        engine::game::scope s(g);
        return f();
    }
    void pump() {
        int quiet = 0;
        for (int i = 0; i < 2000 && quiet < 3; ++i) {
            int n = server.service(0) + net(a).service() + net(b).service();
            quiet = n == 0 ? quiet + 1 : 0;
        }
    }
    void tick(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock.advance(1.0 / 60);
            a.frame();
            pump();
            b.frame();
            pump();
        }
    }
    bool until(const std::function<bool()>& pred, double seconds) {
        double end = clock.now() + seconds;
        while (!pred()) {
            if (clock.now() >= end) return false;
            tick();
        }
        return true;
    }
    bool pair() {
        if (!ok) return false;
        for (engine::game* g : {&a, &b})
            if (!net(*g).client().connect("127.0.0.1", server.port(), "0.1")) return false;
        if (!until([&] { return net(a).client().connected_and_ready() && net(b).client().connected_and_ready(); }, 5))
            return false;
        std::map<std::string, int> props{{"level", 1}, {"ranking", 0}};
        net(a).client().create_room("", 2, props, {"level", "ranking"});
        if (!until([&] { return net(a).client().in_room(); }, 5)) return false;
        net(b).client().join_random(props);
        return until([&] { return net(b).client().in_room() && net(a).client().player_count() == 2; }, 5);
    }
    void start_duel(int level, int lot, int knife_a, int knife_b) {
        for (engine::game* g : {&a, &b}) {
            engine::game::scope s(*g);
            auto* r = torvane::register_::ins();
            if (!r) r = g->create("register")->add<torvane::register_>();
            r->currentknife = g == &a ? knife_a : knife_b;
            torvane::register_duel_scenes(*g);
            torvane::sidelot::set(*g, lot);
            g->load_scene_now(level);
        }
        tick(3);
        for (engine::game* g : {&a, &b}) in(*g, [] { torvane::manager::ins()->startmatch(); });
        tick(2);
        for (engine::game* g : {&a, &b}) in(*g, [] { torvane::manager::ins()->startshowwind(); });
        tick(2);
    }
};

// A scripted duellist on its own client: faces the opponent, lobs by the distance, throws when the
// reload is done and steps now and then.
struct script {
    engine::game* g;
    double nextstep = 2;
    int stepdir = 1;
    void frame() {
        engine::game::scope s(*g);
        auto* m = torvane::manager::ins();
        torvane::player* me = m->currentplayer();
        torvane::player* them = m->otherplayer();
        if (!me || !them || me->finished) return;
        vec3 d = torso(them) - me->lookCamera->position();
        float scatter = g->random().range(-1.5f, 1.5f);
        float yaw = std::atan2(d.x, d.z) * 57.29578f + scatter;
        float flat = std::sqrt(d.x * d.x + d.z * d.z);
        float lob = -(0.3f * flat) + std::atan2(-d.y, flat) * 57.29578f + g->random().range(-1.f, 1.f);
        me->obj().set_euler_angles({0, yaw, 0});
        me->lookCamera->set_local_euler_angles({lob, 0, 0});
        auto* sh = me->obj().get<torvane::shooting>();
        if (sh && sh->shootenabled) me->command("shoot");
        if (g->time() > nextstep && !m->anylock()) {
            auto* mv = me->obj().get<torvane::movement>();
            if (mv && (mv->position == 0 || mv->position == 3)) stepdir = -stepdir;
            me->command(stepdir > 0 ? "move right" : "move left");
            nextstep = g->time() + 3 + g->random().range(0.f, 2.f);
        }
    }
};

void BM_duel_match(benchmark::State& state) {
    double simulated = 0;
    int throws = 0, hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<simharness>();
        if (!h->pair()) {
            state.SkipWithError("pairing failed");
            return;
        }
        state.ResumeTiming();
        h->start_duel(1, 0, /*knife_a*/ 0, /*knife_b*/ 10);
        for (engine::game* g : {&h->a, &h->b})
            h->in(*g, [] {
                for (auto* p : torvane::manager::ins()->players) p->obj().get<torvane::health>()->healthvalue = 1e6f;
            });
        script sa{&h->a}, sb{&h->b};
        double start = h->clock.now();
        auto over = [&] { return !simharness::man(h->a).outcome().empty() && !simharness::man(h->b).outcome().empty(); };
        while (!over() && h->clock.now() - start < 130) {
            sa.frame();
            sb.frame();
            h->tick();
        }
        simulated += h->clock.now() - start;
        for (engine::game* g : {&h->a, &h->b})
            h->in(*g, [&] {
                auto* m = torvane::manager::ins();
                throws += m->currentplayer()->obj().get<torvane::shooting>()->thrown();
                hits += static_cast<int>(1e6f - m->otherplayer()->obj().get<torvane::health>()->healthvalue + 0.5f);
            });
        state.PauseTiming();
        h.reset();
        state.ResumeTiming();
    }
    state.counters["simulated_s"] = benchmark::Counter(simulated / static_cast<double>(state.iterations()));
    state.counters["throws"] = benchmark::Counter(throws / static_cast<double>(state.iterations()));
    state.counters["hits"] = benchmark::Counter(hits / static_cast<double>(state.iterations()));
    state.counters["realtime_x"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_duel_match)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Map 1 loaded offline on one game, four knives thrown across it; a knife that stuck or left is
// thrown again, so four are always flying.
struct fourknives {
    engine::manual_clock clock{10};
    engine::game g{engine::game_config{.seed = 3, .clock = &clock}};
    std::vector<engine::ref<engine::object>> knives;
    int thrown = 0;
    fourknives() {
        engine::game::scope s(g);
        g.create("register")->add<torvane::register_>();
        services::network::install(g);
        torvane::register_duel_scenes(g);
        g.load_scene_now(1);
        knives.resize(4);
        frame();
    }
    void refill() {
        for (size_t i = 0; i < knives.size(); ++i) {
            auto* o = knives[i].get();
            if (o && !o->destroyed() && !o->get<torvane::knife>()->targethit) continue;
            if (o) engine::destroy(o);
            float x = -6.f + 4.f * static_cast<float>(i);
            float side = (thrown & 1) ? -1.f : 1.f;
            engine::object* k = g.service<services::network>()->instantiate(
                torvane::knifeflights()[static_cast<size_t>(thrown) % torvane::knifeflights().size()].knifename,
                {x, 1.4f, -12.f * side}, engine::euler(-8, side > 0 ? 0.f : 180.f, 0), 0);
            knives[i] = k;
            ++thrown;
        }
    }
    void frame() {
        clock.advance(engine::game::fixed_delta);
        g.frame();
    }
};

void BM_physics_step_4_knives(benchmark::State& state) {
    fourknives f;
    engine::game::scope s(f.g);
    auto& world = engine::physics_world::of(f.g);
    for (int i = 0; i < 3; ++i) {
        f.refill();
        f.frame();
    }
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every knife issues its move as its flight routine would in this step.
        for (auto& r : f.knives)
            if (auto* o = r.get(); o && !o->destroyed()) {
                auto* k = o->get<torvane::knife>();
                if (k->targethit) continue;
                auto* b = o->get<engine::rigid_body>();
                b->move_position(b->position() + k->direction + k->directionright);
                b->move_rotation(b->rotation() * engine::angle_axis(k->rotatespeed * 10, {1, 0, 0}));
            }
        state.ResumeTiming();
        world.step(engine::game::fixed_delta);
        if (++n % 20 == 0) {
            state.PauseTiming();
            f.refill();
            f.frame();
            state.ResumeTiming();
        }
    }
    state.counters["colliders"] = static_cast<double>(world.collider_count());
}
BENCHMARK(BM_physics_step_4_knives)->Unit(benchmark::kMicrosecond);

void BM_frame_4_knives(benchmark::State& state) {
    fourknives f;
    engine::game::scope s(f.g);
    for (auto _ : state) {
        f.refill();
        f.frame();
    }
    state.counters["knives_thrown"] = f.thrown;
}
BENCHMARK(BM_frame_4_knives)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
