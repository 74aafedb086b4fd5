/*
 * Checks when a coroutine routine resumes from each kind of wait and when its memory is given
 * back. Each test starts routines on a component and advances a manual clock by whole frames. The
 * routines report through pointers to the test's locals, and a guard inside most of them counts
 * the coroutine frames destroyed. Starting runs a routine up to its first wait; from there it goes
 * on only as frames pass, until it ends or is stopped.
 */
#include <gtest/gtest.h>

#include "engine/game.h"

namespace {

using engine::game;

// Counts frames destroyed, to see that stopping a routine frees it at once.
struct guard {
    int* counter;
    explicit guard(int* c) : counter(c) {}
    // Runs when the body ends and also when a waiting coroutine is destroyed. A routine refused
    // before its body ran never built its guard, so it is not counted.
    ~guard() { ++*counter; }
};

struct host : engine::behaviour {};

struct routines : ::testing::Test {
    engine::manual_clock clock;
    // Declared after the clock it points to, so the clock outlives it.
    game g{{.seed = 3, .clock = &clock}};
    host* h = nullptr;
    void SetUp() override { h = g.create("h")->add<host>(); }
    void frames(int n, double dt = 1.0 / 60) {
        for (int i = 0; i < n; ++i) {
            clock.advance(dt);
            g.frame();
        }
    }
};

engine::routine waits(std::vector<double>* marks, int* freed) {
    guard gd(freed);
    marks->push_back(engine::game_time());
    co_await engine::wait(0.5);
    marks->push_back(engine::game_time());
    co_await engine::next_frame();
    marks->push_back(engine::game_time());
    co_await engine::wait(10);
    // Must never be reached: the test stops the routine during the wait before it.
    marks->push_back(-1);
}

TEST_F(routines, seconds_and_frames_resume_at_the_right_time) {
    std::vector<double> marks;
    int freed = 0;
    h->start_routine("w", waits(&marks, &freed));
    ASSERT_EQ(marks.size(), 1u) << "a routine runs at once up to its first wait";
    frames(29);  // 0.483 s
    EXPECT_EQ(marks.size(), 1u);
    frames(1);  // 0.5 s
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[1], 0.5, 1e-6);
    frames(1);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_NEAR(marks[2] - marks[1], 1.0 / 60, 1e-6);
    EXPECT_TRUE(h->is_running("w"));
    h->stop_routine("w");
    EXPECT_EQ(freed, 1) << "stopping destroys the frame at once";
    EXPECT_FALSE(h->is_running("w"));
    // This is 11.7 s, longer than the 10 s wait, so a routine still queued would have added its
    // last mark.
    frames(700);
    EXPECT_EQ(marks.size(), 3u);
}

engine::routine forever(int* ticks, int* freed) {
    guard gd(freed);
    for (;;) {
        ++*ticks;
        co_await engine::next_frame();
    }
}

TEST_F(routines, deactivating_or_destroying_the_object_stops_its_routines) {
    int ticks = 0, freed = 0;
    h->start_routine("loop", forever(&ticks, &freed));
    frames(3);
    // One tick comes from the start itself and three from the frames.
    EXPECT_EQ(ticks, 4);
    h->obj().set_active(false);
    EXPECT_EQ(freed, 1);
    frames(3);
    EXPECT_EQ(ticks, 4);
    EXPECT_FALSE(h->start_routine("loop", forever(&ticks, &freed))) << "an inactive object runs no routines";
    EXPECT_EQ(ticks, 4) << "the refused routine never ran";

    h->obj().set_active(true);
    h->start_routine("loop", forever(&ticks, &freed));
    // Destruction waits for the end of the frame, unlike the deactivation above, so the count is
    // read after one more frame.
    engine::destroy(&h->obj());
    frames(1);
    EXPECT_EQ(freed, 2);
}

engine::routine child(std::vector<std::string>* out, int* freed) {
    guard gd(freed);
    out->push_back("child start");
    co_await engine::wait(0.1);
    out->push_back("child end");
}

engine::routine parent(std::vector<std::string>* out, int* freed) {
    guard gd(freed);
    out->push_back("parent start");
    // The child starts at once, inside the parent, and the parent goes on only when it has ended.
    co_await child(out, freed);
    out->push_back("parent after child");
    // The vector's address serves as the tween's target; the setter does nothing, since only the
    // duration matters.
    auto& t = engine::tweens::value(out, 0.f, 1.f, 0.2f, [](float) {});
    co_await engine::wait_tween(t);
    out->push_back("parent after tween");
}

