// What one frame of the engine costs with a busy scene: 1,000 objects updating, 1,000 routines
// waiting and 1,000 tweens running, on one core, headless, on a manual clock at 60 frames per
// second (so each frame also runs about one physics step). The goal is 0.5 ms per frame for the
// three together. Also: how many local-store writes per second the game can make.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/game.h"

namespace {

// A component that does a little work each frame, like a HUD element or a bobbing prop.
class spinner : public engine::behaviour {
  public:
    float angle = 0;
    void update() override {
        angle += 90.f * engine::delta_time();
        obj().set_local_euler_angles({0, angle, 0});
    }
};

// Owns the waiting routines: timers that wake now and then, as the game's timed routines do.
class waiter : public engine::behaviour {
  public:
    engine::routine timer(double period) {
        for (;;) co_await engine::wait(period);
    }
    engine::routine everyframe() {
        for (;;) co_await engine::next_frame();
    }
};

std::string tempdir(const char* what) {
    auto dir = std::filesystem::temp_directory_path() /
               ("torvane_bench_store_" + std::string(what) + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

struct scene {
    engine::manual_clock clock;
    std::unique_ptr<engine::game> g;

    scene(int objects, int routines, int tweens) {
        engine::game_config cfg;
        cfg.clock = &clock;
        cfg.seed = 1;
        g = std::make_unique<engine::game>(cfg);
        engine::game::scope s(*g);
        for (int i = 0; i < objects; ++i) g->create("spinner" + std::to_string(i))->add<spinner>();
        if (routines > 0) {
            auto* w = g->create("routines")->add<waiter>();
            for (int i = 0; i < routines; ++i) {
                // Mostly timers of 0.1 to 2 s, one in ten waiting for every frame.
                if (i % 10 == 0)
                    w->start_routine("frame" + std::to_string(i), w->everyframe());
                else
                    w->start_routine("timer" + std::to_string(i), w->timer(0.1 + (i % 20) * 0.1));
            }
        }
        for (int i = 0; i < tweens; ++i) {
            auto* o = g->create("tweened" + std::to_string(i));
            engine::tweens::move_local(o, {float(i % 7), 1, 0}, 0.5f + (i % 5) * 0.25f)
                .set_loop_ping_pong(-1);
        }
        // Past the first frame's start() calls.
        clock.advance(1.0 / 60);
        g->frame();
    }
    void frame() {
        clock.advance(1.0 / 60);
        g->frame();
    }
};

void BM_frame_objects_updating(benchmark::State& state) {
    scene s(static_cast<int>(state.range(0)), 0, 0);
    for (auto _ : state) s.frame();
}
BENCHMARK(BM_frame_objects_updating)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_frame_routines_waiting(benchmark::State& state) {
    scene s(0, static_cast<int>(state.range(0)), 0);
    for (auto _ : state) s.frame();
}
BENCHMARK(BM_frame_routines_waiting)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_frame_tweens_running(benchmark::State& state) {
    scene s(0, 0, static_cast<int>(state.range(0)));
    for (auto _ : state) s.frame();
}
BENCHMARK(BM_frame_tweens_running)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The goal: all three together.
void BM_frame_busy_scene(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    scene s(n, n, n);
    for (auto _ : state) s.frame();
}
BENCHMARK(BM_frame_busy_scene)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Writes as the game makes them: the call returns once the value is in memory; a thread writes
// the file behind. This is the cost a frame pays per write.
void BM_store_write_call(benchmark::State& state) {
    const std::string dir = tempdir("call");
    {
        engine::store st(dir);
        int i = 0;
        const std::string keys[4] = {"gold", "rating", "owned3", "dailychestlimitcount"};
        for (auto _ : state) {
            st.set_int(keys[i & 3], i);
            ++i;
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_store_write_call)->UseRealTime();

// Sustained rate to the file: batches of writes, each batch waited for until it is on disk.
void BM_store_writes_to_disk(benchmark::State& state) {
    const std::string dir = tempdir("batch");
    const int batch = static_cast<int>(state.range(0));
    {
        engine::store st(dir);
        int i = 0;
        for (auto _ : state) {
            for (int k = 0; k < batch; ++k) st.set_int("owned" + std::to_string(k & 31), ++i);
            st.flush();
        }
        state.SetItemsProcessed(state.iterations() * batch);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_store_writes_to_disk)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// Writes that wait until they are on disk, one at a time: the worst case of a caller that flushes.
void BM_store_durable_writes(benchmark::State& state) {
    const std::string dir = tempdir("durable");
    {
        engine::store st(dir);
        int i = 0;
        for (auto _ : state) {
            st.set_int("curtime", ++i);
            st.flush();
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_store_durable_writes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
