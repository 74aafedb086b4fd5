/*
 * Drives a whole game frame by frame on a clock that moves only when told, and checks what its
 * components hear and in which order. Recorders push "id:event" strings through one shared journal
 * pointer, which the fixture aims at its own log before it builds the game. A test sets up
 * objects, steps once to settle them, clears the log, acts, steps again and compares what was
 * noted. Later tests act from inside a running pass, through components that carry out a step of
 * the test's own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/game.h"

namespace {

using engine::game;

// Points at the running fixture's log and is null outside a frame_loop test, so every writer
// checks it first.
std::vector<std::string>* journal = nullptr;

struct recorder : engine::behaviour {
    std::string id;
    explicit recorder(std::string i) : id(std::move(i)) {}
    void note(const std::string& what) {
        if (journal) journal->push_back(id + ":" + what);
    }
    void awake() override { note("awake"); }
    void on_enable() override { note("enable"); }
    void start() override { note("start"); }
    void fixed_update() override { note("fixed"); }
    void update() override { note("update"); }
    void late_update() override { note("late"); }
    void on_disable() override { note("disable"); }
    void on_destroy() override { note("destroy"); }
    void on_focus(bool f) override { note(f ? "focus" : "blur"); }
};

// The clock and the log are declared before the game because the game's side holds pointers to
// both.
struct frame_loop : ::testing::Test {
    engine::manual_clock clock;
    std::vector<std::string> log;
    std::unique_ptr<game> g;
    void SetUp() override {
        // Comes before the game is built, so that no callback can miss the log.
        journal = &log;
        engine::game_config c;
        c.clock = &clock;
        c.seed = 7;
        g = std::make_unique<game>(c);
    }
    void TearDown() override {
        // The game goes while the journal still points at a live log, so anything noted on the way
        // down has somewhere to land.
        g.reset();
        journal = nullptr;
    }
    // One call is one frame, however long: physics steps are 0.02 s, so a large dt holds several
    // and a small one may hold none.
    void step(double dt) {
        clock.advance(dt);
        g->frame();
    }
};

TEST_F(frame_loop, lifecycle_runs_in_frame_order) {
    auto* o = g->create("a");
    // Awake and enable are sent inside add(); start waits for the next frame.
    o->add<recorder>("a");
    EXPECT_EQ(log, (std::vector<std::string>{"a:awake", "a:enable"}));
    log.clear();
    step(0.02);  // exactly one physics step
    EXPECT_EQ(log, (std::vector<std::string>{"a:start", "a:fixed", "a:update", "a:late"}));
    log.clear();
    step(0.01);  // no physics step this frame
    EXPECT_EQ(log, (std::vector<std::string>{"a:update", "a:late"}));
    log.clear();
    step(0.05);  // 0.01 left over + 0.05 = three steps
    EXPECT_EQ(std::count(log.begin(), log.end(), "a:fixed"), 3);
    log.clear();
    engine::destroy(o);
    EXPECT_TRUE(log.empty()) << "destruction waits for the end of the frame";
    step(0.001);
    // A destroyed object takes no more part in the frame; it hears its end when the frame ends.
    EXPECT_EQ(log, (std::vector<std::string>{"a:disable", "a:destroy"}));
}

TEST_F(frame_loop, inactive_objects_wake_on_first_activation_and_skip_updates) {
    auto* parent = g->create("p");
    auto* child = g->create("c", parent);
    // The parent is off before the component is added, so add() finds the child inactive in the
    // hierarchy and holds awake back.
    parent->set_active(false);
    child->add<recorder>("c");
    EXPECT_TRUE(log.empty());
    step(0.02);
    EXPECT_TRUE(log.empty());
    // The held-back awake arrives inside this call, without a frame, and goes before enable.
    parent->set_active(true);
    EXPECT_EQ(log, (std::vector<std::string>{"c:awake", "c:enable"}));
    log.clear();
    parent->set_active(false);
    EXPECT_EQ(log, (std::vector<std::string>{"c:disable"}));
    EXPECT_EQ(g->find("c"), nullptr) << "lookup by name sees active objects only";
}

TEST_F(frame_loop, focus_reaches_components_and_drops_held_input) {
    g->create("a")->add<recorder>("a");
    // Gets start and the first passes out of the way, so that only the focus event is left to
    // compare.
    step(0.016);
    log.clear();
    g->input().press(engine::key::space);
    // No frame follows: the component hears the change and the held key is let go inside this
    // call.
    g->set_focus(false);
    EXPECT_FALSE(g->input().get_key(engine::key::space));
    EXPECT_EQ(log, (std::vector<std::string>{"a:blur"}));
}

// The first one to claim the place in a game keeps it and outlives scene loads; a later one
// destroys its own object.
struct single : engine::behaviour, engine::singleton<single> {
    int value = 0;
    void awake() override {
        if (!claim_singleton<single>()) {
            // Destruction waits for the end of the frame, so the add() that called awake can still
            // return its pointer. The early return keeps the losing copy from being marked
            // persistent.
            engine::destroy(&obj());
            return;
        }
        obj().dont_destroy_on_load();
    }
};

TEST(game, two_instances_keep_their_own_singletons) {
    engine::manual_clock clock;
    game a({.clock = &clock}), b({.clock = &clock});
    single* sa;
    single* sb;
    {
        // The scope makes this game the current one, and that is where ins() looks, since it takes
        // no argument.
        game::scope s(a);
        sa = a.create("s")->add<single>();
        sa->value = 1;
    }
    {
        game::scope s(b);
        sb = b.create("s")->add<single>();
        sb->value = 2;
    }
    {
        game::scope s(a);
        EXPECT_EQ(single::ins(), sa);
    }
    {
        game::scope s(b);
        EXPECT_EQ(single::ins(), sb);
    }
    // Leaving the last scope leaves no current game behind.
    EXPECT_EQ(game::current(), nullptr);
}

TEST_F(frame_loop, scene_load_keeps_persistent_objects_and_a_later_copy_destroys_itself) {
    int loaded = 0;
    single* first = nullptr;
    g->register_scene(0, [&](game& gg) {
        auto* s = gg.create("singleton")->add<single>();
        // Remembers the first instance only, so that a repeated load could not move the pointer
        // the test compares with.
        if (!first) first = s;
        gg.create("scenery");
    });
    g->register_scene(1, [&](game& gg) {
        gg.create("singleton")->add<single>();
        gg.create("other");
    });
    // The offset tells a call for scene 1, giving 11, from one for scene 0, giving 10, and from no
    // call at all, giving 0.
    g->add_scene_loaded_callback([&](int i) { loaded = i + 10; });
    g->load_scene_now(0);
    first->value = 5;
    step(0.016);
    // This only asks for the load. Messages are held from here until the next frame has carried it
    // out.
    g->load_scene(1);
    EXPECT_TRUE(g->messages_held());
    step(0.016);
    EXPECT_FALSE(g->messages_held());
    EXPECT_EQ(loaded, 11);
    EXPECT_EQ(g->find("scenery"), nullptr);
    EXPECT_NE(g->find("other"), nullptr);
    // Gives the copy from scene 1, which lost its claim in awake, a further frame to be gone
    // before the count.
    step(0.016);
    game::scope s(*g);
    ASSERT_EQ(single::ins(), first);
    EXPECT_EQ(single::ins()->value, 5);
    EXPECT_EQ(g->find_all_of_type<single>().size(), 1u);
}

TEST_F(frame_loop, pumps_do_not_run_while_a_scene_load_holds_messages) {
    std::vector<int> delivered;
    std::vector<int> queue{1, 2, 3};
    g->register_scene(0, [](game&) {});
    g->register_scene(1, [](game&) {});
    g->load_scene_now(0);
    // A pump that delivers one message after another and stops once a message asks for a load.
    g->add_frame_pump([&] {
        // The hold is checked before each message, not once per frame, because a message may
        // itself ask for a load. The lambda refers to locals, so no frame may run after the test
        // body returns.
        while (!queue.empty() && !g->messages_held()) {
            int m = queue.front();
            queue.erase(queue.begin());
            delivered.push_back(m);
            // The condition fails right after this, so 2 and 3 stay queued for the new scene.
            if (m == 1) g->load_scene(1);
        }
    });
    step(0.016);
    EXPECT_EQ(delivered, (std::vector<int>{1}));
    // The load asked for by the pump is done by the end of that same frame, so the next frame can
    // deliver the rest.
    EXPECT_EQ(g->scene_index(), 1);
    step(0.016);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
}

// A component that does something in one pass only; the others keep their defaults.
struct late_only : engine::behaviour {
    std::string id;
    explicit late_only(std::string i) : id(std::move(i)) {}
    void late_update() override {
        if (journal) journal->push_back(id + ":late");
    }
};

// Runs a step of its own in update: lets a test act in the middle of the pass.
struct actor : engine::behaviour {
    // May be empty, in which case update does nothing.
    std::function<void()> act;
    void update() override {
        if (act) act();
    }
};

// Keeps the entries that end in the given text, in their order: ":late" picks "l:late". The length
// test comes first because the subtraction after it is unsigned and would wrap on a shorter entry.
std::vector<std::string> only(const std::vector<std::string>& log, const std::string& what) {
    std::vector<std::string> out;
    for (auto& l : log)
        if (l.size() > what.size() && l.compare(l.size() - what.size(), what.size(), what) == 0)
            out.push_back(l);
    return out;
}

// Steps of 0.016 s do not line up with physics steps of 0.02 s: the first frame has none, the
// second, at 0.032 s, has one. Dropping those entries lets a test compare the rest exactly.
std::vector<std::string> without_fixed(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (auto& l : log)
        if (l.find(":fixed") == std::string::npos) out.push_back(l);
    return out;
}

TEST_F(frame_loop, passes_keep_the_order_components_were_added_in_through_switches) {
    auto* pa = g->create("pa");
    auto* a = pa->add<recorder>("a");
    auto* b = g->create("b")->add<recorder>("b");
    g->create("l")->add<late_only>("l");
    // This one sits under pa but is added after b and l, so the expected order a, b, l, c follows
    // addition and not the hierarchy.
    auto* c = g->create("c", pa)->add<recorder>("c");
    step(0.016);
    log.clear();

    // Switched off and on again, each comes back at its old place, not at the end.
    b->set_enabled(false);
    // Takes out both a and c, which hangs below pa.
    pa->set_active(false);
    step(0.016);
    EXPECT_EQ(only(log, ":update"), std::vector<std::string>{}) << "nothing but the late-only one runs";
    EXPECT_EQ(only(log, ":late"), (std::vector<std::string>{"l:late"}));
    log.clear();
    pa->set_active(true);
    // b comes back after a and c, yet must run between them.
    b->set_enabled(true);
    step(0.016);
    EXPECT_EQ(only(log, ":update"), (std::vector<std::string>{"a:update", "b:update", "c:update"}));
    EXPECT_EQ(only(log, ":late"), (std::vector<std::string>{"a:late", "b:late", "l:late", "c:late"}));
    log.clear();

    // A component added in the middle of a pass waits for the next frame, then joins at the end.
    auto* adder = g->create("adder")->add<actor>();
    step(0.016);
    adder->act = [&] {
        g->create("d")->add<recorder>("d");
        // Without this each later update would add another d. It stands last because it drops the
        // closure that is running.
        adder->act = nullptr;
    };
    log.clear();
    step(0.016);
    EXPECT_EQ(only(log, ":update"), (std::vector<std::string>{"a:update", "b:update", "c:update"}));
    log.clear();
    step(0.016);
    EXPECT_EQ(only(log, ":update"),
              (std::vector<std::string>{"a:update", "b:update", "c:update", "d:update"}));
    (void)a;
    (void)c;
}

// Switches objects on from its start(): what wakes there starts in this frame or the next by
// where it stands in the order of addition.
struct waker : engine::behaviour {
    std::vector<engine::object*> wake;
    void start() override {
        if (journal) journal->push_back("w:start");
        // Activation takes effect inside the call, while the pass that called start() is still
        // under way.
        for (auto* o : wake) o->set_active(true);
    }
};

TEST_F(frame_loop, components_that_wake_late_keep_their_place_in_the_order) {
    auto* early = g->create("early");
    early->set_active(false);
    early->add<recorder>("e");
    auto* w = g->create("w")->add<waker>();
    auto* late = g->create("late");
    late->set_active(false);
    late->add<recorder>("l");
    // The order of addition is e, w, l, so one woken component stands before the waker and one
    // behind it.
    w->wake = {early, late};
    step(0.016);
    // Woken from w's start(): the later one starts in the same pass, the earlier one a frame on.
    EXPECT_EQ(only(log, ":start"), (std::vector<std::string>{"w:start", "l:start"}));
    EXPECT_EQ(only(log, ":update"), (std::vector<std::string>{"l:update"}));
    log.clear();
    step(0.016);
    EXPECT_EQ(only(log, ":start"), (std::vector<std::string>{"e:start"}));
    EXPECT_EQ(only(log, ":update"), (std::vector<std::string>{"e:update", "l:update"}))
        << "the one added first runs first although it started last";
}

TEST_F(frame_loop, a_component_that_could_not_start_starts_once_it_runs) {
    auto* off_at_first = g->create("a")->add<recorder>("a");
    // Awake has already run in add(), but with the component off before the first frame its start
    // is still owed.
    off_at_first->set_enabled(false);
    auto* parent = g->create("p");
    auto* under = g->create("b", parent);
    under->add<recorder>("b");
    step(0.016);
    // b has started by now, so switching it off and on must not start it again.
    parent->set_active(false);
    log.clear();
    step(0.016);
    step(0.016);
    EXPECT_EQ(only(log, ":start"), std::vector<std::string>{}) << "b had started already, a is off";
    off_at_first->set_enabled(true);
    parent->set_active(true);
    log.clear();
    step(0.016);
    EXPECT_EQ(only(log, ":start"), (std::vector<std::string>{"a:start"}));
    EXPECT_EQ(only(log, ":update"), (std::vector<std::string>{"a:update", "b:update"}));
}

TEST_F(frame_loop, an_object_destroyed_during_the_pass_is_skipped_at_once) {
    // Added before its victims, so it runs ahead of them in the pass and they have not updated yet
    // when they are destroyed.
    auto* killer = g->create("k")->add<actor>();
    auto* victim = g->create("v");
    victim->add<recorder>("v");
    auto* child = g->create("vc", victim);
    child->add<recorder>("vc");
    step(0.016);
    log.clear();
    killer->act = [&] {
        engine::destroy(victim);
        killer->act = nullptr;
    };
    step(0.016);
    // Neither victim updates after the call. The child ends with its parent, the parent first, and
    // each hears disable before destroy.
    EXPECT_EQ(without_fixed(log),
              (std::vector<std::string>{"v:disable", "v:destroy", "vc:disable", "vc:destroy"}));
    log.clear();
    step(0.016);
    EXPECT_TRUE(log.empty());
}

TEST_F(frame_loop, a_scene_loaded_from_inside_an_update_ends_the_old_components_safely) {
    auto* loader = g->create("loader");
    // The actor calls the load from its own update, so its object has to live through it.
    loader->dont_destroy_on_load();
    auto* act = loader->add<actor>();
    g->register_scene(0, [](game& gg) {
        gg.create("first")->add<recorder>("old1");
        gg.create("second")->add<recorder>("old2");
    });
    g->register_scene(1, [](game& gg) { gg.create("new")->add<recorder>("new"); });
    g->load_scene_now(0);
    step(0.016);
    act->act = [&] {
        g->load_scene_now(1);
        act->act = nullptr;
    };
    log.clear();
    // The rest of the pass meets only the destroyed and the not yet started.
    step(0.016);
    // The old scene has ended completely before the new one is built. The new component wakes in
    // this frame but starts only in the next.
    EXPECT_EQ(without_fixed(log), (std::vector<std::string>{"old1:disable", "old1:destroy", "old2:disable",
                                                            "old2:destroy", "new:awake", "new:enable"}));
    log.clear();
    step(0.016);
    EXPECT_EQ(without_fixed(log), (std::vector<std::string>{"new:start", "new:update", "new:late"}));
}

TEST_F(frame_loop, activation_follows_the_parents_through_reparenting) {
    auto* off = g->create("off");
    off->set_active(false);
    auto* on = g->create("on");
    auto* mover = g->create("mover", on);
    mover->add<recorder>("m");
    // The chain is on, mover, sleeper, deep, with sleeper off itself, so deep has not woken yet.
    auto* sleeper = g->create("sleeper", mover);
    sleeper->set_active(false);
    auto* deep = g->create("deep", sleeper);
    deep->add<recorder>("d");
    step(0.016);
    log.clear();

    // Moving under an inactive parent disables m inside the call. Nothing comes from d, which was
    // never awake.
    mover->set_parent(off);
    EXPECT_FALSE(mover->active_in_hierarchy());
    EXPECT_EQ(log, (std::vector<std::string>{"m:disable"}));
    log.clear();
    step(0.016);
    EXPECT_TRUE(log.empty());

    off->set_active(true);
    EXPECT_TRUE(mover->active_in_hierarchy());
    EXPECT_FALSE(deep->active_in_hierarchy()) << "under a child that is off itself";
    EXPECT_EQ(log, (std::vector<std::string>{"m:enable"}));
    log.clear();

    sleeper->set_active(true);
    EXPECT_TRUE(deep->active_in_hierarchy());
    EXPECT_EQ(log, (std::vector<std::string>{"d:awake", "d:enable"}));
    // Mover hangs under off by now, so this must not reach it.
    on->set_active(false);
    EXPECT_TRUE(deep->active_in_hierarchy()) << "no longer under the object switched off";
    log.clear();
    step(0.016);
    EXPECT_EQ(only(log, ":update"), (std::vector<std::string>{"m:update", "d:update"}));
}

TEST_F(frame_loop, a_destroyed_singleton_leaves_its_place_free) {
    game::scope s(*g);
    auto* o = g->create("s");
    auto* first = o->add<single>();
    EXPECT_EQ(single::ins(), first);
    engine::destroy(o);
    step(0.016);
    // The place reads as empty once the frame has ended, so the next claim succeeds instead of
    // destroying its own object.
    EXPECT_EQ(single::ins(), nullptr);
    auto* second = g->create("s2")->add<single>();
    EXPECT_EQ(single::ins(), second);
}

TEST_F(frame_loop, refs_expire_when_the_object_is_destroyed) {
    auto* o = g->create("x");
    auto* child = g->create("y", o);
    engine::ref<engine::object> r(child);
    EXPECT_EQ(o->find_child("y"), child);
    // The parent is destroyed while the ref holds the child, so its expiry shows that destruction
    // reaches down.
    engine::destroy(o);
    EXPECT_TRUE(r) << "still there until the end of the frame";
    step(0.016);
    EXPECT_FALSE(r);
    EXPECT_EQ(g->object_count(), 0u);
}

TEST_F(frame_loop, timed_destroy_happens_after_its_delay) {
    auto* o = g->create("x");
    engine::ref<engine::object> r(o);
    g->destroy_object(o, 0.5);
    // The checks fall at 0.45 s and 0.55 s, either side of the 0.5 s delay, with room for the
    // length of a frame.
    g->run_for(0.45);
    EXPECT_TRUE(r);
    g->run_for(0.1);
    EXPECT_FALSE(r);
}

}  // namespace