TEST_F(routines, a_routine_awaits_another_routine_and_a_tween) {
    std::vector<std::string> out;
    int freed = 0;
    h->start_routine("p", parent(&out, &freed));
    EXPECT_EQ(out, (std::vector<std::string>{"parent start", "child start"}));
    frames(7);  // 0.117 s
    EXPECT_EQ(out.back(), "parent after child");
    EXPECT_EQ(freed, 1) << "the finished child is freed";
    frames(8);  // the tween has run 0.167 of its 0.2 s
    EXPECT_EQ(out.back(), "parent after child");
    frames(4);
    EXPECT_EQ(out.back(), "parent after tween");
    EXPECT_EQ(freed, 2);
    EXPECT_FALSE(h->is_running("p"));
}

TEST_F(routines, stopping_a_parent_frees_the_child_it_waits_on) {
    std::vector<std::string> out;
    int freed = 0;
    h->start_routine("p", parent(&out, &freed));
    frames(2);
    // At 0.033 s the child is still in its 0.1 s wait. Stopping the parent frees both coroutine
    // frames in this call, so the count is 2 with no frame in between.
    h->stop_routine("p");
    EXPECT_EQ(freed, 2);
    frames(20);
    EXPECT_EQ(out, (std::vector<std::string>{"parent start", "child start"}));
}

struct self_stopper : engine::behaviour {
    int after = 0;
    // A member coroutine reaches its component through this, so it must not outlive the component.
    engine::routine run(int* freed) {
        guard gd(freed);
        co_await engine::next_frame();
        stop_routine("me");  // the code running now: it ends at its next wait
        // Still runs, because stopping does not cut off code under way; the second increment is
        // never reached.
        ++after;
        co_await engine::next_frame();
        ++after;
    }
};

TEST_F(routines, a_routine_can_stop_itself) {
    int freed = 0;
    auto* s = g.create("s")->add<self_stopper>();
    s->start_routine("me", s->run(&freed));
    frames(1);
    EXPECT_EQ(s->after, 1);
    EXPECT_EQ(freed, 1) << "freed at the end of that frame";
    frames(3);
    EXPECT_EQ(s->after, 1);
}

// The name is taken by value so that it lives in the coroutine frame; a reference to the caller's
// temporary would dangle after the first wait.
engine::routine counter(std::vector<std::string>* out, std::string name, int n) {
    for (int i = 0; i < n; ++i) {
        out->push_back(name);
        co_await engine::next_fixed_step();
    }
}

TEST_F(routines, routines_by_name_and_physics_steps) {
    std::vector<std::string> out;
    h->start_routine("a", counter(&out, "a", 100));
    // A second start under the same name joins the first and does not replace it.
    h->start_routine("a", counter(&out, "a", 100));
    h->start_routine("b", counter(&out, "b", 100));
    EXPECT_EQ(h->running_count(), 3);
    // Drops the entry each routine pushed on starting.
    out.clear();
    frames(1, 0.04);  // two physics steps
    // Three routines resume once in each of the two steps.
    EXPECT_EQ(out.size(), 6u);
    // Ends both routines with this name.
    h->stop_routine("a");
    EXPECT_EQ(h->running_count(), 1);
    out.clear();
    frames(1, 0.02);
    EXPECT_EQ(out, (std::vector<std::string>{"b"}));
}

TEST_F(routines, wait_until_and_end_of_frame) {
    bool flag = false;
    std::vector<std::string> out;
    struct late : engine::behaviour {
        std::vector<std::string>* out;
        void late_update() override { out->push_back("late"); }
    };
    // The pointer is null until here, so it must be set before the first frame calls late_update.
    g.create("l")->add<late>()->out = &out;
    // Takes its data as parameters, which are copied into the coroutine frame; captures would stay
    // in the lambda object.
    auto r = [](bool* f, std::vector<std::string>* o) -> engine::routine {
        co_await engine::wait_until([f] { return *f; });
        o->push_back("until");
        co_await engine::end_of_frame();
        o->push_back("eof");
    };
    h->start_routine("u", r(&flag, &out));
    frames(3);
    EXPECT_EQ(std::count(out.begin(), out.end(), "until"), 0);
    out.clear();
    flag = true;
    frames(1);
    // A condition that has come true resumes its routine before the late pass, and the end of the
    // frame comes after that pass, all in one frame.
    EXPECT_EQ(out, (std::vector<std::string>{"until", "late", "eof"}));
}

}  // namespace
